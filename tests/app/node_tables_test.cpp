#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

class NodeTablesTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Start();
    Load(Project("p.tulx"));
  }

  // Pool of the current project; valid only while a project is loaded.
  dbtools::Pool Db() { return app_->Current().Project->Db; }

  // (name, declared type) of each column of a table, in table order; empty when absent.
  std::vector<std::pair<std::string, std::string>> Columns(const std::string& table) {
    std::vector<std::pair<std::string, std::string>> out;
    auto rows = Db().Query(util::Context::Background(), "SELECT name, type FROM pragma_table_info(?)", {table});
    EXPECT_TRUE(rows) << rows.error().Message();
    while (rows && rows->Next()) out.emplace_back(rows->Get(0).AsText(), rows->Get(1).AsText());
    return out;
  }

  std::int64_t Count(const std::string& table) {
    // Used only with names the tests know; gives -1 when the query fails.
    auto row = Db().QueryRow(util::Context::Background(), "SELECT count(1) FROM `" + table + "`");
    EXPECT_TRUE(row) << row.error().Message();
    return row ? (*row)[0].AsInt() : -1;
  }
};

TEST_F(NodeTablesTest, CreatesEachKindWithSanitisedNamesAndTheIdColumn) {
  ASSERT_FALSE(app_->createCalculatedColumnTable("Net Sales [EUR]"));
  // Square brackets become underscores in both the table and the column name, blanks stay, and
  // calculated values are decimal.
  EXPECT_THAT(Columns("calculated_Net Sales _EUR_"),
              ElementsAre(Pair("Net Sales _EUR_", "decimal"), Pair("ItemID", "varchar(255)")));

  ASSERT_FALSE(app_->createCategorizationTable("Class 'A'"));
  // Single quotes become ´ in both names; categorization values are text.
  EXPECT_THAT(Columns("categorization_Class ´A´"),
              ElementsAre(Pair("Class ´A´", "varchar(255)"), Pair("ItemID", "varchar(255)")));

  ASSERT_FALSE(app_->createMatrixFormulaTable("Mx`1"));
  // A backtick also becomes ´.
  EXPECT_THAT(Columns("matrixformula_Mx´1"), ElementsAre(Pair("Mx´1", "decimal"), Pair("ItemID", "varchar(255)")));
}

TEST_F(NodeTablesTest, CreatingAnExistingTableKeepsItsRows) {
  ASSERT_FALSE(app_->createCalculatedColumnTable("Kept"));
  ASSERT_TRUE(Db().Exec(util::Context::Background(), "INSERT INTO `calculated_Kept` VALUES (1.5, 'a'), (2, 'b')"));
  // A second create of the same node leaves the table and its two rows in place.
  ASSERT_FALSE(app_->createCalculatedColumnTable("Kept"));
  EXPECT_EQ(Count("calculated_Kept"), 2);
}

TEST_F(NodeTablesTest, RenamesTablesAndColumnsAndDropsTables) {
  ASSERT_FALSE(app_->createCategorizationTable("Old"));
  ASSERT_TRUE(Db().Exec(util::Context::Background(), "INSERT INTO `categorization_Old` VALUES ('A', 'i1')"));

  ASSERT_FALSE(app_->renameTable("categorization_Old", "categorization_New"));
  // The new column name is sanitised like a created one.
  ASSERT_FALSE(app_->renameColumnInTable("categorization_New", "Old", "New [x]"));
  EXPECT_THAT(Columns("categorization_New"),
              ElementsAre(Pair("New _x_", "varchar(255)"), Pair("ItemID", "varchar(255)")));
  EXPECT_EQ(Count("categorization_New"), 1);
  // The old table name no longer exists after the rename.
  EXPECT_TRUE(Columns("categorization_Old").empty());

  // Columns of the data tables are renamed the same way.
  ASSERT_FALSE(app_->renameColumnInTable("RawData", "Group", "Region"));
  // Group is the third column of the fixture's RawData, so the new name shows at index 2.
  EXPECT_EQ(Columns("RawData")[2].first, "Region");

  ASSERT_FALSE(app_->deleteTable("categorization_New"));
  EXPECT_TRUE(Columns("categorization_New").empty());
  EXPECT_FALSE(app_->deleteTable("categorization_New")) << "a missing table counts as dropped";
}

TEST_F(NodeTablesTest, RefusesToRenameOrDropTablesThatAreNoNodeTables) {
  // Data tables, a bare prefix with no node name, and names holding a double quote or a backtick
  // followed by another statement are all refused, for both drop and rename.
  for (const std::string name : {"StateTable", "settings_Project", "RawData", "calculated_", "calculated_a\"b",
                                 "calculated_x`; DROP TABLE StateTable; --"}) {
    SCOPED_TRACE(name);
    util::Error err = app_->deleteTable(name);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr("invalid node table name"));
    EXPECT_TRUE(app_->renameTable(name, "calculated_Other"));
  }
  // A node table may not be renamed to a name outside the prefixes either; the counts below show
  // the tables kept the rows the fixture gave them.
  EXPECT_TRUE(app_->renameTable("calculated_Margin", "StateTable2"));
  EXPECT_EQ(Count("StateTable"), 3);
  EXPECT_EQ(Count("settings_Project"), 2);
  EXPECT_FALSE(Columns("calculated_Margin").empty());
}

TEST_F(NodeTablesTest, DatabaseErrorsAreReturned) {
  util::Error err = app_->renameTable("calculated_Missing", "calculated_Other");
  ASSERT_TRUE(err);
  // The database's own message comes back inside the returned error.
  EXPECT_THAT(err.Message(), HasSubstr("no such table"));
  EXPECT_TRUE(app_->renameColumnInTable("calculated_Margin", "NoSuchColumn", "X"));
}

TEST_F(NodeTablesTest, EveryOperationNeedsAnOpenProject) {
  // Unloading leaves the app with no current project.
  ASSERT_FALSE(app_->UnLoadProjectFile(false));
  const std::vector<std::pair<std::string, std::function<util::Error()>>> ops = {
      {"createCategorizationTable", [&] { return app_->createCategorizationTable("A"); }},
      {"createCalculatedColumnTable", [&] { return app_->createCalculatedColumnTable("A"); }},
      {"createMatrixFormulaTable", [&] { return app_->createMatrixFormulaTable("A"); }},
      {"renameTable", [&] { return app_->renameTable("calculated_A", "calculated_B"); }},
      {"renameColumnInTable", [&] { return app_->renameColumnInTable("calculated_A", "A", "B"); }},
      {"deleteTable", [&] { return app_->deleteTable("calculated_A"); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    util::Error err = op();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "project not loaded");
    // The log names the operation that was refused.
    EXPECT_THAT(host_.LogText(), HasSubstr("project not loaded in " + name));
  }
}

}  // namespace
}  // namespace apptest
