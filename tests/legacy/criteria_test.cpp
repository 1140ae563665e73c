/*
 * Tests the translation of XmlCriterion values into SQL condition text: GetQueryCondition for a
 * single criterion, GetQueryConditions for a list folded from the left onto "1=1",
 * CheckViewCriteriaNesting for the limit on AND/OR changes, and ObjectToString for single values.
 * Table cases pin the exact text and error messages. ConditionDb then runs the generated
 * conditions in an in-memory SQLite table, and Folded works out the expected rows with
 * three-valued logic. This checks that grouping runs of one operator in parentheses never changes
 * which rows a condition keeps, NULLs included.
 */
#include "legacy/criteria.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace legacy {
namespace {

using ::testing::HasSubstr;

// Builds a criterion from its logic operator, its column (name and type), its compare type and its
// target values, in the member order of XmlCriterion.
XmlCriterion Crit(std::string op, std::string column, std::string type, std::string compare,
                  std::vector<std::string> targets) {
  return XmlCriterion{std::move(op), {std::move(column), std::move(type)}, std::move(compare), std::move(targets)};
}

TEST(Criteria, OneCriterionPerCompareTypeAndColumnType) {
  struct Case {
    XmlCriterion criterion;
    std::string condition;
  };
  // Number targets are printed with six decimals, and both MM/DD/YYYY and YYYY-MM-DD dates, with
  // or without a time, are written as YYYY-MM-DD. NewABC columns compare with = where Text, ID and
  // OldABC use LIKE.
  const std::vector<Case> cases = {
      // Equal / NotEqual: LIKE on text columns, DATE() on dates, plain otherwise, IN for several.
      {Crit("AND", "Name", "Text", "Equal", {"O'Neil"}), "AND `Name` LIKE 'O''Neil'"},
      {Crit("AND", "Id", "ID", "Equal", {"a_1"}), "AND `Id` LIKE 'a_1'"},
      {Crit("AND", "Old", "OldABC", "Equal", {"A"}), "AND `Old` LIKE 'A'"},
      {Crit("AND", "Cat", "NewABC", "Equal", {"A"}), "AND `Cat` = 'A'"},
      {Crit("AND", "Qty", "Number", "Equal", {"5"}), "AND `Qty` = 5.000000"},
      {Crit("AND", "Day", "Date", "Equal", {"12/31/2023 23:59:59"}), "AND DATE(`Day`) = DATE('2023-12-31')"},
      {Crit("AND", "Name", "Text", "Equal", {"a", "b"}), "AND `Name` IN ('a', 'b')"},
      {Crit("AND", "Qty", "Number", "Equal", {"1", "2.5"}), "AND `Qty` IN (1.000000, 2.500000)"},
      {Crit("AND", "Day", "Date", "Equal", {"2023-01-02", "01/03/2023"}), "AND `Day` IN ('2023-01-02', '2023-01-03')"},
      // The empty text also selects the items without a value.
      {Crit("AND", "Name", "Text", "Equal", {""}), "AND (`Name` LIKE '' OR `Name` IS NULL)"},
      {Crit("OR", "Cat", "NewABC", "Equal", {""}), "OR (`Cat` = '' OR `Cat` IS NULL)"},
      {Crit("AND", "Name", "Text", "Equal", {"a", ""}), "AND (`Name` IN ('a', '') OR `Name` IS NULL)"},
      {Crit("AND", "Name", "Text", "NotEqual", {""}), "AND `Name` NOT LIKE ''"},
      {Crit("OR", "Name", "Text", "NotEqual", {"x"}), "OR `Name` NOT LIKE 'x'"},
      {Crit("AND", "Qty", "Number", "NotEqual", {"-3"}), "AND `Qty` <> -3.000000"},
      {Crit("AND", "Day", "Date", "NotEqual", {"2023-05-17 10:11:12"}), "AND DATE(`Day`) <> DATE('2023-05-17')"},
      {Crit("AND", "Qty", "Number", "NotEqual", {"1", "2.5"}), "AND `Qty` NOT IN (1.000000, 2.500000)"},
      // Patterns.
      {Crit("AND", "Name", "Text", "Contains", {"ab"}), "AND `Name` LIKE '%ab%'"},
      {Crit("AND", "Name", "Text", "DoesNotContain", {"ab"}), "AND `Name` NOT LIKE '%ab%'"},
      {Crit("AND", "Name", "Text", "EndsWith", {"ab"}), "AND `Name` LIKE '%ab'"},
      {Crit("AND", "Name", "Text", "DoesNotEndWith", {"ab"}), "AND `Name` NOT LIKE '%ab'"},
      {Crit("AND", "Name", "Text", "StartsWith", {"ab"}), "AND `Name` LIKE 'ab%'"},
      {Crit("AND", "Name", "Text", "DoesNotStartWith", {"ab"}), "AND `Name` NOT LIKE 'ab%'"},
      {Crit("AND", "Day", "Date", "StartsWith", {"05/17/2023"}), "AND `Day` LIKE '2023-05-17%'"},
      // A pattern on a number column compares the number's text.
      {Crit("AND", "Qty", "Number", "Contains", {"12.50"}), "AND `Qty` LIKE '%12.5%'"},
      // Ordered comparisons.
      {Crit("AND", "Qty", "Number", "EqualOrLess", {"1e3"}), "AND `Qty` <= 1000.000000"},
      {Crit("AND", "Qty", "Number", "EqualOrMore", {"0.5"}), "AND `Qty` >= 0.500000"},
      {Crit("AND", "Qty", "Number", "Greater", {"5"}), "AND `Qty` > 5.000000"},
      {Crit("AND", "Qty", "Number", "Less", {"5"}), "AND `Qty` < 5.000000"},
      {Crit("AND", "Name", "Text", "Less", {"m"}), "AND `Name` < 'm'"},
      {Crit("AND", "Day", "Date", "EqualOrLess", {"2023-05-17"}), "AND DATE(`Day`) <= DATE('2023-05-17')"},
      {Crit("AND", "Day", "Date", "EqualOrMore", {"2023-05-17"}), "AND DATE(`Day`) >= DATE('2023-05-17')"},
      {Crit("AND", "Day", "Date", "Greater", {"2023-05-17"}), "AND DATE(`Day`) > DATE('2023-05-17')"},
      {Crit("AND", "Day", "Date", "Less", {"2023-05-17"}), "AND DATE(`Day`) < DATE('2023-05-17')"},
      // Names are sanitised; the operator is accepted in any letter case.
      {Crit("and", "we'ird [x]`", "Text", "Equal", {"v"}), "AND `we´ird _x_´` LIKE 'v'"},
      {Crit("Or", "Name", "", "Equal", {"100%"}), "OR `Name` = '100%'"},
  };
  for (const auto& c : cases) {
    auto got = GetQueryCondition(c.criterion);
    // ASSERT stops the case before *got is read when the conversion failed.
    ASSERT_TRUE(got) << c.condition << ": " << got.error().Message();
    EXPECT_EQ(*got, c.condition);
  }
}

TEST(Criteria, Failures) {
  struct Case {
    XmlCriterion criterion;
    std::string message;
  };
  // Compare types are case-sensitive ("equal" is refused), and each compare type takes a fixed
  // number of targets. Dates need two-digit month and day and must be real dates, and a number
  // must parse in full, so "1,5", "inf" and SQL text are refused. Only AND and OR, in any letter
  // case, are accepted as operators.
  const std::vector<Case> cases = {
      {Crit("AND", "Qty", "Number", "Greater", {"1", "2"}),
       "no matching criterion comparetype Greater and targetvalue length 2"},
      {Crit("AND", "Name", "Text", "Equal", {}), "no matching criterion comparetype Equal and targetvalue length 0"},
      {Crit("AND", "Name", "Text", "Contains", {}),
       "no matching criterion comparetype Contains and targetvalue length 0"},
      {Crit("AND", "Name", "Text", "equal", {"a"}), "no matching criterion comparetype equal and targetvalue length 1"},
      {Crit("AND", "Name", "Text", "Between", {"a"}),
       "no matching criterion comparetype Between and targetvalue length 1"},
      {Crit("AND", "Day", "Date", "Equal", {"31.12.2023"}),
       "error parsing target value: unable to parse datetime 31.12.2023: "},
      {Crit("AND", "Day", "Date", "Equal", {"02/30/2023"}), "unable to parse datetime 02/30/2023: "},
      {Crit("AND", "Day", "Date", "Equal", {"2/3/2023"}), "unable to parse datetime 2/3/2023: "},
      {Crit("AND", "Qty", "Number", "Equal", {"1,5"}), "error parsing target value: unable to parse number 1,5: "},
      {Crit("AND", "Qty", "Number", "Equal", {"1; DROP TABLE x"}), "unable to parse number 1; DROP TABLE x: "},
      {Crit("AND", "Qty", "Number", "Equal", {"inf"}), "unable to parse number inf: "},
      {Crit("AND", "Qty", "Number", "In", {"1", "x"}), "no matching criterion comparetype In"},
      {Crit("AND", "Qty", "Number", "Equal", {"1", "x"}), "unable to parse number x: "},
      {Crit("AND", "Qty", "Number", "Contains", {"1%"}), "unable to parse number 1%: "},
      {Crit("XOR", "Name", "Text", "Equal", {"a"}), "invalid criterion logicoperator \"XOR\""},
      {Crit("AND 1=1) OR (", "Name", "Text", "Equal", {"a"}), "invalid criterion logicoperator"},
      {Crit("", "Name", "Text", "Equal", {"a"}), "invalid criterion logicoperator \"\""},
  };
  for (const auto& c : cases) {
    auto got = GetQueryCondition(c.criterion);
    ASSERT_FALSE(got) << c.message << " gave " << *got;
    // HasSubstr is used because several messages go on after the final ": " with the parser's own
    // detail.
    EXPECT_THAT(got.error().Message(), HasSubstr(c.message));
  }
}

TEST(Criteria, FoldedFromTheLeft) {
  struct Case {
    const char* name;
    std::vector<XmlCriterion> criteria;
    std::string want;
  };
  const XmlCriterion a = Crit("AND", "A", "Text", "Equal", {"a"});
  const XmlCriterion b = Crit("OR", "B", "Text", "Equal", {"b"});
  const XmlCriterion c = Crit("and", "C", "Number", "Less", {"3"});
  // With no criteria the condition is just 1=1. Each operator change closes a parenthesis around
  // everything before it, so "alternating" nests three deep.
  const Case cases[] = {
      {"none", {}, "1=1"},
      {"one", {Crit("AND", "Qty", "Number", "Equal", {"5"})}, "(1=1 AND `Qty` = 5.000000)"},
      {"alternating", {a, b, c}, "(((1=1 AND `A` LIKE 'a') OR `B` LIKE 'b') AND `C` < 3.000000)"},
      // A run of one operator shares its parentheses; letter case does not end a run.
      {"runs",
       {a, c, b, b, c},
       "(((1=1 AND `A` LIKE 'a' AND `C` < 3.000000) OR `B` LIKE 'b' OR `B` LIKE 'b') AND `C` < 3.000000)"},
      {"first OR", {b, a}, "((1=1 OR `B` LIKE 'b') AND `A` LIKE 'a')"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    auto got = GetQueryConditions(t.criteria);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, t.want);
  }
  // A failing criterion fails the whole list.
  auto bad = GetQueryConditions({a, Crit("OR", "B", "Text", "Equal", {})});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "no matching criterion comparetype Equal and targetvalue length 0");
  bad = GetQueryConditions({a, Crit("XOR", "B", "Text", "Equal", {"b"})});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("invalid criterion logicoperator"));
}

