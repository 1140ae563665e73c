#include "legacy/criteria.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace legacy {
namespace {

using ::testing::HasSubstr;

XmlCriterion Crit(std::string op, std::string column, std::string type, std::string compare,
                  std::vector<std::string> targets) {
  return XmlCriterion{std::move(op), {std::move(column), std::move(type)}, std::move(compare), std::move(targets)};
}

TEST(Criteria, OneCriterionPerCompareTypeAndColumnType) {
  struct Case {
    XmlCriterion criterion;
    std::string condition;
  };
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
    ASSERT_TRUE(got) << c.condition << ": " << got.error().Message();
    EXPECT_EQ(*got, c.condition);
  }
}

TEST(Criteria, Failures) {
  struct Case {
    XmlCriterion criterion;
    std::string message;
  };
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
    EXPECT_THAT(got.error().Message(), HasSubstr(c.message));
  }
}

TEST(Criteria, FoldedFromTheLeft) {
  EXPECT_EQ(*GetQueryConditions({}), "1=1");
  EXPECT_EQ(*GetQueryConditions({Crit("AND", "Qty", "Number", "Equal", {"5"})}), "(1=1 AND `Qty` = 5.000000)");
  EXPECT_EQ(*GetQueryConditions({Crit("AND", "A", "Text", "Equal", {"a"}), Crit("OR", "B", "Text", "Equal", {"b"}),
                                 Crit("and", "C", "Number", "Less", {"3"})}),
            "(((1=1 AND `A` LIKE 'a') OR `B` LIKE 'b') AND `C` < 3.000000)");
  // A failing criterion fails the whole list.
  auto bad = GetQueryConditions({Crit("AND", "A", "Text", "Equal", {"a"}), Crit("OR", "B", "Text", "Equal", {})});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "no matching criterion comparetype Equal and targetvalue length 0");
}

TEST(Criteria, ObjectToString) {
  EXPECT_EQ(*ObjectToString("5", "", "", "Number"), "5.000000");
  EXPECT_EQ(*ObjectToString("12/31/2023", "%", "", "Date"), "'%2023-12-31'");
  EXPECT_EQ(*ObjectToString(std::string("a\0'b", 4), "", "%", "Text"), "'a''b%'");
  EXPECT_EQ(*ObjectToString("x", "", "", ""), "'x'");
  auto bad = ObjectToString("13/01/2020", "", "", "Date");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("unable to parse datetime 13/01/2020: "));
}

}  // namespace
}  // namespace legacy
