/*
 * Turns filter criteria into one SQL condition string. CriterionCondition writes a single
 * criterion as its normalized AND/OR followed by a comparison, with target values written by a
 * TargetLiteral; GetQueryCondition passes ObjectToString as that literal. FoldCriteria strips each
 * condition's operator, gathers consecutive criteria with the same operator into runs, and writes
 * the runs as a left fold that opens one parenthesis per run. When a list is large, AppendTerms
 * splits long runs into nested groups. CheckViewCriteriaNesting counts the operator changes that
 * set the nesting depth.
 */
#include "legacy/criteria.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <span>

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

// Types compared with LIKE for a single Equal or NotEqual target; other types use ordered
// comparison.
bool IsTextType(std::string_view type) { return type == "ID" || type == "Text" || type == "OldABC"; }

bool IsPatternCompare(std::string_view compare) {
  return compare == "Contains" || compare == "DoesNotContain" || compare == "EndsWith" || compare == "DoesNotEndWith" ||
         compare == "StartsWith" || compare == "DoesNotStartWith";
}

// Case-insensitive: "and" and "Or" normalize to AND and OR, and any other text fails the
// criterion.
util::Result<std::string> LogicOperator(std::string_view op) {
  if (EqualFold(op, "AND")) return std::string("AND");
  if (EqualFold(op, "OR")) return std::string("OR");
  return util::Fail(util::Errorf("invalid criterion logicoperator %q", op));
}

util::Result<std::string> Target(const XmlCriterion& c, std::size_t i, std::string_view prefix, std::string_view suffix,
                                 const TargetLiteral& literal) {
  // A pattern on a number column compares the number's text, so it is written quoted.
  if (c.Column.ColumnType == "Number" && IsPatternCompare(c.CompareType)) {
    auto number = util::ParseFloat(c.Target[i]);
    if (!number || !std::isfinite(*number)) {
      // A value that parses but is infinite or NaN gets its own cause; a parse failure keeps the
      // parser's cause.
      const util::Error cause = number ? util::Error("not a finite number") : number.error();
      return util::Fail(util::Errorf("error parsing target value: %w",
                                     util::Errorf("unable to parse number %s: %w", c.Target[i], cause)));
    }
    // The prefix and suffix go inside the quotes, so Contains on a number becomes '%' + its
    // shortest text + '%', all quoted.
    return "'" + std::string(prefix) + util::FormatShortest(*number) + std::string(suffix) + "'";
  }
  auto v = literal(c.Target[i], prefix, suffix, c.Column.ColumnType);
  if (!v) return util::Fail(util::Errorf("error parsing target value: %w", v.error()));
  return v;
}

// Terms written one after another up to this many in a whole list; longer lists write
// their long runs as groups, so that the expression tree stays well within SQLite's 1000
// levels even with kMaxLogicChanges changes around them.
constexpr std::size_t kFlatTerms = 800;
// The most terms or groups one after another in a grouped run.
constexpr std::size_t kGroupTerms = 16;

// Appends terms joined by op; grouped, a run of more than kGroupTerms becomes at most
// kGroupTerms parenthesised groups, each written the same way.
void AppendTerms(std::string& out, std::string_view op, std::span<const std::string> terms, bool grouped) {
  // A short or ungrouped run is written flat: a, b and c with AND give "a AND b AND c".
  if (!grouped || terms.size() <= kGroupTerms) {
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (i > 0) {
        out += ' ';
        out += op;
        out += ' ';
      }
      out += terms[i];
    }
    return;
  }
  // The group size rounds up so there are at most kGroupTerms groups. 100 terms give size 7, that
  // is 14 groups of 7 and one of 2. 1000 terms give size 63, that is 16 groups, each split again
  // into groups of 4.
  const std::size_t size = (terms.size() + kGroupTerms - 1) / kGroupTerms;
  for (std::size_t first = 0; first < terms.size(); first += size) {
    if (first > 0) {
      out += ' ';
      out += op;
      out += ' ';
    }
    out += '(';
    AppendTerms(out, op, terms.subspan(first, std::min(size, terms.size() - first)), true);
    out += ')';
  }
}

}  // namespace