// An in-memory table T(x) holding 0, 1, 2 and NULL, asked how many rows a condition keeps.
class ConditionDb {
 public:
  // Rows 0, 1, 2 and NULL give every comparison below a true, a false and an unknown case.
  ConditionDb() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Exec("CREATE TABLE T (x REAL)");
    Exec("INSERT INTO T VALUES (0), (1), (2), (NULL)");
  }
  ~ConditionDb() { sqlite3_close(db_); }

  // The rows for which the condition holds, or the database's refusal.
  std::optional<int> Count(const std::string& condition, std::string* error = nullptr) {
    // The condition is followed by ORDER BY inside a subquery, so text that is not one complete
    // expression fails to prepare and is reported instead of being counted.
    const std::string sql = "SELECT count(1) FROM (SELECT * FROM T WHERE " + condition + " ORDER BY x) tmp";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      if (error) *error = sqlite3_errmsg(db_);
      return std::nullopt;
    }
    std::optional<int> n;
    // n stays nullopt if the step does not return a row.
    if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }

 private:
  void Exec(const char* sql) { EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  sqlite3* db_ = nullptr;
};

// Three-valued logic as SQL has it: nullopt is NULL.
using Truth = std::optional<bool>;
// False wins over unknown in AND, just as true wins over unknown in OR below; otherwise any
// unknown makes the result unknown.
Truth And(Truth a, Truth b) {
  if (a == false || b == false) return false;
  if (!a || !b) return std::nullopt;
  return true;
}
Truth Or(Truth a, Truth b) {
  if (a == true || b == true) return true;
  if (!a || !b) return std::nullopt;
  return false;
}

