/*
 * Tests for ValidateNewColumnName and validateExistingColumn on projects opened from a spec. A new
 * name is refused when it matches a state-table column in any letter case, or sanitises onto one.
 * It is also refused when it is empty, blank or longer than 64 bytes. An existing name must match
 * exactly. Both calls answer false and log when no project or no import columns are available.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/features/project/project.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

using ::testing::HasSubstr;

class ColumnNamesTest : public AppTest {};

TEST_F(ColumnNamesTest, NewNamesMustNotMeetAnyStateTableColumn) {
  ProjectSpec spec;
  // Besides these four imported columns, the cases expect abc, MARGIN and Matrix to be taken, so
  // the opened project also holds those columns.
  spec.columns = {{"Item", "ID"}, {"Site", "ID"}, {"Sales", "Number"}, {"Größe", "Text"}};
  OpenProject(spec);

  struct Case {
    std::string name;
    bool free;
  };
  const std::vector<Case> cases = {
      {"Revenue", true},    {"sales", false},  // imported column, other letter case
      {"GRÖSSE", true},                        // sharp s is not a double s
      {"GRÖßE", false},                        // accented capitals fold
      {"abc", false},                          // categorization
      {"MARGIN", false},                       // calculated column
      {"Matrix", false},                       // matrix formula
      {"item_site", false},                    // composite key of the two ID columns
      {"Sales]", true},                        // sanitised "Sales_": no column of that name
      {"Sa'les", true},     {"", false},      {std::string(64, 'x'), true}, {std::string(65, 'x'), false},
      {"   ", false},       {"\t\u00a0", false},  // nothing but white space
  };
  for (const auto& c : cases) {
    // Names the failing case in the report, since the loop shares one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidateNewColumnName(*app_, c.name), c.free);
  }
  // 22 characters of three bytes each are 66 bytes.
  std::string wide;
  // The name is only 22 characters yet must be refused, so the limit that the 64 and 65 "x" cases
  // probe counts bytes, not characters.
  for (int i = 0; i < 22; ++i) wide += "€";
  EXPECT_FALSE(ValidateNewColumnName(*app_, wide));
}

// "Sales[2024" is refused against Sales_2024, and both quote variants against O´Brien in another
// letter case. "Sales 2024" passes, so a space is not turned into the underscore.
TEST_F(ColumnNamesTest, NamesThatSanitiseToAnExistingColumnAreRefused) {
  ProjectSpec spec;
  spec.columns = {{"ItemID", "ID"}, {"Sales_2024", "Number"}, {"O´Brien", "Text"}};
  OpenProject(spec);
  EXPECT_FALSE(ValidateNewColumnName(*app_, "Sales[2024"));
  EXPECT_FALSE(ValidateNewColumnName(*app_, "o'brien"));
  EXPECT_FALSE(ValidateNewColumnName(*app_, "O\"BRIEN"));
  EXPECT_TRUE(ValidateNewColumnName(*app_, "Sales 2024"));
}

// Unlike the new-name check, this check is case-sensitive: "sales" fails where "Sales" passes.
TEST_F(ColumnNamesTest, ExistingColumnsMatchExactly) {
  OpenProject(ProjectSpec{});
  EXPECT_TRUE(validateExistingColumn(*app_, "Sales"));
  EXPECT_FALSE(validateExistingColumn(*app_, "sales"));
  EXPECT_TRUE(validateExistingColumn(*app_, "ABC"));
  EXPECT_FALSE(validateExistingColumn(*app_, "Nope"));
}

// A failed read of the import columns refuses every name rather than letting one through
// unchecked.
TEST_F(ColumnNamesTest, WithoutImportColumnsEveryNewNameIsRefused) {
  ProjectSpec spec;
  spec.import_columns = false;
  OpenProject(spec);
  EXPECT_FALSE(ValidateNewColumnName(*app_, "Anything"));
  EXPECT_THAT(host_.LogText(), HasSubstr("error getting import columns in ValidateNewColumnName: "));
}

TEST_F(ColumnNamesTest, WithoutAProjectBothAnswerNo) {
  // Starts the app without loading any project.
  Start();
  EXPECT_FALSE(ValidateNewColumnName(*app_, "Anything"));
  EXPECT_FALSE(validateExistingColumn(*app_, "Sales"));
  EXPECT_THAT(host_.LogText(), HasSubstr("project not loaded in ValidateNewColumnName"));
  EXPECT_THAT(host_.LogText(), HasSubstr("project not loaded in validateExistingColumn"));
}

}  // namespace
}  // namespace apptest