// Layouts are tried in order and the first that parses wins; flooring to days drops any time part.
// On failure, the error carries the last layout's cause.
util::Result<std::chrono::sys_days> ParseTargetDay(std::string_view value) {
  util::Error last;
  for (std::string_view layout : kTargetDateLayouts) {
    auto t = dates::Parse(layout, value);
    if (t) return std::chrono::floor<std::chrono::days>(*t);
    last = t.error();
  }
  return util::Fail(util::Errorf("unable to parse datetime %s: %w", value, last));
}

util::Result<std::string> ObjectToString(std::string_view value, std::string_view prefix, std::string_view suffix,
                                         std::string_view column_type) {
  if (column_type == "Date") {
    auto day = ParseTargetDay(value);
    if (!day) return util::Fail(day.error());
    return "'" + std::string(prefix) + dates::FormatIsoDate(*day) + std::string(suffix) + "'";
  }
  if (column_type == "Number") {
    auto number = util::ParseFloat(value);
    if (!number) return util::Fail(util::Errorf("unable to parse number %s: %w", value, number.error()));
    // Infinities and NaN have no SQL literal.
    if (!std::isfinite(*number)) {
      return util::Fail(util::Errorf("unable to parse number %s: %w", value, util::Error("not a finite number")));
    }
    // Numbers are written without quotes, with the prefix and suffix placed directly around the
    // digits.
    return std::string(prefix) + util::FormatFixed(*number) + std::string(suffix);
  }
  // Any other type is passed through SanitizeValue and written inside single quotes.
  return "'" + std::string(prefix) + SanitizeValue(value) + std::string(suffix) + "'";
}