// One criterion on T.x: its logic operator and "x = v" or "x <> v".
struct Term {
  // true for OR, false for AND.
  bool is_or;
  // true for "Equal" and false for "NotEqual".
  bool equal;
  int v;
};

// The criteria of the terms and the rows of T for which the strict left fold
// (((1=1 op1 c1) op2 c2) ...) holds, worked out here row by row.
struct Pattern {
  std::vector<XmlCriterion> criteria;
  int rows = 0;
};
Pattern Folded(const std::vector<Term>& terms) {
  Pattern p;
  for (const auto& t : terms) {
    p.criteria.push_back(
        Crit(t.is_or ? "OR" : "AND", "x", "Number", t.equal ? "Equal" : "NotEqual", {std::to_string(t.v)}));
  }
  // The last row is NULL: each term there is unknown, like any comparison with NULL in SQL.
  for (std::optional<int> x :
       {std::optional<int>(0), std::optional<int>(1), std::optional<int>(2), std::optional<int>()}) {
    // acc starts true, standing for the 1=1 that GetQueryConditions begins with.
    Truth acc = true;
    for (const auto& t : terms) {
      const Truth term = x ? Truth((*x == t.v) == t.equal) : std::nullopt;
      acc = t.is_or ? Or(acc, term) : And(acc, term);
    }
    // WHERE keeps only rows where the result is true, so unknown counts like false. For example,
    // {AND x=1, OR x<>2} keeps rows 0 and 1, drops 2, and leaves NULL unknown, giving 2 rows.
    if (acc == true) ++p.rows;
  }
  return p;
}

