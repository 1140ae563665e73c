// Criteria as table-qualified SQL for display and for queries over an aliased table.

#include "app/criteria_sql.hpp"

#include <chrono>
#include <cmath>

#include "app/app.hpp"
#include "dates/dates.hpp"
#include "legacy/sanitize.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace app {

namespace {

bool IsTextType(std::string_view type) { return type == "ID" || type == "Text" || type == "OldABC"; }

bool IsPatternCompare(std::string_view compare) {
  return compare == "Contains" || compare == "DoesNotContain" || compare == "EndsWith" ||
         compare == "DoesNotEndWith" || compare == "StartsWith" || compare == "DoesNotStartWith";
}

// Accepts only ASCII letters, digits and underscores, not starting with a digit. Empty is
// rejected, so "t1" passes and "1t" or "t.x" fail.
bool IsPlainName(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Matches case-insensitively and returns the canonical upper-case word, so "and" yields "AND".
util::Result<std::string> LogicOperator(std::string_view op) {
  if (legacy::EqualFold(op, "AND")) return std::string("AND");
  if (legacy::EqualFold(op, "OR")) return std::string("OR");
  return util::Fail(util::Errorf("invalid criterion logicoperator %q", op));
}

// Rejects NaN and infinities as well as text that does not parse, so "inf" fails even if the
// parser accepts it.
util::Result<double> FiniteNumber(std::string_view value) {
  auto number = util::ParseFloat(value);
  if (number && std::isfinite(*number)) return *number;
  const util::Error cause = number ? util::Error("not a finite number") : number.error();
  return util::Fail(util::Errorf("unable to parse number %s: %w", value, cause));
}

util::Result<std::string> Target(const legacy::XmlCriterion& c, std::size_t i, std::string_view prefix,
                                 std::string_view suffix) {
  // A pattern on a number column matches the number's text, so the pattern is quoted.
  if (c.Column.ColumnType == "Number" && IsPatternCompare(c.CompareType)) {
    auto number = FiniteNumber(c.Target[i]);
    if (!number) return util::Fail(util::Errorf("error parsing target value: %w", number.error()));
    return "'" + std::string(prefix) + util::FormatShortest(*number) + std::string(suffix) + "'";
  }
  auto v = ObjectToString(c.Target[i], prefix, suffix, c.Column.ColumnType);
  if (!v) return util::Fail(util::Errorf("error parsing target value: %w", v.error()));
  return v;
}

}  // namespace

// Quotes dates and text, with prefix and suffix inside the quotes. Numbers are left unquoted.
util::Result<std::string> ObjectToString(std::string_view value, std::string_view prefix, std::string_view suffix,
                                         std::string_view column_type) {
  std::string quote = "'";
  std::string text;
  if (column_type == "Date") {
    // Tries the first layout, then the second; the error reported is the second parse's.
    auto t = dates::Parse("01/02/2006", value);
    if (!t) t = dates::Parse("2006-01-02", value);
    if (!t) return util::Fail(util::Errorf("unable to parse datetime %s: %w", value, t.error()));
    // Keeps only the calendar day, so any time of day in the parsed value is dropped.
    text = dates::FormatIsoDate(std::chrono::floor<std::chrono::days>(*t));
  } else if (column_type == "Number") {
    auto number = FiniteNumber(value);
    if (!number) return util::Fail(number.error());
    // Two fixed decimals, so "3.14159" becomes 3.14 and "7" becomes 7.00.
    text = util::FormatFixed(*number, 2);
    quote.clear();
  } else {
    text = legacy::SanitizeValue(value);
  }
  return quote + std::string(prefix) + text + std::string(suffix) + quote;
}

util::Result<std::string> GetQueryConditionToDisplay(const legacy::XmlCriterion& c, std::string_view alias) {
  auto op = LogicOperator(c.LogicOperator);
  if (!op) return op;
  // The column name is sanitised and backquoted, and the alias has been checked by
  // CriteriaWhereClause. For example, alias t and column price give t.`price`.
  const std::string column = std::string(alias) + ".`" + legacy::SanitizeColumn(c.Column.Name) + "`";
  const std::string_view compare = c.CompareType;
  const std::string_view type = c.Column.ColumnType;
  const std::size_t n = c.Target.size();

  auto single = [&](std::string_view sql_op, std::string_view prefix, std::string_view suffix)
      -> util::Result<std::string> {
    auto v = Target(c, 0, prefix, suffix);
    if (!v) return v;
    // Every condition starts with its logic operator, for example "AND t.`price` >= 10.00", so the
    // caller must supply a left operand.
    return *op + " " + column + " " + std::string(sql_op) + " " + *v;
  };
  auto list = [&](std::string_view sql_op) -> util::Result<std::string> {
    std::string values;
    for (std::size_t i = 0; i < n; ++i) {
      auto v = Target(c, i, "", "");
      if (!v) return v;
      values += (i ? ", " : "") + *v;
    }
    return *op + " " + column + " " + std::string(sql_op) + " (" + values + ")";
  };
  // Ordered comparisons: through DATE() on date columns.
  auto ordered = [&](std::string_view sql_op) -> util::Result<std::string> {
    // On Date columns both sides go through DATE(), for example DATE(t.`d`) < DATE('2024-01-05').
    if (type != "Date") return single(sql_op, "", "");
    auto v = Target(c, 0, "", "");
    if (!v) return v;
    return *op + " DATE(" + column + ") " + std::string(sql_op) + " DATE(" + *v + ")";
  };

  if (compare == "Equal") {
    // Equal uses LIKE on text-like types and = otherwise. Two or more targets become an IN list.
    // No targets falls through to the failure below.
    if (n == 1) return IsTextType(type) ? single("LIKE", "", "") : ordered("=");
    if (n >= 2) return list("IN");
  } else if (compare == "NotEqual") {
    if (n == 1) return IsTextType(type) ? single("NOT LIKE", "", "") : ordered("<>");
    if (n >= 2) return list("NOT IN");
  } else if (n == 1) {
    if (compare == "Contains") return single("LIKE", "%", "%");
    if (compare == "DoesNotContain") return single("NOT LIKE", "%", "%");
    if (compare == "EndsWith") return single("LIKE", "%", "");
    if (compare == "DoesNotEndWith") return single("NOT LIKE", "%", "");
    if (compare == "StartsWith") return single("LIKE", "", "%");
    if (compare == "DoesNotStartWith") return single("NOT LIKE", "", "%");
    if (compare == "EqualOrLess") return ordered("<=");
    if (compare == "EqualOrMore") return ordered(">=");
    if (compare == "Greater") return ordered(">");
    if (compare == "Less") return ordered("<");
  }
  return util::Fail(util::Errorf("no matching criterion comparetype %s and targetvalue length %d", compare,
                                 static_cast<std::int64_t>(n)));
}

util::Result<std::string> CriteriaWhereClause(const std::vector<legacy::XmlCriterion>& criteria,
                                              std::string_view alias) {
  // The alias is pasted into the SQL unquoted, so it must be a plain identifier.
  if (!IsPlainName(alias)) return util::Fail(util::Errorf("invalid table alias %q", alias));
  // "1=1" gives the first criterion's operator a left operand.
  std::string out = "1=1";
  for (const auto& c : criteria) {
    auto cond = GetQueryConditionToDisplay(c, alias);
    if (!cond) return util::Fail(cond.error());
    // Each condition wraps everything before it, so the criteria combine strictly left to right.
    // For example, x AND y OR z becomes "((1=1 AND x) OR z)"-style nesting, that is ((1=1 x) z).
    // The first failing criterion fails the whole clause.
    out = "(" + out + " " + *cond + ")";
  }
  return out;
}

util::Result<std::string> App::GetCriteriaWhereClause(const std::vector<legacy::XmlCriterion>& criteria,
                                                      const std::string& alias) {
  return CriteriaWhereClause(criteria, alias);
}

}  // namespace app
