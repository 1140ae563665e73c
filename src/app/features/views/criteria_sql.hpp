#pragma once

// Criteria as a condition whose columns are qualified by a table alias, with values
// written as the user sees them (dates as year-month-day, numbers with two decimals).

#include <string>
#include <string_view>
#include <vector>

#include "dbtools/pool.hpp"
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

// Every view and preview builds its criteria's condition through one of the three
// functions below, which refuse a list with more changes between AND and OR than SQLite
// can parse (legacy::CheckViewCriteriaNesting) before anything is built.

// The condition as the project store writes it (legacy::GetQueryConditions): columns
// without alias, numbers with six decimals.
util::Result<std::string> ViewCriteriaCondition(const std::vector<legacy::XmlCriterion>& criteria);

// "1=1" folded with every criterion's condition: "((1=1 AND c1) OR c2)". The alias must
// be a plain SQL name (letters, digits, "_", not starting with a digit).
util::Result<std::string> CriteriaWhereClause(const std::vector<legacy::XmlCriterion>& criteria,
                                              std::string_view alias);

// A condition and the values of its placeholders, in order.
struct SqlCondition {
  std::string sql;
  std::vector<dbtools::Value> args;

  SqlCondition(std::string text) : sql(std::move(text)) {}  // NOLINT: a condition without values
  SqlCondition(const char* text) : sql(text) {}             // NOLINT: a condition without values
  SqlCondition(std::string text, std::vector<dbtools::Value> values) : sql(std::move(text)), args(std::move(values)) {}
};

// The criteria folded like CriteriaWhereClause, with every target value bound: dates as
// their day (a time part is ignored), numbers as parsed, text as typed. A value that
// cannot be read fails with a message naming the value.
util::Result<SqlCondition> BoundCriteriaWhereClause(const std::vector<legacy::XmlCriterion>& criteria,
                                                    std::string_view alias);

}  // namespace app
