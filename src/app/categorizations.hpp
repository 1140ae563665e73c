#pragma once

// Names around categorizations: free names for new ones and the category names an
// item can fall into.

#include <string>
#include <vector>

#include "app/columns.hpp"
#include "legacy/model.hpp"

namespace app {

// The base name, or "<base>(k)" with the smallest k that no categorization of the
// model is named exactly and that names none of the given state-table columns (as SQL
// names: ignoring case, after sanitising).
std::string makeCategorizationNameUnique(const std::string& base, const legacy::XmlModel& model,
                                         const std::vector<data::ColumnWithType>& columns = {});

// The category names of the dimensions (one or two), then the custom categories, then
// "" when asked for.
std::vector<std::string> getCategorizationCategories(const legacy::XmlElementTypeCategorization& categorization,
                                                     bool include_empty);

}  // namespace app
