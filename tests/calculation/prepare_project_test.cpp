/*
 * Tests PrepareFormulaLegacy against a project database created in a fresh temporary folder for
 * each test. CreateSettings loads the settings tables and a three-column data source, so bracketed
 * names that contain spaces or dashes stay whole columns. The tests check the rewritten text, the
 * order of the parameters and the result for one row. They also check that the import and file
 * dates are read once, when the formula is prepared. The second test shows the fallback when the
 * project has no settings tables at all.
 */
#include "calculation/prepare_project.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "support/settings_tables.hpp"
#include "support/temp_dir.hpp"
#include "util/context.hpp"

namespace {

using calculation::Value;

class PrepareProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool and DbFile name the same file, so code that reads either one sees the same
    // database; a failed ASSERT here makes gtest skip the test body.
    auto pool = dbtools::Pool::Create((dir_ / "project.db").string());
    ASSERT_TRUE(pool) << pool.error().Message();
    project_.Db = *pool;
    project_.DbFile = (dir_ / "project.db").string();
  }
  void TearDown() override { project_.Db.Close(); }

  void Script(const std::string& sql) {
    const util::Error err = project_.Db.RunScript(util::Context::Background(), sql);
    // An ASSERT in a void helper only returns from the helper; the calling test keeps running
    // after the failure is recorded.
    ASSERT_FALSE(err) << err.Message();
  }

  void CreateSettings() {
    Script(testsupport::kSettingsTablesSql);
    // These column names are the ones a formula may reference in brackets without being split at
    // the dash or the space.
    const legacy::XmlTable state{"StateTable", {{"Item", "ID"}, {"Last-Sale", "Number"}, {"Stock Qty", "Number"}}};
    const util::Error err = project_.SetDataSourceTable({state});
    ASSERT_FALSE(err) << err.Message();
  }

  testsupport::TempDir dir_;
  legacy::ProjectFile project_;
};

TEST_F(PrepareProjectTest, DatesAndColumnsOfTheProject) {
  CreateSettings();
  ASSERT_FALSE(project_.UpdateSetting("ImportedDateTime", "01/01/2020 23:30:00"));
  // An unreadable file date makes FILEDATE() evaluate to 1, as the sum below shows.
  ASSERT_FALSE(project_.UpdateSetting("ImportedFileModifiedDateTime", "not a date"));
  auto p = calculation::PrepareFormulaLegacy("importdate() * 10 + filedate() + [Last-Sale] - [Stock Qty]", project_);
  EXPECT_EQ(p.text, "IMPORTDATE ()   *  10 + FILEDATE ()  +  [Last-Sale]   -  [Stock Qty] ");
  ASSERT_EQ(p.Parameters(), (std::vector<std::string>{"Last-Sale", "Stock Qty"}));
  const Value row[] = {Value::Number(5), Value::Number(2)};
  // IMPORTDATE() is 43830 here: 43830 * 10 + 1 (FILEDATE) + (5 - 2) = 438304; the 23:30 time adds
  // no fraction to the day number.
  EXPECT_EQ(*p.Evaluate(row), 438300 + 1 + 3);

  // The prepared formula keeps the dates it was prepared with.
  ASSERT_FALSE(project_.UpdateSetting("ImportedDateTime", "01/02/2020 00:00:00"));
  EXPECT_EQ(*p.Evaluate(row), 438300 + 1 + 3);
  // Only a newly prepared formula sees the changed setting, one day later: 43831.
  EXPECT_EQ(*calculation::PrepareFormulaLegacy("IMPORTDATE()", project_).Evaluate({}), 43831);
}

TEST_F(PrepareProjectTest, UnreadableProjectFallsBack) {
  // No settings tables at all: both dates are day 1 and no column is protected.
  auto p = calculation::PrepareFormulaLegacy("IMPORTDATE() + FILEDATE() + [Last-Sale]", project_);
  // Without the column list, the dash becomes an operator: Last and Sale are two parameters, and
  // the row gives 1 + 1 + 7 - 3 = 6.
  EXPECT_EQ(p.text, "IMPORTDATE ()  + FILEDATE ()  +  (Last -Sale) ");
  ASSERT_EQ(p.Parameters(), (std::vector<std::string>{"Last", "Sale"}));
  const Value row[] = {Value::Number(7), Value::Number(3)};
  EXPECT_EQ(*p.Evaluate(row), 1 + 1 + 7 - 3);
}

}  // namespace
