// Criteria as table-qualified SQL for display and for queries over an aliased table.

#include "app/features/views/criteria_sql.hpp"

#include <chrono>
#include <cmath>

#include "app/core/app.hpp"
#include "app/features/views/views.hpp"
#include "dates/dates.hpp"
#include "legacy/criteria.hpp"
#include "legacy/sanitize.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace app {

namespace {

// Only non-empty ASCII names of letters, digits and "_" that do not start with a digit pass,
// because the alias is formatted straight into SQL. For example, "t1" passes, while "1t" and "t.x"
// are refused.
bool IsPlainName(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Rejects a parse that succeeds but gives NaN or an infinity. Both kinds of failure end in "unable
// to parse number <value>: <cause>".
util::Result<double> FiniteNumber(std::string_view value) {
  auto number = util::ParseFloat(value);
  if (number && std::isfinite(*number)) return *number;
  const util::Error cause = number ? util::Error("not a finite number") : number.error();
  return util::Fail(util::Errorf("unable to parse number %s: %w", value, cause));
}

}  // namespace

util::Result<std::string> ObjectToString(std::string_view value, std::string_view prefix, std::string_view suffix,
                                         std::string_view column_type) {
  std::string quote = "'";
  std::string text;
  // A date is tried as month/day/year first, then as year-month-day. The first layout that parses
  // wins.
  if (column_type == "Date") {
    auto t = dates::Parse("01/02/2006", value);
    if (!t) t = dates::Parse("2006-01-02", value);
    if (!t) return util::Fail(util::Errorf("unable to parse datetime %s: %w", value, t.error()));
    // floor to whole days drops any time of day and rounds down for instants before the epoch too,
    // so only the calendar day is written.
    text = dates::FormatIsoDate(std::chrono::floor<std::chrono::days>(*t));
  } else if (column_type == "Number") {
    auto number = FiniteNumber(value);
    if (!number) return util::Fail(number.error());
    // For example, "3.14159" becomes 3.14, unquoted; any prefix and suffix are still attached
    // around it.
    text = util::FormatFixed(*number, 2);
    quote.clear();
  } else {
    // Any other type is sanitised and quoted with prefix and suffix inside the quotes. For
    // example, "ab" with "%" on both sides becomes '%ab%'.
    text = legacy::SanitizeValue(value);
  }
  return quote + std::string(prefix) + text + std::string(suffix) + quote;
}

util::Result<std::string> GetQueryConditionToDisplay(const legacy::XmlCriterion& c, std::string_view alias) {
  // The column is qualified as alias.`name`, and each target value is rendered as a literal by
  // ObjectToString.
  return legacy::CriterionCondition(c, std::string(alias) + ".`" + legacy::SanitizeColumn(c.Column.Name) + "`",
                                    &ObjectToString);
}

util::Result<std::string> CriteriaWhereClause(const std::vector<legacy::XmlCriterion>& criteria,
                                              std::string_view alias) {
  // The alias is checked before the nesting, since it is pasted into every condition.
  if (!IsPlainName(alias)) return util::Fail(util::Errorf("invalid table alias %q", alias));
  if (util::Error err = legacy::CheckViewCriteriaNesting(criteria)) return util::Fail(err);
  return legacy::FoldCriteria(criteria,
                              [&](const legacy::XmlCriterion& c) { return GetQueryConditionToDisplay(c, alias); });
}

util::Result<std::string> ViewCriteriaCondition(const std::vector<legacy::XmlCriterion>& criteria) {
  // No alias is involved, so only the nesting is checked before the store's own condition builder
  // runs.
  if (util::Error err = legacy::CheckViewCriteriaNesting(criteria)) return util::Fail(err);
  return legacy::GetQueryConditions(criteria);
}

util::Result<SqlCondition> BoundCriteriaWhereClause(const std::vector<legacy::XmlCriterion>& criteria,
                                                    std::string_view alias) {
  if (!IsPlainName(alias)) return util::Fail(util::Errorf("invalid table alias %q", alias));
  if (util::Error err = legacy::CheckViewCriteriaNesting(criteria)) return util::Fail(err);
  // out starts empty. Its args are filled while the criteria are folded, and its sql is set only
  // once the whole fold succeeds.
  SqlCondition out("");
  auto condition = [&](const legacy::XmlCriterion& c) {
    // Called by CriterionCondition for each target value. It appends the value to out.args and
    // returns "?", so the placeholders and args line up in call order. Text is bound as typed,
    // without sanitising, and a number is bound alone, without prefix or suffix.
    auto bind = [&](std::string_view value, std::string_view prefix, std::string_view suffix,
                    std::string_view type) -> util::Result<std::string> {
      if (type == "Date") {
        // A date is reduced to its day and bound as year-month-day text, with prefix and suffix
        // around it.
        auto day = legacy::ParseTargetDay(value);
        if (!day) return util::Fail(day.error());
        out.args.emplace_back(std::string(prefix) + dates::FormatIsoDate(*day) + std::string(suffix));
      } else if (type == "Number") {
        auto number = FiniteNumber(value);
        if (!number) return util::Fail(number.error());
        out.args.emplace_back(*number);
      } else {
        out.args.emplace_back(std::string(prefix) + std::string(value) + std::string(suffix));
      }
      return std::string("?");
    };
    return legacy::CriterionCondition(c, std::string(alias) + ".`" + legacy::SanitizeColumn(c.Column.Name) + "`", bind);
  };
  auto sql = legacy::FoldCriteria(criteria, condition);
  // On failure the partly filled args are dropped with out.
  if (!sql) return util::Fail(sql.error());
  out.sql = std::move(*sql);
  return out;
}

// The app is not used; this only forwards to CriteriaWhereClause.
util::Result<std::string> GetCriteriaWhereClause(App& /*app*/, const std::vector<legacy::XmlCriterion>& criteria,
                                                 const std::string& alias) {
  return CriteriaWhereClause(criteria, alias);
}

}  // namespace app