util::Result<std::string> CriterionCondition(const XmlCriterion& c, std::string_view column, TargetLiteral literal) {
  auto op = LogicOperator(c.LogicOperator);
  if (!op) return op;
  const std::string_view compare = c.CompareType;
  const std::string_view type = c.Column.ColumnType;
  const std::size_t n = c.Target.size();
  const std::string lhs = std::string(column);

  auto single = [&](std::string_view sql_op, std::string_view prefix,
                    std::string_view suffix) -> util::Result<std::string> {
    auto v = Target(c, 0, prefix, suffix, literal);
    if (!v) return v;
    // Gives "<OP> <column> <sql_op> <value>", for example AND `Name` LIKE '%x%'.
    return *op + " " + lhs + " " + std::string(sql_op) + " " + *v;
  };
  // Every target is written without prefix or suffix; the first one that fails fails the whole
  // condition.
  auto list = [&](std::string_view sql_op) -> util::Result<std::string> {
    std::string values;
    for (std::size_t i = 0; i < n; ++i) {
      auto v = Target(c, i, "", "", literal);
      if (!v) return v;
      values += (i ? ", " : "") + *v;
    }
    return *op + " " + lhs + " " + std::string(sql_op) + " (" + values + ")";
  };
  // Ordered comparisons: through DATE() on date columns.
  auto ordered = [&](std::string_view sql_op) -> util::Result<std::string> {
    if (type != "Date") return single(sql_op, "", "");
    auto v = Target(c, 0, "", "", literal);
    if (!v) return v;
    // Both sides go through DATE(), as in OR DATE(`Due`) < DATE('<iso day>').
    return *op + " DATE(" + lhs + ") " + std::string(sql_op) + " DATE(" + *v + ")";
  };

  // The empty text stands for the items without a value as well: NULL and '' are one
  // group, as the grouped views show them.
  auto or_null = [&](util::Result<std::string> cond) -> util::Result<std::string> {
    // Only an empty string among the targets adds the NULL branch, turning AND `c` IN ('', 'x')
    // into AND (`c` IN ('', 'x') OR `c` IS NULL). The substr drops the operator and its space.
    const bool empty_target = std::find(c.Target.begin(), c.Target.end(), std::string()) != c.Target.end();
    if (!cond || !empty_target) return cond;
    return *op + " (" + cond->substr(op->size() + 1) + " OR " + lhs + " IS NULL)";
  };

  if (compare == "Equal") {
    // A single target on a text type uses LIKE, which in SQLite ignores ASCII case by default;
    // other types compare with =, wrapped in DATE() for dates.
    if (n == 1) return or_null(IsTextType(type) ? single("LIKE", "", "") : ordered("="));
    if (n >= 2) return or_null(list("IN"));
  } else if (compare == "NotEqual") {
    // Unlike Equal, NotEqual never adds the NULL branch.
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

// The column name is sanitized and backquoted.
util::Result<std::string> GetQueryCondition(const XmlCriterion& c) {
  return CriterionCondition(c, "`" + SanitizeColumn(c.Column.Name) + "`", &ObjectToString);
}

util::Result<std::string> GetQueryConditions(const std::vector<XmlCriterion>& criteria) {
  return FoldCriteria(criteria, &GetQueryCondition);
}

util::Result<std::string> FoldCriteria(const std::vector<XmlCriterion>& criteria, const CriterionText& condition) {
  // The runs of one operator, each condition without its operator.
  struct Run {
    std::string op;
    std::vector<std::string> terms;
  };
  std::vector<Run> runs;
  for (const auto& c : criteria) {
    auto op = LogicOperator(c.LogicOperator);
    if (!op) return op;
    auto cond = condition(c);
    if (!cond) return cond;
    const std::string prefix = *op + " ";
    // Each condition must begin with its normalized operator and a space. The prefix is stripped
    // so that a run can rejoin its terms with a single operator.
    if (!cond->starts_with(prefix)) {
      return util::Fail(util::Errorf("criterion condition %q does not start with its logic operator", *cond));
    }
    // A new run starts whenever the operator differs from the previous one: AND a, AND b, OR c
    // gives the runs AND{a, b} and OR{c}.
    if (runs.empty() || runs.back().op != *op) runs.push_back({*op, {}});
    runs.back().terms.push_back(cond->substr(prefix.size()));
  }
  std::size_t terms = 0;
  for (const auto& run : runs) terms += run.terms.size();
  // Grouping is decided from the total across all runs and then applies to every run longer than
  // kGroupTerms.
  const bool grouped = terms > kFlatTerms;

  // Every opening parenthesis first, then each run with its closing one.
  std::string out(runs.size(), '(');
  out += "1=1";
  for (const auto& run : runs) {
    out += ' ';
    out += run.op;
    out += ' ';
    AppendTerms(out, run.op, run.terms, grouped);
    out += ')';
  }
  return out;
}

// Built once with kMaxLogicChanges in its text; every call returns the same object.
const util::Error& ErrCriteriaNesting() {
  static const util::Error err(
      util::Format("at most %d can be combined in one query", static_cast<std::int64_t>(kMaxLogicChanges)));
  return err;
}

util::Error CheckViewCriteriaNesting(const std::vector<XmlCriterion>& criteria) {
  std::size_t changes = 0;
  // Counts adjacent pairs whose operators differ, ignoring case: AND, or, AND gives 2 changes. The
  // operators are not validated here.
  for (std::size_t i = 1; i < criteria.size(); ++i) {
    if (!EqualFold(criteria[i].LogicOperator, criteria[i - 1].LogicOperator)) ++changes;
  }
  if (changes <= kMaxLogicChanges) return {};
  return util::Errorf("too many changes between AND and OR in the criteria: %d, %w", static_cast<std::int64_t>(changes),
                      ErrCriteriaNesting());
}

}  // namespace legacy
