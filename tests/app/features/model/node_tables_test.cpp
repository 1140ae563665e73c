#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/features/model/model.hpp"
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

  // This returns a fresh handle to the current project's database on each call, so it follows the
  // project that is loaded.
  dbtools::Pool Db() { return app_->Current().Project->Db; }

  // (name, declared type) of each column of a table, in table order; empty when absent.
  std::vector<std::pair<std::string, std::string>> Columns(const std::string& table) {
    std::vector<std::pair<std::string, std::string>> out;
    auto rows = Db().Query(util::Context::Background(), "SELECT name, type FROM pragma_table_info(?)", {table});
    EXPECT_TRUE(rows) << rows.error().Message();
    while (rows && rows->Next()) out.emplace_back(rows->Get(0).AsText(), rows->Get(1).AsText());
    return out;
  }

  // Returns -1 when the query fails, for example on a missing table, so the check that follows
  // fails visibly.
  std::int64_t Count(const std::string& table) {
    auto row = Db().QueryRow(util::Context::Background(), "SELECT count(1) FROM `" + table + "`");
    EXPECT_TRUE(row) << row.error().Message();
    return row ? (*row)[0].AsInt() : -1;
  }
};

// Sanitising is traced in this test. In "Net Sales [EUR]" the brackets become underscores. In
// "Class 'A'" the quotes become ´, and the backtick in "Mx`1" becomes ´ too. Calculated and matrix
// values are decimal, while categorization values are varchar(255).
TEST_F(NodeTablesTest, CreatesEachKindWithSanitisedNamesAndTheIdColumn) {
  ASSERT_FALSE(createCalculatedColumnTable(*app_, "Net Sales [EUR]"));
  EXPECT_THAT(Columns("calculated_Net Sales _EUR_"),
              ElementsAre(Pair("Net Sales _EUR_", "decimal"), Pair("ItemID", "varchar(255)")));

  ASSERT_FALSE(createCategorizationTable(*app_, "Class 'A'"));
  EXPECT_THAT(Columns("categorization_Class ´A´"),
              ElementsAre(Pair("Class ´A´", "varchar(255)"), Pair("ItemID", "varchar(255)")));

  ASSERT_FALSE(createMatrixFormulaTable(*app_, "Mx`1"));
  EXPECT_THAT(Columns("matrixformula_Mx´1"), ElementsAre(Pair("Mx´1", "decimal"), Pair("ItemID", "varchar(255)")));
}

// Creating a table that already exists is not an error and does not empty it: both inserted rows
// are still there.
TEST_F(NodeTablesTest, CreatingAnExistingTableKeepsItsRows) {
  ASSERT_FALSE(createCalculatedColumnTable(*app_, "Kept"));
  ASSERT_TRUE(Db().Exec(util::Context::Background(), "INSERT INTO `calculated_Kept` VALUES (1.5, 'a'), (2, 'b')"));
  ASSERT_FALSE(createCalculatedColumnTable(*app_, "Kept"));
  EXPECT_EQ(Count("calculated_Kept"), 2);
}

TEST_F(NodeTablesTest, RenamesTablesAndColumnsAndDropsTables) {
  ASSERT_FALSE(createCategorizationTable(*app_, "Old"));
  ASSERT_TRUE(Db().Exec(util::Context::Background(), "INSERT INTO `categorization_Old` VALUES ('A', 'i1')"));

  ASSERT_FALSE(renameTable(*app_, "categorization_Old", "categorization_New"));
  // The new column name is sanitised like a node name, so "New [x]" becomes "New _x_".
  ASSERT_FALSE(renameColumnInTable(*app_, "categorization_New", "Old", "New [x]"));
  EXPECT_THAT(Columns("categorization_New"),
              ElementsAre(Pair("New _x_", "varchar(255)"), Pair("ItemID", "varchar(255)")));
  EXPECT_EQ(Count("categorization_New"), 1);
  EXPECT_TRUE(Columns("categorization_Old").empty());

  // Columns of the data tables are renamed the same way.
  ASSERT_FALSE(renameColumnInTable(*app_, "RawData", "Group", "Region"));
  // Index 2 is the third column of RawData, where Group stood.
  EXPECT_EQ(Columns("RawData")[2].first, "Region");

  ASSERT_FALSE(deleteTable(*app_, "categorization_New"));
  EXPECT_TRUE(Columns("categorization_New").empty());
  EXPECT_FALSE(deleteTable(*app_, "categorization_New")) << "a missing table counts as dropped";
}

TEST_F(NodeTablesTest, RefusesToRenameOrDropTablesThatAreNoNodeTables) {
  for (const std::string name : {"StateTable", "settings_Project", "RawData", "calculated_", "calculated_a\"b",
                                 "calculated_x`; DROP TABLE StateTable; --"}) {
    SCOPED_TRACE(name);
    util::Error err = deleteTable(*app_, name);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr("invalid node table name"));
    EXPECT_TRUE(renameTable(*app_, name, "calculated_Other"));
  }
  EXPECT_TRUE(renameTable(*app_, "calculated_Margin", "StateTable2"));
  // The counts show that StateTable and settings_Project still hold their rows. calculated_Margin,
  // part of the loaded project, still exists.
  EXPECT_EQ(Count("StateTable"), 3);
  EXPECT_EQ(Count("settings_Project"), 2);
  EXPECT_FALSE(Columns("calculated_Margin").empty());
}

// The database's own error text reaches the caller, for a missing table and for a missing column
// alike.
TEST_F(NodeTablesTest, DatabaseErrorsAreReturned) {
  util::Error err = renameTable(*app_, "calculated_Missing", "calculated_Other");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("no such table"));
  EXPECT_TRUE(renameColumnInTable(*app_, "calculated_Margin", "NoSuchColumn", "X"));
}

TEST_F(NodeTablesTest, EveryOperationNeedsAnOpenProject) {
  // The project is unloaded first, so every operation below meets no open project.
  ASSERT_FALSE(app_->UnLoadProjectFile(false));
  const std::vector<std::pair<std::string, std::function<util::Error()>>> ops = {
      {"createCategorizationTable", [&] { return createCategorizationTable(*app_, "A"); }},
      {"createCalculatedColumnTable", [&] { return createCalculatedColumnTable(*app_, "A"); }},
      {"createMatrixFormulaTable", [&] { return createMatrixFormulaTable(*app_, "A"); }},
      {"renameTable", [&] { return renameTable(*app_, "calculated_A", "calculated_B"); }},
      {"renameColumnInTable", [&] { return renameColumnInTable(*app_, "calculated_A", "A", "B"); }},
      {"deleteTable", [&] { return deleteTable(*app_, "calculated_A"); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    util::Error err = op();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "project not loaded");
    // Each operation also logs the failure under its own name.
    EXPECT_THAT(host_.LogText(), HasSubstr("project not loaded in " + name));
  }
}

}  // namespace
}  // namespace apptest
