#pragma once

// Calculated columns evaluated without writing: for every item under a cancellable
// context (the simulation), or for one item with given inputs (what-if series).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "calculation/formula.hpp"
#include "legacy/model.hpp"
#include "processing/eval.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace legacy {
struct ProjectFile;
}

namespace processing {

// The evaluation context's entry naming the table to read instead of StateTable (a
// std::string value; used when not empty):
//   util::WithValue(ctx, processing::SimStateTableKey, std::string("sim_slice"))
inline constexpr char SimStateTableKey[] = "processing.SimStateTableKey";

// Every item's value of a calculated column (per-key formulas and the default formula).
// Stops with the context's error once it is cancelled; the map is then unusable.
util::Result<ItemValues> CalculateFormulaCtx(const util::Context& ctx, legacy::ProjectFile& project,
                                             const ReplacementValues& replacements, legacy::XmlNode node);

// One formula for the items matching condition.
util::Result<ItemValues> CalculateSimpleFormulaCtx(const util::Context& ctx, const legacy::XmlFormula& formula,
                                                   const std::string& name, const std::string& condition,
                                                   legacy::ProjectFile& project,
                                                   const std::vector<std::string>& required,
                                                   const std::vector<std::string>& ids,
                                                   const ReplacementValues& replacements);

// Custom values: column name -> number.
using CustomValues = std::map<std::string, double>;

// The value of a calculated column for one item: the columns it depends on are computed
// first for that item unless custom values give them. Without a project: 0.
util::Result<double> CalculateFormulaNodeWithDependenciesSingleItem(const std::string& itemId,
                                                                    legacy::ProjectFile* project,
                                                                    const CustomValues& customValues,
                                                                    const legacy::XmlNode& node);
util::Result<double> CalculateFormulaNodeWithDependenciesSingleItemFromModel(
    const std::string& itemId, legacy::ProjectFile* project, const CustomValues& customValues,
    const legacy::XmlModel& model, const std::vector<legacy::XmlNode>& dependencies, const legacy::XmlNode& node);

// One calculated column for one item with the values given so far.
util::Result<double> CalculateFormulaNodeSingleItem(const std::string& itemId, const CustomValues& values,
                                                    legacy::ProjectFile& project, const legacy::XmlNode& node);
util::Result<double> CalculateSimpleFormulaSingleItem(const std::string& itemId, const std::string& name,
                                                      const std::vector<std::string>& required,
                                                      legacy::ProjectFile& project, const CustomValues& values,
                                                      const legacy::XmlFormula& formula,
                                                      const std::vector<std::string>& ids);

// The formula prepared for the project, from the process-wide cache (prepared on a miss).
calculation::PreparedFormula getPreparedFormula(legacy::ProjectFile& project, const legacy::XmlFormula& formula);
// Entries in that cache.
std::size_t preparedFormulaCacheSize();

}  // namespace processing
