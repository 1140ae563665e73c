#pragma once

// Criteria as a condition whose columns are qualified by a table alias, with values
// written as the user sees them (dates as year-month-day, numbers with two decimals).

#include <string>
#include <string_view>
#include <vector>

#include "legacy/model.hpp"
#include "util/error.hpp"

namespace app {

// The condition of one criterion, starting with its logic operator ("AND" or "OR",
// any letter case, written upper-case); columns written as alias.`name`.
util::Result<std::string> GetQueryConditionToDisplay(const legacy::XmlCriterion& criterion, std::string_view alias);

// The SQL literal of one target value for a column type, prefix and suffix inside the
// quotes: Date as 'YYYY-MM-DD' (from month/day/year or year-month-day), Number with two
// decimals unquoted, anything else sanitised and quoted.
util::Result<std::string> ObjectToString(std::string_view value, std::string_view prefix, std::string_view suffix,
                                         std::string_view column_type);

// "1=1" folded with every criterion's condition: "((1=1 AND c1) OR c2)". The alias must
// be a plain SQL name (letters, digits, "_", not starting with a digit).
util::Result<std::string> CriteriaWhereClause(const std::vector<legacy::XmlCriterion>& criteria,
                                              std::string_view alias);

}  // namespace app
