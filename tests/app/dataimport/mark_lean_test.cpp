/*
 * Checks the text OtherMarkAdvice builds from a map of Number column names to cell counts and the
 * chosen separators. An empty map gives no advice. Otherwise the advice names each column with its
 * count and tells the user to choose the other decimal mark.
 */
#include "app/dataimport/mark_lean.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace dataimport {
namespace {

TEST(OtherMarkAdviceTest, NamesTheColumnsAndTheSeparatorToChoose) {
  struct Case {
    std::string decimal;
    std::map<std::string, std::int64_t> cells;
    std::string advice;
  };
  // In the output, columns follow the std::map's alphabetical order, not the order written here. A
  // count of 1 reads "cell". The last column is joined with "and".
  const std::vector<Case> cases = {
      {".", {}, ""},
      {".",
       {{"Sales", 9985}},
       "The Number column \"Sales\" (9985 cells) holds numbers written with the decimal separator \"Comma ,\" and "
       "the thousand separator \"Period .\". Choose Decimal separator \"Comma ,\" in the data format and save "
       "again: default values would set these cells to 0."},
      {",",
       {{"Profit", 1}, {"Discount", 12}, {"Sales", 3}},
       "The Number columns \"Discount\" (12 cells), \"Profit\" (1 cell) and \"Sales\" (3 cells) hold numbers "
       "written with the decimal separator \"Period .\" and the thousand separator \"Comma ,\". Choose Decimal "
       "separator \"Period .\" in the data format and save again: default values would set these cells to 0."},
  };
  for (const auto& c : cases) {
    ImportSettings settings;
    settings.decimal_separator = c.decimal;
    // The thousand separator is always the other mark, so the advice names the two marks swapped.
    settings.thousand_separator = c.decimal == "." ? "," : ".";
    EXPECT_EQ(OtherMarkAdvice(c.cells, settings), c.advice);
  }
}

}  // namespace
}  // namespace dataimport