// Adds count copies of t at the end.
void Append(std::vector<Term>& terms, std::size_t count, Term t) { terms.insert(terms.end(), count, t); }

// The written condition keeps the meaning of the strict left fold for every pattern of
// operators, NULLs included, however the runs are grouped.
TEST(Criteria, GroupedRunsKeepTheLeftFoldsMeaning) {
  ConditionDb db;
  constexpr int kTerms = 8;
  // The 256 masks give every AND/OR pattern of 8 terms. Bit i of the mask picks OR for term i.
  for (int mask = 0; mask < (1 << kTerms); ++mask) {
    std::vector<Term> terms;
    // The compare type and value also vary with i and the mask. v runs from 0 to 3, and 3 matches
    // no row. For example, with mask 0, term 0 is AND x <> 0.
    for (int i = 0; i < kTerms; ++i) terms.push_back({((mask >> i) & 1) == 1, (i + mask) % 3 != 0, (i * 5 + mask) % 4});
    const Pattern p = Folded(terms);
    auto condition = GetQueryConditions(p.criteria);
    ASSERT_TRUE(condition) << condition.error().Message();
    std::string error;
    auto got = db.Count(*condition, &error);
    ASSERT_TRUE(got) << error << " in " << *condition;
    EXPECT_EQ(*got, p.rows) << *condition;
  }
}

