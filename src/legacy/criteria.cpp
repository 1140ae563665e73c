#include "legacy/criteria.hpp"

#include <array>
#include <chrono>
#include <cmath>

#include "dates/dates.hpp"
#include "legacy/sanitize.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace legacy {

namespace {

// Date layouts of target values, tried in this order.
constexpr std::array<std::string_view, 4> kTargetDateLayouts = {
    "01/02/2006 15:04:05",
    "01/02/2006",
    "2006-01-02 15:04:05",
    "2006-01-02",
};

bool IsTextType(std::string_view type) { return type == "ID" || type == "Text" || type == "OldABC"; }

bool IsPatternCompare(std::string_view compare) {
  return compare == "Contains" || compare == "DoesNotContain" || compare == "EndsWith" ||
         compare == "DoesNotEndWith" || compare == "StartsWith" || compare == "DoesNotStartWith";
}

util::Result<std::string> LogicOperator(std::string_view op) {
  if (EqualFold(op, "AND")) return std::string("AND");
  if (EqualFold(op, "OR")) return std::string("OR");
  return util::Fail(util::Errorf("invalid criterion logicoperator %q", op));
}

util::Result<std::string> Target(const XmlCriterion& c, std::size_t i, std::string_view prefix,
                                 std::string_view suffix) {
  // A pattern on a number column compares the number's text, so it is written quoted.
  if (c.Column.ColumnType == "Number" && IsPatternCompare(c.CompareType)) {
    auto number = util::ParseFloat(c.Target[i]);
    if (!number || !std::isfinite(*number)) {
      const util::Error cause =
          number ? util::Error("not a finite number") : number.error();
      return util::Fail(util::Errorf("error parsing target value: %w",
                                     util::Errorf("unable to parse number %s: %w", c.Target[i], cause)));
    }
    return "'" + std::string(prefix) + util::FormatShortest(*number) + std::string(suffix) + "'";
  }
  auto v = ObjectToString(c.Target[i], prefix, suffix, c.Column.ColumnType);
  if (!v) return util::Fail(util::Errorf("error parsing target value: %w", v.error()));
  return v;
}

util::Result<std::string> TargetList(const XmlCriterion& c) {
  std::string out;
  for (std::size_t i = 0; i < c.Target.size(); ++i) {
    auto v = Target(c, i, "", "");
    if (!v) return v;
    if (i > 0) out += ", ";
    out += *v;
  }
  return out;
}

}  // namespace

util::Result<std::string> ObjectToString(std::string_view value, std::string_view prefix, std::string_view suffix,
                                         std::string_view column_type) {
  if (column_type == "Date") {
    util::Error last;
    for (std::string_view layout : kTargetDateLayouts) {
      auto t = dates::Parse(layout, value);
      if (t) {
        const auto day = std::chrono::floor<std::chrono::days>(*t);
        return "'" + std::string(prefix) + dates::FormatIsoDate(day) + std::string(suffix) + "'";
      }
      last = t.error();
    }
    return util::Fail(util::Errorf("unable to parse datetime %s: %w", value, last));
  }
  if (column_type == "Number") {
    auto number = util::ParseFloat(value);
    if (!number) return util::Fail(util::Errorf("unable to parse number %s: %w", value, number.error()));
    // Infinities and NaN have no SQL literal.
    if (!std::isfinite(*number)) {
      return util::Fail(util::Errorf("unable to parse number %s: %w", value, util::Error("not a finite number")));
    }
    return std::string(prefix) + util::FormatFixed(*number) + std::string(suffix);
  }
  return "'" + std::string(prefix) + SanitizeValue(value) + std::string(suffix) + "'";
}

util::Result<std::string> GetQueryCondition(const XmlCriterion& c) {
  auto op = LogicOperator(c.LogicOperator);
  if (!op) return op;
  const std::string column = SanitizeColumn(c.Column.Name);
  const std::string_view compare = c.CompareType;
  const std::string_view type = c.Column.ColumnType;
  const std::size_t n = c.Target.size();

  auto single = [&](std::string_view format, std::string_view prefix, std::string_view suffix)
      -> util::Result<std::string> {
    auto v = Target(c, 0, prefix, suffix);
    if (!v) return v;
    return util::Format(format, *op, column, *v);
  };
  auto list = [&](std::string_view format) -> util::Result<std::string> {
    auto v = TargetList(c);
    if (!v) return v;
    return util::Format(format, *op, column, *v);
  };
  // Ordered comparisons: through DATE() on date columns.
  auto ordered = [&](std::string_view sql_op) -> util::Result<std::string> {
    if (type == "Date") return single(util::Format("%%s DATE(`%%s`) %s DATE(%%s)", sql_op), "", "");
    return single(util::Format("%%s `%%s` %s %%s", sql_op), "", "");
  };

  if (compare == "Equal") {
    if (n == 1) {
      if (IsTextType(type)) return single("%s `%s` LIKE %s", "", "");
      return ordered("=");
    }
    if (n >= 2) return list("%s `%s` IN (%s)");
  } else if (compare == "NotEqual") {
    if (n == 1) {
      if (IsTextType(type)) return single("%s `%s` NOT LIKE %s", "", "");
      return ordered("<>");
    }
    if (n >= 2) return list("%s `%s` NOT IN (%s)");
  } else if (n == 1) {
    if (compare == "Contains") return single("%s `%s` LIKE %s", "%", "%");
    if (compare == "DoesNotContain") return single("%s `%s` NOT LIKE %s", "%", "%");
    if (compare == "EndsWith") return single("%s `%s` LIKE %s", "%", "");
    if (compare == "DoesNotEndWith") return single("%s `%s` NOT LIKE %s", "%", "");
    if (compare == "StartsWith") return single("%s `%s` LIKE %s", "", "%");
    if (compare == "DoesNotStartWith") return single("%s `%s` NOT LIKE %s", "", "%");
    if (compare == "EqualOrLess") return ordered("<=");
    if (compare == "EqualOrMore") return ordered(">=");
    if (compare == "Greater") return ordered(">");
    if (compare == "Less") return ordered("<");
  }
  return util::Fail(util::Errorf("no matching criterion comparetype %s and targetvalue length %d", compare,
                                 static_cast<std::int64_t>(n)));
}

util::Result<std::string> GetQueryConditions(const std::vector<XmlCriterion>& criteria) {
  std::string out = "1=1";
  for (const auto& c : criteria) {
    auto cond = GetQueryCondition(c);
    if (!cond) return cond;
    out = util::Format("(%s %s)", out, *cond);
  }
  return out;
}

}  // namespace legacy
