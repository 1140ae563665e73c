/*
 * Tests renaming and removing a column across the model's nodes. renameColumnInNodes is a pure
 * function from a node list to a renamed copy. The first tests check which references it follows,
 * how case is treated and how renamed nodes get new table names. renameColumnInModel and
 * removeColumnFromModel act on the open project: they store the model, clear the caches and send
 * unsaved_changes_update and then datasource_updated. removeColumn prunes a node list one column
 * at a time and drops the tables of removed nodes. A failed drop stops the removal and leaves the
 * stored model unchanged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cache/cache.hpp"
#include "app/features/model/model.hpp"
#include "app/support/model_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A report that lists Sales among its columns. The rename tests expect reports to come out
// unchanged.
legacy::XmlNode ReportNode() {
  auto n = Node("Report", "report_Top", 0);
  n.Element.Report.Name = "Top";
  n.Element.Report.Column = {"Sales", "Number"};
  return n;
}

TEST(RenameColumnInNodes, FollowsEveryReference) {
  // The formula holds the exact spelling, a lowercase spelling and a doubled bracket. The column
  // name itself is "SALES".
  auto calc = CalcNode("Net", "[Sales]*2 + [sales] + [[Sales]]", "SALES");
  // Default formula parameter values are rewritten like column names. "sales" becomes "Revenue"
  // even though its case differs.
  calc.Element.CalculatedColumn.DefaultFormula.Values = {{"p0", "sales"}, {"p1", "Group"}};
  legacy::XmlAdvancedFormulaValue per_value;
  per_value.Key = "Sales";
  per_value.Formula.FormulaString = "[Sales] / [Group]";
  per_value.Formula.Values = {{"p0", "Sales"}};
  calc.Element.CalculatedColumn.Values = {per_value};
  // The first dimension and the "SALES" criterion name the column in other cases. Both are
  // expected to follow the rename.
  auto cat = CatNode("ABC", {"sales", "Group"}, {Custom("big", {Criterion("SALES"), Criterion("Group")})});
  cat.Element.Categorization.GroupColumn = "Sales";
  // The matrix names the column three times with three casings. All three become "Revenue".
  auto matrix = MatrixNode("M", "Sales", "sales", "SALES");
  auto root = RootNode({Criterion("Sales")});
  const auto before = ModelOf({root, calc, cat, matrix, ReportNode()}).Nodes;

  const auto after = app::renameColumnInNodes(before, "Sales", "Revenue");
  ASSERT_EQ(after.size(), before.size());
  // The pre-filter follows the column; the node's tables stay.
  EXPECT_EQ(after[0].Element.Criteria[0].Column, (legacy::XmlColumn{"Revenue", "Text"}));
  EXPECT_EQ(after[0].TableName, before[0].TableName);
  EXPECT_EQ(after[4], before[4]);  // report untouched

  const auto& c = after[1].Element.CalculatedColumn;
  EXPECT_EQ(c.Name, "Net");
  EXPECT_EQ(after[1].TableName, "calculated_Net");
  // Only the exact spelling is rewritten in formula texts; names elsewhere ignore case.
  EXPECT_EQ(c.DefaultFormula.FormulaString, "[Revenue]*2 + [sales] + [[Revenue]]");
  EXPECT_EQ(c.Column.Name, "Revenue");
  EXPECT_EQ(c.DefaultFormula.Values, (std::vector<legacy::XmlFormulaValue>{{"p0", "Revenue"}, {"p1", "Group"}}));
  ASSERT_EQ(c.Values.size(), 1u);
  // The per-value key stays "Sales". Only the formula inside that entry is rewritten.
  EXPECT_EQ(c.Values[0].Key, "Sales");
  EXPECT_EQ(c.Values[0].Formula.FormulaString, "[Revenue] / [Group]");
  EXPECT_EQ(c.Values[0].Formula.Values, (std::vector<legacy::XmlFormulaValue>{{"p0", "Revenue"}}));

  const auto& k = after[2].Element.Categorization;
  // The dimension keeps its type "Number" and takes the new name.
  EXPECT_EQ(k.Dimensions[0].Column, (legacy::XmlColumn{"Revenue", "Number"}));
  EXPECT_EQ(k.Dimensions[1].Column.Name, "Group");
  EXPECT_EQ(k.CustomCategories[0].Criteria[0].Column, (legacy::XmlColumn{"Revenue", "Text"}));
  EXPECT_EQ(k.CustomCategories[0].Criteria[1].Column.Name, "Group");
  EXPECT_EQ(k.GroupColumn, "Sales");

  const auto& m = after[3].Element.MatrixFormula;
  EXPECT_EQ(m.MainBucketColumn, "Revenue");
  EXPECT_EQ(m.ReplacesColumn, "Revenue");
  // The foreign bucket column counts as a column of the same items here, so it is renamed. The
  // End2End test below shows the other case.
  EXPECT_EQ(m.ForeignBucketColumn, "Revenue");  // a column of the same items
}

// For an End2End matrix formula, only the main bucket column follows the rename. The foreign
// bucket column names a column of another table and stays "Sales".
TEST(RenameColumnInNodes, AnEndToEndForeignColumnBelongsToAnotherTable) {
  auto matrix = MatrixNode("M", "Sales", "Sales");
  matrix.Element.MatrixFormula.Type = "End2End";
  const auto after = app::renameColumnInNodes(ModelOf({matrix}).Nodes, "Sales", "Revenue");
  EXPECT_EQ(after[0].Element.MatrixFormula.MainBucketColumn, "Revenue");
  EXPECT_EQ(after[0].Element.MatrixFormula.ForeignBucketColumn, "Sales");
}

// A node whose own name matches the renamed column, ignoring case, takes the new name and a
// sanitised table name. For example, "Gross's [EUR]" gives "calculated_Gross´s _EUR_": the quote
// becomes ´ and the brackets become underscores.
TEST(RenameColumnInNodes, RenamedElementsTakeTheirNewTableNames) {
  auto self_cat = CatNode("sales", {"Sales"}, {Custom("c", {Criterion("Sales")})});
  const auto before = ModelOf({CalcNode("Net [EUR]", "[Net [EUR]]"), self_cat, MatrixNode("net [eur]", "Group")}).Nodes;
  const auto after = app::renameColumnInNodes(before, "Net [EUR]", "Gross's [EUR]");
  EXPECT_EQ(after[0].Element.CalculatedColumn.Name, "Gross's [EUR]");
  EXPECT_EQ(after[0].TableName, "calculated_Gross´s _EUR_");
  // The matrix is named "net [eur]" in lowercase but is still renamed, so the match on node names
  // ignores case.
  EXPECT_EQ(after[2].Element.MatrixFormula.Name, "Gross's [EUR]");
  EXPECT_EQ(after[2].TableName, "matrixformula_Gross´s _EUR_");

  // A categorization named like the column keeps its own dimensions and criteria.
  const auto renamed = app::renameColumnInNodes(before, "Sales", "Revenue");
  // The categorization named "sales" becomes "Revenue" with table categorization_Revenue. The
  // "Sales" dimension and criterion inside it keep their names.
  const auto& k = renamed[1];
  EXPECT_EQ(k.Element.Categorization.Name, "Revenue");
  EXPECT_EQ(k.TableName, "categorization_Revenue");
  EXPECT_EQ(k.Element.Categorization.Dimensions[0].Column.Name, "Sales");
  EXPECT_EQ(k.Element.Categorization.CustomCategories[0].Criteria[0].Column.Name, "Sales");
}

// An empty old name matches nothing, so the node list comes back equal to the input.
TEST(RenameColumnInNodes, TheEmptyNameIsNoColumn) {
  const auto before = ModelOf({CalcNode("Net", "[Sales]"), MatrixNode("M", "Sales")}).Nodes;
  EXPECT_EQ(app::renameColumnInNodes(before, "", "Revenue"), before);
}

class ModelRenameTest : public ModelProjectTest {};

// A cache entry stored before the rename is expected to be gone afterwards.
TEST_F(ModelRenameTest, RenameInModelStoresWithTheCachesCleared) {
  Open(ModelOf({RootNode(), CalcNode("Net", "[Sales] * 2")}));
  const std::string key = cache::GenerateCacheKey("rename-test");
  cache::StoreInCache<std::string>(key, "v");
  // renameColumnInModel returns a util::Error, which is false when the call succeeds.
  ASSERT_FALSE(renameColumnInModel(*app_, "Sales", "Revenue"));
  auto stored = app_->Current().Project->ExtractModel();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Nodes[1].Element.CalculatedColumn.DefaultFormula.FormulaString, "[Revenue] * 2");
  EXPECT_EQ(cache::GetFromCache<std::string>(key), nullptr);
  // Storing the model marks the project unsaved.
  EXPECT_EQ(host_.ForegroundEventNames(), (std::vector<std::string>{"unsaved_changes_update", "datasource_updated"}));
}

// Start opens no project, so the rename fails before touching anything.
TEST_F(ModelRenameTest, RenameInModelWithoutAProject) {
  Start();
  EXPECT_EQ(renameColumnInModel(*app_, "Sales", "Revenue").Message(), "project not loaded");
}

class ModelRemovalTest : public ModelProjectTest {};

// The same model is pruned in three steps: "sales", then "GROUP", then "class". Each step feeds
// the nodes returned by the previous one into the next. Names are matched without regard to case.
TEST_F(ModelRemovalTest, RemovingAColumnPrunesTheModelStepByStep) {
  Open(ModelOf({
      RootNode({Criterion("Sales"), Criterion("Group")}),
      CalcNode("Net", "[Sales] * 2"),
      CalcNode("Other", "[Group]"),
      CatNode("Class", {"Sales", "Group"},
              {Custom("c1", {Criterion("Group"), Criterion("SALES")}), Custom("c2", {Criterion("Group")})}),
      MatrixNode("M", "Sales"),
      MatrixNode("M2", "Group", "sales"),
      Node("Report", "report_Top", 6),
  }));
  ASSERT_TRUE(HasTable("calculated_Net"));
  ASSERT_TRUE(HasTable("matrixformula_M2"));

  // Step one removes Net, which uses Sales, and both matrix formulas: M by its main bucket and M2
  // by its foreign bucket. The remaining nodes are renumbered 0 to 3. The root keeps its Group
  // criterion, so its table stays FilteredData.
  auto nodes = removeColumn(*app_, "sales", Stored());
  ASSERT_TRUE(nodes) << nodes.error().Message();
  EXPECT_THAT(NodeNames(*nodes), ElementsAre("Root", "Other", "Class", "Report"));
  EXPECT_THAT(NodeIndexes(*nodes), ElementsAre(0, 1, 2, 3));
  const auto& root = (*nodes)[0];
  EXPECT_EQ(root.Element.Criteria, std::vector<legacy::XmlCriterion>{Criterion("Group")});
  EXPECT_EQ(root.TableName, "FilteredData");
  EXPECT_EQ(root.Element.DataTableName, "RawData");
  EXPECT_EQ(root.Element.FilteredTableName, "FilteredData");
  // One dimension used the column: all dimensions go; only the custom category using it goes.
  const auto& cat = (*nodes)[2].Element.Categorization;
  EXPECT_TRUE(cat.Dimensions.empty());
  ASSERT_EQ(cat.CustomCategories.size(), 1u);
  EXPECT_EQ(cat.CustomCategories[0].Name, "c2");
  // The tables of removed nodes are dropped, while the tables of kept nodes stay.
  for (const char* gone : {"calculated_Net", "matrixformula_M", "matrixformula_M2"}) EXPECT_FALSE(HasTable(gone));
  for (const char* kept : {"calculated_Other", "categorization_Class"}) EXPECT_TRUE(HasTable(kept));

  // Step two removes Other and the last pre-filter criterion, so the root falls back to RawData
  // for both its table name and its filtered table.
  nodes = removeColumn(*app_, "GROUP", std::move(*nodes));
  ASSERT_TRUE(nodes) << nodes.error().Message();
  EXPECT_THAT(NodeNames(*nodes), ElementsAre("Root", "Class", "Report"));
  EXPECT_THAT(NodeIndexes(*nodes), ElementsAre(0, 1, 2));
  EXPECT_TRUE((*nodes)[0].Element.Criteria.empty());
  EXPECT_EQ((*nodes)[0].TableName, "RawData");
  EXPECT_EQ((*nodes)[0].Element.FilteredTableName, "RawData");
  // Left with neither dimensions nor custom categories, the categorization stays.
  EXPECT_TRUE((*nodes)[1].Element.Categorization.CustomCategories.empty());

  // Removing a column named like a categorization removes that node and drops its table.
  nodes = removeColumn(*app_, "class", std::move(*nodes));
  ASSERT_TRUE(nodes);
  EXPECT_THAT(NodeNames(*nodes), ElementsAre("Root", "Report"));
  EXPECT_FALSE(HasTable("categorization_Class"));
}

// B's table is replaced by a view, so dropping it as a table fails. A's table is dropped first
// because A comes before B. C's table is never reached. The stored model stays as it was, and no
// event is sent.
TEST_F(ModelRemovalTest, AFailedDeletionStopsTheRemovalAndKeepsTheModel) {
  Open(ModelOf({RootNode(), CalcNode("A", "[Sales]"), CalcNode("B", "[Sales] + 1"), CalcNode("C", "[Sales] + 2")}));
  const auto before = Stored();
  // A view where B's table should be: dropping it as a table fails.
  auto& db = app_->Current().Project->Db;
  ASSERT_TRUE(db.Exec(util::Context::Background(), "DROP TABLE `calculated_B`"));
  ASSERT_TRUE(db.Exec(util::Context::Background(), "CREATE VIEW `calculated_B` AS SELECT 1"));
  host_.ClearEvents();

  // removeColumnFromModel prefixes the database error with the name of the table it could not
  // drop.
  util::Error err = removeColumnFromModel(*app_, "Sales");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), testing::StartsWith("error deleting table (calculated_B) :: "));
  EXPECT_FALSE(HasTable("calculated_A"));
  EXPECT_TRUE(HasTable("calculated_C"));
  EXPECT_EQ(Stored(), before);
  EXPECT_TRUE(host_.ForegroundEventNames().empty());
}

// Removing Group empties the root's criteria, so its table becomes RawData. A stays because it
// does not use Group.
TEST_F(ModelRemovalTest, RemoveFromModelStoresWithTheCachesCleared) {
  Open(ModelOf({RootNode({Criterion("Group")}), CalcNode("A", "[Sales]")}));
  const std::string key = cache::GenerateCacheKey("removal-test");
  cache::StoreInCache<std::string>(key, "v");
  ASSERT_FALSE(removeColumnFromModel(*app_, "Group"));
  const auto stored = Stored();
  EXPECT_THAT(NodeNames(stored), ElementsAre("Root", "A"));
  EXPECT_EQ(stored[0].TableName, "RawData");
  EXPECT_EQ(cache::GetFromCache<std::string>(key), nullptr);
  // Storing the model marks the project unsaved.
  EXPECT_EQ(host_.ForegroundEventNames(), (std::vector<std::string>{"unsaved_changes_update", "datasource_updated"}));
}

}  // namespace
}  // namespace apptest