// A list of one operator has no length limit, and long runs around the most changes the
// views take still fit the database's expression depth.
TEST(Criteria, LongListsParse) {
  ConditionDb db;
  struct Case {
    std::string name;
    std::vector<Term> terms;
  };
  std::vector<Case> cases;
  // Runs of 200 and 2000 terms of a single operator must parse however long they are.
  for (std::size_t n : {200, 2000}) {
    Case all_and{"AND run of " + std::to_string(n), {}};
    Append(all_and.terms, n - 1, {false, false, 9});
    Append(all_and.terms, 1, {false, false, 1});  // keeps 0 and 2
    cases.push_back(all_and);
    Case then_or{"AND, then an OR run of " + std::to_string(n - 1), {}};
    Append(then_or.terms, 1, {false, true, 7});
    Append(then_or.terms, n - 2, {true, true, 7});
    Append(then_or.terms, 1, {true, true, 2});  // keeps 2
    cases.push_back(then_or);
  }
  Case deepest{"50 changes between long runs", {}};
  // 3000 AND terms, then 50 runs that alternate starting with OR. That makes exactly 50 changes,
  // the most CheckViewCriteriaNesting allows, as the ASSERT confirms. The last run has 3000 terms,
  // for 6980 terms in all.
  Append(deepest.terms, 3000, {false, false, 9});
  for (int i = 0; i < 50; ++i) Append(deepest.terms, i == 49 ? 3000 : 20, {i % 2 == 0, i % 3 != 0, i % 3});
  ASSERT_FALSE(CheckViewCriteriaNesting(Folded(deepest.terms).criteria));
  cases.push_back(deepest);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pattern p = Folded(c.terms);
    auto condition = GetQueryConditions(p.criteria);
    ASSERT_TRUE(condition) << condition.error().Message();
    std::string error;
    auto got = db.Count(*condition, &error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(*got, p.rows);
  }
}

TEST(Criteria, ViewsRefuseMoreChangesThanTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> ops;
    std::string refusal;  // empty: accepted
  };
  // Builds changes + 1 runs of run operators each, starting with "and". For example,
  // alternating(50, 1) gives 51 operators and 50 changes.
  auto alternating = [](std::size_t changes, std::size_t run) {
    std::vector<std::string> ops;
    for (std::size_t i = 0; i <= changes; ++i) ops.insert(ops.end(), run, i % 2 ? "OR" : "and");
    return ops;
  };
  std::vector<Case> cases = {
      {"none", {}, ""},
      {"one operator, any letter case", {"AND", "and", "And", "AND"}, ""},
      {"20000 of one operator", std::vector<std::string>(20000, "OR"), ""},
      {"50 changes", alternating(50, 1), ""},
      {"50 changes between runs", alternating(50, 30), ""},
      {"51 changes", alternating(51, 1),
       "too many changes between AND and OR in the criteria: 51, at most 50 can be combined in one query"},
      {"2000 changes", alternating(2000, 2),
       "too many changes between AND and OR in the criteria: 2000, at most 50 can be combined in one query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<XmlCriterion> criteria;
    for (const auto& op : c.ops) criteria.push_back(Crit(op, "x", "Number", "Equal", {"1"}));
    util::Error err = CheckViewCriteriaNesting(criteria);
    if (c.refusal.empty()) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.refusal);
    // The refusal also matches ErrCriteriaNesting, so callers can tell it apart from a parse
    // failure.
    EXPECT_TRUE(err.Is(ErrCriteriaNesting()));
  }
}

TEST(Criteria, ObjectToString) {
  // The arguments are the value, a prefix, a suffix and the column type. Numbers come out unquoted
  // with six decimals, and the prefix and suffix go inside the quotes.
  EXPECT_EQ(*ObjectToString("5", "", "", "Number"), "5.000000");
  EXPECT_EQ(*ObjectToString("12/31/2023", "%", "", "Date"), "'%2023-12-31'");
  // The NUL byte is dropped and the quote is doubled, giving 'a''b%' from the four input bytes.
  EXPECT_EQ(*ObjectToString(std::string("a\0'b", 4), "", "%", "Text"), "'a''b%'");
  EXPECT_EQ(*ObjectToString("x", "", "", ""), "'x'");
  // 13/01/2020 is refused because dates are read month first, and there is no month 13.
  auto bad = ObjectToString("13/01/2020", "", "", "Date");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("unable to parse datetime 13/01/2020: "));
}

}  // namespace
}  // namespace legacy
