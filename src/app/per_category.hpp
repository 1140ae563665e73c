#pragma once

// Calculated columns shown per group: the default formula evaluated once per group on
// the sums of the columns it refers to.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "legacy/model.hpp"
#include "util/error.hpp"

namespace app {

class App;

// Sums of the referenced columns of one group, by column name.
using GroupSums = std::map<std::string, double>;
// Values by category.
using CategoryValues = std::map<std::string, double>;
// Values by first group value, then by second group value.
using PairValues = std::map<std::string, std::map<std::string, double>>;

// The calculated column of exactly that name, nullopt when there is none.
using CalculatedColumnLookup =
    std::function<util::Result<std::optional<legacy::XmlElementTypeCalculatedColumn>>(App& app, const std::string& name)>;

// Looks a calculated column up by name through the installed lookup. The default reads
// the open project's model and keeps found columns in the data cache.
util::Result<std::optional<legacy::XmlElementTypeCalculatedColumn>> CalculatedColumnByName(App& app,
                                                                                         const std::string& name);
// Replaces the lookup (the model editor's own, or a test's); an empty function restores
// the default.
void SetCalculatedColumnLookup(CalculatedColumnLookup lookup);

}  // namespace app
