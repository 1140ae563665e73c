/*
 * Tests calculation::TestFormula, which tries a user formula without a table and returns an error
 * value. Also tests CalculateBooleanFormula, which turns a condition into true or false. The
 * accepted cases show that any bracketed column passes. The refused cases show how trial values
 * reach date handling, argument counts and functions' input checks. Conditions accept only numbers
 * and truth values as results and know no functions.
 */
#include <gtest/gtest.h>

#include <string>

#include "calculation/formula.hpp"

namespace {

TEST(TestFormulaTest, AcceptedForms) {
  // Spaces inside brackets turn the name into bare words: one word still passes, while two words
  // fail, as in the refused cases.
  const char* accepted[] = {
      "Round([Sales] / [Stock]) + 1",
      "DAYS([Last Sale]) - IMPORTDATE()",
      "days ( [Last Sale] ) - 43000",
      "DAYS( [ Sale ] ) - FILEDATE()",  // a DAYS column though the name is read as a bare word
      "[ Sales ] * 2",                  // listed as Sales, not protected, read as the bare word Sales
      "[Price] > 1",                    // a truth value passes the test
      "AND(1, 0)",
      "IF([a] > 0, 5)",  // the condition is true, so the missing third argument is not read
      "IF([a] > 0, 5, LOGN(2, 8))",
      "1 + 2",
      "",
      "   ",
      "[Misspeled Colunm] + 1",  // no table to compare with
      "'text'",
      "COUNTIF([a], [b], '>0') + SUMIF([a], '<>0')",
      "FILEDATE() + IMPORTDATE() - NOW()",
      "[a]/0",
      "-[Stock Qty]^2",
      "IF([x] <> 0, 10 / [x], 0)",
      "[Last-Sale] + 1",  // every bracketed name is protected, operator characters included
      "DAYS([a]) + [ab]",
  };
  for (const char* f : accepted) {
    const util::Error err = calculation::TestFormula(f);
    EXPECT_TRUE(err.ok()) << f << ": " << err.Message();
  }
}

TEST(TestFormulaTest, RefusedForms) {
  struct Case {
    const char* formula;
    const char* want;
  };
  // A column passed to DAYS is tried as a date, printed as 2020-01-01, so using that column in
  // arithmetic fails, with its name matched regardless of letter case. Other columns are tried as
  // the number 1. VAL([a]) reports arg 1, DAYS([a] + 1) reports 2, MOD([a], [b] - 1) meets a
  // modulus of 0, and IF([a] > 1, 5) reaches the missing third argument.
  const Case cases[] = {
      {"DAYS([Last Sale]) + [Last Sale]",
       "Value '2020-01-01 00:00:00 +0000 UTC' cannot be used with the operator '+', it is not a number"},
      {"[ Stock Qty ] + 1", "syntax error at position 10: unexpected 'Qty'"},
      {"COLUMNSUM([a])", "ColumnSum is no longer supported - use a transformation instead"},
      {"IF([a] > 1, 5)", "IF expects 3 arguments, got 2"},
      {"[[a] + 1]", "syntax error at position 12: unexpected ')'"},
      {"LOGN([a], 5)", "invalid input for LogN. N should be greater than 1"},
      {"MOD([a], [b] - 1)", "invalid input for MOD. 0 is not allowed for modulus"},
      {"VAL([a])", "unknown type for arg: 1"},
      {"DAYS([a] + 1)", "unknown type for arg: 2"},
      {"DAYS([a]) + DAYS([ b ]) * [b]",
       "Value '2020-01-01 00:00:00 +0000 UTC' cannot be used with the operator '*', it is not a number"},
      // The name inside DAYS matches without regard to letter case.
      {"DAYS([a]) + [A]",
       "Value '2020-01-01 00:00:00 +0000 UTC' cannot be used with the operator '+', it is not a number"},
      {"[Ä] * DAYS( [ä] )",
       "Value '2020-01-01 00:00:00 +0000 UTC' cannot be used with the operator '*', it is not a number"},
      {"SQRT()", "SQRT expects 1 argument, got 0"},
      {"IF()", "IF expects 3 arguments, got 0"},
      {"IF(1, 2, 3, 4)", "IF expects 3 arguments, got 4"},
      {"[a] == 1", "syntax error at position 9: unexpected '=='"},
      {"[a] != 1", "syntax error at position 9: unexpected character '='"},
      {"[a] +", "syntax error at position 8: unexpected end of formula"},
      {"Sales + 1", "no parameter 'Sales' found"},
  };
  for (const auto& c : cases) {
    const util::Error err = calculation::TestFormula(c.formula);
    ASSERT_FALSE(err.ok()) << c.formula;
    EXPECT_EQ(err.Message(), c.want) << c.formula;
  }
}

TEST(TestFormulaTest, BoundsHoldForHostileTexts) {
  // Five thousand nested groups exceed the bound of 100 levels and fail with its message.
  EXPECT_EQ(calculation::TestFormula(std::string(5000, '(') + "1" + std::string(5000, ')')).Message(),
            "formula nests too deeply: more than 100 levels of groups, calls or signs");
  std::string many;
  // Thirty thousand bracketed names drawn from 50 distinct columns make a text past the length
  // limit. Only the start of the message is checked.
  for (int i = 0; i < 30'000; ++i) many += "[c" + std::to_string(i % 50) + "]+";
  many += "1";
  const util::Error err = calculation::TestFormula(many);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message().rfind("formula is too long:", 0), 0u) << err.Message();
}

TEST(BooleanFormulaTest, Conditions) {
  struct Case {
    const char* condition;
    bool want;
  };
  // Comparisons are exact, so 3.000001 > 3 is true while 3.000000 > 3 is false. A bare number
  // counts as true only when it is above zero, so -1 and the NaN of 0 / 0 are false.
  const Case cases[] = {{"3.000000 >3", false}, {"3.000001 >3", true},  {"5", true},
                        {"0", false},           {"-1", false},          {"0 / 0", false},
                        {"2.000000 ==2", true}, {"1.000000 !=0", true}, {"'a' == 'a'", true}};
  for (const auto& c : cases) {
    auto r = calculation::CalculateBooleanFormula(c.condition);
    ASSERT_TRUE(r) << c.condition << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.condition;
  }
  EXPECT_EQ(calculation::CalculateBooleanFormula("3 > x").error().Message(), "no parameter 'x' found");
  // A text result, or the absent value of an empty condition, is refused with its printed form.
  EXPECT_EQ(calculation::CalculateBooleanFormula("'a'").error().Message(), "unknown value is of incompatible type: a");
  EXPECT_EQ(calculation::CalculateBooleanFormula("").error().Message(), "unknown value is of incompatible type: <nil>");
  // Functions are not known in conditions.
  EXPECT_FALSE(calculation::CalculateBooleanFormula("ROUND(1) > 0"));
}

}  // namespace
