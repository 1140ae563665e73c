/*
 * Table tests for RewriteFormula, which turns a spreadsheet-style formula into the expression text
 * shown in each case. Function names are upper-cased, and operators are padded with spaces. '<>'
 * becomes '!=', '^' becomes '**', a single '=' is doubled and double quotes become single quotes.
 * A bracketed name found in the column list keeps its brackets, and any other bracketed name is
 * turned into a parenthesised name. The last two tests check that the placeholders of two columns
 * cannot match one another, and check the case-insensitive function-name replacement on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calculation/formula.hpp"

namespace {

using calculation::RewriteFormula;

TEST(RewriteTest, Cases) {
  const std::vector<std::string> shop = {"Sales Value", "Stock Qty", "Order Lines"};
  const std::vector<std::string> dash = {"Last-Sale"};
  const std::vector<std::string> none;
  // Columns is a pointer so that many cases can share one of the three lists declared above.
  struct Case {
    const char* formula;
    const std::vector<std::string>* columns;
    const char* want;
  };
  // In the first two cases, known columns stay bracketed while the unknown [Region] becomes
  // (Region), and the 'OR' inside 'North' is upper-cased.
  const Case cases[] = {
      {"Round([Sales Value] / [Stock Qty]) + if([Order Lines]>=2, 1, 0)", &shop,
       "ROUND ( [Sales Value]   /   [Stock Qty] )  + IF ( [Order Lines] >=2, 1, 0) "},
      {"If([Region] = 'North', 1, 0)", &shop, "IF ( (Region)  == 'NORth', 1, 0) "},
      // A column name keeps its operator characters; without the column they are spaced.
      {"[Last-Sale]", &dash, " [Last-Sale] "},
      {"[Last-Sale]", &none, " (Last -Sale) "},
      // Letter case of a column reference must match exactly.
      {"[cost]", &none, " (cost) "},
      // Text between quotes is rewritten too.
      {"'2020-01-01'", &none, "'2020 -01 -01'"},
      {"'-2.5'", &none, "' -2.5'"},
      {"\"x\"", &none, "'x'"},
      {"[a] <= 1", &none, " (a)  <= 1"},
      {"[a] >= 1", &none, " (a)  >= 1"},
      {"[a] <> 1", &none, " (a)  != 1"},
      {"[a] == 1", &none, " (a)  ==== 1"},
      {"[a] != 1", &none, " (a)  !== 1"},
      {"COUNTIF(1, '=2')", &none, "COUNTIF (1, '==2') "},
      {"-[Stock Qty]^2", &shop, " - [Stock Qty]  ** 2"},
      {"2*-3", &none, "2 *  -3"},
      {"[Sales Value]/0", &shop, " [Sales Value]  / 0"},
      // Function names are upper-cased anywhere, inside words and quotes as well.
      {"Order + Round2 + 'Sqrt'", &none, "ORder + ROUND2 + 'SQRT'"},
      {"sumif(logn(2, 8), '>1')", &none, "SUMIF (LOGN (2, 8) , '>1') "},
      {"mInImUm(1)", &none, "MINIMUM (1) "},
      {"[ Sales ]", &none, " ( Sales ) "},
      {"", &none, ""},
  };
  for (const auto& c : cases) {
    // Streaming the formula names the failing case in the test output.
    EXPECT_EQ(RewriteFormula(c.formula, *c.columns), c.want) << c.formula;
  }
}

TEST(RewriteTest, PlaceholdersOfOneAndTenStayApart) {
  std::vector<std::string> cols;
  // Eleven columns, c0 to c10, so that index 10 exists next to index 1.
  for (int i = 0; i < 11; ++i) cols.push_back("c" + std::to_string(i));
  EXPECT_EQ(calculation::ColumnPlaceholder(1), "____X1____");
  EXPECT_EQ(calculation::ColumnPlaceholder(10), "____X10____");
  // The underscores fence the number: "____X1____" is not a substring of "____X10____", because X1
  // is followed by '0' there, not '_'.
  EXPECT_EQ(RewriteFormula("[c1]+[c10]", cols), " [c1] + [c10] ");
}

TEST(RewriteTest, CaseInsensitiveReplaceFunction) {
  // Every case-insensitive occurrence is upper-cased, even inside longer words such as Round2;
  // text that is already upper case stays the same.
  EXPECT_EQ(calculation::CaseInsensitiveReplaceFunction("round(x) + Round2 + ROUND", "ROUND"),
            "ROUND(x) + ROUND2 + ROUND");
  // "for" becomes "fOR" because the match ignores word boundaries.
  EXPECT_EQ(calculation::CaseInsensitiveReplaceFunction("for Or", "OR"), "fOR OR");
}

}  // namespace
