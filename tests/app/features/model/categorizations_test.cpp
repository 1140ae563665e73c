/*
 * Tests the model feature's categorization operations. Two table-driven tests check the free-name
 * helper and the category-name builder on their own. Each fixture test opens a model built from
 * node helpers, calls one operation (create, update, rename, delete, duplicate, replace or
 * recalculate), then reads back the stored nodes, database tables, state-table columns, settings
 * and host events. Lookups by name go through the cache, so a write made directly on the project
 * stays unseen until cache::ClearAllCache runs. Tests that call Start instead of Open check the
 * answers given when no project is loaded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cache/cache.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/support/model_fixture.hpp"

namespace apptest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Each case expects the base name when it is free, otherwise the first "(n)" suffix that no node
// of any kind and no state-table column matches, ignoring case. For example, "A" with nodes A,
// A(1) and a(2) skips n = 1 and 2 and gives A(3).
TEST(CategorizationNameUnique, CountsEveryElementAndTakenColumn) {
  struct Case {
    std::string base;
    std::vector<legacy::XmlNode> nodes;
    std::vector<data::ColumnWithType> columns;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"New Categorization",
       {CatNode("New Categorization"), CatNode("New Categorization(1)")},
       {},
       "New Categorization(2)"},
      {"New Categorization", {CatNode("New Categorization(1)")}, {}, "New Categorization"},
      // Elements of every kind count, ignoring case.
      {"New Categorization", {CatNode("new categorization")}, {}, "New Categorization(1)"},
      {"A", {CatNode("A"), CatNode("A(1)"), CalcNode("a(2)", "1")}, {}, "A(3)"},
      // Another node's state-table column is never shared: it would be overwritten.
      {"A", {CatNode("A")}, {{"A", "NewABC"}, {"a(1)", "Number"}}, "A(2)"},
      {"New Categorization", {}, {{"new categorization", "Text"}}, "New Categorization(1)"},
  };
  for (const auto& c : cases) {
    // Streaming the expected name labels a failing case in the test output.
    EXPECT_EQ(app::makeCategorizationNameUnique(c.base, ModelOf(c.nodes), c.columns), c.want) << c.want;
  }
}

// The number of limits sets how many categories the dimension contributes: {80, 15, 5} gives
// three.
legacy::XmlCategorizationDimension Dimension(std::string scheme, std::vector<double> limits) {
  legacy::XmlCategorizationDimension d;
  d.NamingSchemeVariant = std::move(scheme);
  d.Limits = std::move(limits);
  return d;
}

// The cases expect dimension names first and then custom names, with "" last when include_empty is
// set. Two dimensions give their cross product with the first varying slowest, e.g. A1, A2, B1…
// "_XYZ" with four limits expects R to U instead. An unknown scheme contributes nothing on its
// own, but beside another dimension it empties the whole list. Three one-limit dimensions leave
// only the custom name.
TEST(CategorizationCategories, NamesFromDimensionsThenCustomCategories) {
  struct Case {
    std::vector<legacy::XmlCategorizationDimension> dims;
    std::vector<std::string> custom;
    bool include_empty;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{Dimension("_ABC", {80, 15, 5})}, {"X"}, true, {"A", "B", "C", "X", ""}},
      {{Dimension("_ABC", {80, 15, 5}), Dimension("_123", {50, 50})}, {}, false, {"A1", "A2", "B1", "B2", "C1", "C2"}},
      {{Dimension("_XYZ", {1, 2, 3})}, {}, false, {"X", "Y", "Z"}},
      {{Dimension("_XYZ", {1, 2, 3, 4})}, {}, false, {"R", "S", "T", "U"}},
      {{Dimension("_FOO", {1, 2})}, {"X"}, true, {"X", ""}},
      {{Dimension("_ABC", {1, 2}), Dimension("_FOO", {1})}, {"X"}, true, {}},
      {{}, {"X", "Y"}, false, {"X", "Y"}},
      {{Dimension("_ABC", {1}), Dimension("_ABC", {1}), Dimension("_ABC", {1})}, {"X"}, false, {"X"}},
  };
  for (const auto& c : cases) {
    legacy::XmlElementTypeCategorization k;
    k.Dimensions = c.dims;
    for (const auto& name : c.custom) k.CustomCategories.push_back(Custom(name, {}));
    EXPECT_EQ(app::getCategorizationCategories(k, c.include_empty), c.want);
  }
}

// Named builds a record that carries only a name, which is all the operations need to find the
// stored node.
class CategorizationsTest : public ModelProjectTest {
 protected:
  static legacy::XmlElementTypeCategorization Named(const std::string& name) {
    legacy::XmlElementTypeCategorization k;
    k.Name = name;
    return k;
  }
};

// "New Categorization" is taken, so the new node gets the "(1)" suffix. It is appended after the
// three existing nodes, with its own result table and a new state-table column.
TEST_F(CategorizationsTest, CreateAddsAnEmptyCategorizationUnderAFreeName) {
  Open(ModelOf({RootNode(), CatNode("New Categorization"), CalcNode("Net", "[Sales]")}));
  auto created = CreateCategorization(*app_);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(created->Name, "New Categorization(1)");
  EXPECT_THAT(created->Dimensions, IsEmpty());
  EXPECT_THAT(created->CustomCategories, IsEmpty());

  const auto nodes = Stored();
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[3].NodeType, "Categorization");
  EXPECT_EQ(nodes[3].TableName, "categorization_New Categorization(1)");
  EXPECT_EQ(nodes[3].Index, 3);
  EXPECT_EQ(nodes[3].Element.Categorization, *created);
  EXPECT_THAT(TableColumns(*app_, "categorization_New Categorization(1)"),
              ElementsAre("New Categorization(1)", "ItemID"));
  EXPECT_THAT(TableColumns(*app_, "StateTable"), Contains("New Categorization(1)"));
  EXPECT_THAT(host_.ForegroundEventNames(), Contains("datasource_updated"));
}

// Records are stored exactly as given, in order, with indexes continuing after the existing nodes.
TEST_F(CategorizationsTest, CreateMultipleAppendsTheRecordsAsGiven) {
  Open(ModelOf({RootNode(), CatNode("A")}));
  auto b = CatNode("B", {"Sales"}).Element.Categorization;
  ASSERT_FALSE(CreateMultipleCategorizations(*app_, {b, Named("C")}));
  const auto nodes = Stored();
  EXPECT_THAT(NodeNames(nodes), ElementsAre("Root", "A", "B", "C"));
  EXPECT_THAT(NodeIndexes(nodes), ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(nodes[2].Element.Categorization, b);
  EXPECT_TRUE(HasTable("categorization_B"));
  EXPECT_TRUE(HasTable("categorization_C"));
  EXPECT_THAT(TableColumns(*app_, "StateTable"), Contains("C"));
}

// The lookup matches case exactly: "abc" finds nothing although "ABC" exists.
TEST_F(CategorizationsTest, GetByNameIsExactAndCached) {
  Open(ModelOf({RootNode(), CatNode("ABD"), CatNode("ABC", {"Sales"})}));
  auto found = GetCategorizationByName(*app_, "ABC");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->Dimensions.size(), 1u);
  EXPECT_EQ(GetCategorizationByName(*app_, "abc").error().Message(), "no categorization found with name abc");

  // A write that bypasses the model operations is not seen until the cache is cleared.
  ASSERT_FALSE(app_->Current().Project->InsertModel(ModelOf({RootNode()})));
  // Still found: the cached answer predates the direct InsertModel.
  EXPECT_TRUE(GetCategorizationByName(*app_, "ABC"));
  cache::ClearAllCache();
  EXPECT_EQ(GetCategorizationByName(*app_, "ABC").error().Message(), "no categorization found with name ABC");
}

// Update keeps the node's table name and index and replaces only the definition.
TEST_F(CategorizationsTest, UpdateReplacesTheDefinitionOfTheNamedNode) {
  Open(ModelOf({RootNode(), CatNode("A"), CatNode("B")}));
  auto record = CatNode("B", {"Sales"}, {Custom("big", {Criterion("Group")})}).Element.Categorization;
  auto updated = UpdateCategorization(*app_, record);
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, record);
  auto nodes = Stored();
  EXPECT_EQ(nodes[2].Element.Categorization, record);
  EXPECT_EQ(nodes[2].TableName, "categorization_B");
  EXPECT_EQ(nodes[2].Index, 2);

  // A categorization another page removed: the answer names it and nothing is stored.
  host_.ClearEvents();
  auto missing = UpdateCategorization(*app_, Named("Missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "node not found (Missing)");
  // Comparing with the snapshot taken after the first update shows the failed call stored nothing.
  EXPECT_EQ(Stored(), nodes);
  EXPECT_THAT(host_.ForegroundEventNames(), Not(Contains("datasource_updated")));
}

TEST_F(CategorizationsTest, RenameFollowsTheModelTablesAndSettings) {
  Open(ModelOf({RootNode(), CatNode("ABC", {"Sales"}), CalcNode("Per", "[Sales]", "ABC"),
                CatNode("Other", {}, {Custom("in A", {Criterion("abc", "A")})})}));
  // The value is stored in lower case, so the rename below must match settings ignoring case.
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveCategorizationSetting", std::string("abc")));
  std::vector<settings::CategorizationSettings> entries(2);
  entries[0].Categorization = "ABC";
  entries[1].Categorization = "Other";
  entries[1].MasterCategorization = "ABC";
  ASSERT_FALSE(UpdateSetting(*app_, "CategorizationSettings", entries));

  // The rename reaches the node, its table and state column, a calculated column grouped by it,
  // another categorization's criterion and both settings documents.
  auto renamed = RenameCategorization(*app_, Named("ABC"), "Class");
  ASSERT_TRUE(renamed) << renamed.error().Message();
  EXPECT_EQ(renamed->Name, "Class");

  const auto nodes = Stored();
  EXPECT_EQ(nodes[1].Element.Categorization.Name, "Class");
  EXPECT_EQ(nodes[1].TableName, "categorization_Class");
  EXPECT_EQ(nodes[2].Element.CalculatedColumn.Column.Name, "Class");
  EXPECT_EQ(nodes[3].Element.Categorization.CustomCategories[0].Criteria[0].Column.Name, "Class");
  EXPECT_FALSE(HasTable("categorization_ABC"));
  EXPECT_THAT(TableColumns(*app_, "categorization_Class"), UnorderedElementsAre("Class", "ItemID"));
  EXPECT_THAT(TableColumns(*app_, "StateTable"), Contains("Class"));
  EXPECT_THAT(TableColumns(*app_, "StateTable"), Not(Contains("ABC")));

  auto active = GetActiveCategorizationSetting(*app_);
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, "Class");
  auto stored = GetCategorizationSettings(*app_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at(0).Categorization, "Class");
  EXPECT_EQ(stored->at(1).MasterCategorization, "Class");
}

// K's dependants go with it: PerK is grouped by K, Next uses PerK, and M is built on K. Free does
// not depend on K and stays. Other stays, but loses its custom category whose criterion used K.
TEST_F(CategorizationsTest, DeleteRemovesTheCategorizationAndWhatIsBuiltOnIt) {
  Open(ModelOf({RootNode(), CatNode("K", {"Sales"}), CalcNode("PerK", "[Sales]", "K"), CalcNode("Next", "[PerK] * 2"),
                CalcNode("Free", "[Sales]"), MatrixNode("M", "K"),
                CatNode("Other", {}, {Custom("in K", {Criterion("K")})})}));
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveCategorizationSetting", std::string("K")));
  ASSERT_FALSE(UpdateSetting(*app_, "ShownColumnsSetting",
                             std::vector<settings::ShownColumnSetting>{{"Next", "Number"}, {"Free", "Number"}}));
  ASSERT_FALSE(DeleteCategorization(*app_, Named("K")));

  const auto nodes = Stored();
  EXPECT_THAT(NodeNames(nodes), ElementsAre("Root", "Free", "Other"));
  // Indexes are renumbered after the removals so they stay contiguous.
  EXPECT_THAT(NodeIndexes(nodes), ElementsAre(0, 1, 2));
  EXPECT_THAT(nodes[2].Element.Categorization.CustomCategories, IsEmpty());
  for (const char* table : {"categorization_K", "calculated_PerK", "calculated_Next", "matrixformula_M"}) {
    EXPECT_FALSE(HasTable(table)) << table;
  }
  EXPECT_TRUE(HasTable("calculated_Free"));
  // value_or("?") tells an empty answer apart from an error.
  EXPECT_EQ(GetActiveCategorizationSetting(*app_).value_or("?"), "");
  EXPECT_EQ(GetShownColumnsSettings(*app_).value_or(std::vector<settings::ShownColumnSetting>{}),
            (std::vector<settings::ShownColumnSetting>{{"Free", "Number"}}));
}

// A is deleted, the nameless record fails, and C is never attempted. The error is returned and
// also logged with the failing name.
TEST_F(CategorizationsTest, DeleteSeveralStopsAtTheFirstFailure) {
  Open(ModelOf({RootNode(), CatNode("A"), CatNode("B"), CatNode("C")}));
  // A record without a name has no result table that may be dropped.
  auto err = DeleteCategorizations(*app_, {Named("A"), Named(""), Named("C")});
  EXPECT_EQ(err.Message(), "node not found ()");
  EXPECT_THAT(NodeNames(Stored()), ElementsAre("Root", "B", "C"));
  EXPECT_FALSE(HasTable("categorization_A"));
  EXPECT_TRUE(HasTable("categorization_C"));
  EXPECT_THAT(host_.LogText(), HasSubstr("error deleting categorization () in DeleteCategorizations"));
}

// With no project, Delete returns a set error and Rename's result holds no value, so every call
// here fails.
TEST_F(CategorizationsTest, EditsNeedAnOpenProject) {
  Start();
  EXPECT_EQ(CreateCategorization(*app_).error().Message(), "project not loaded");
  EXPECT_EQ(UpdateCategorization(*app_, Named("A")).error().Message(), "project not loaded");
  EXPECT_EQ(GetCategorizationByName(*app_, "A").error().Message(), "project not loaded");
  EXPECT_TRUE(DeleteCategorization(*app_, Named("A")));
  EXPECT_FALSE(RenameCategorization(*app_, Named("A"), "B"));
}

TEST_F(CategorizationsTest, DuplicateCopiesUnderAFreeNameAndEvaluatesTheCopy) {
  // A and A(1) already exist, so the copy must be named A(2).
  Open(ModelOf({RootNode(), CatNode("A", {"Sales"}), CatNode("A(1)")}));
  auto open = app_->Current();
  // The stale text marks values that only copying A's column, not evaluating the copy, could
  // produce.
  ASSERT_TRUE(open.Project->Db.Exec(util::Context::Background(), "UPDATE StateTable SET A = 'stale'"));
  auto source = CatNode("A", {"Sales"}).Element.Categorization;

  auto copy = DuplicateCategorization(*app_, Named("A"));
  ASSERT_TRUE(copy) << copy.error().Message();
  auto expected = source;
  expected.Name = "A(2)";
  EXPECT_EQ(*copy, expected);
  const auto nodes = Stored();
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[3].Element.Categorization, expected);
  EXPECT_EQ(nodes[3].TableName, "categorization_A(2)");
  EXPECT_EQ(nodes[3].Index, 3);
  // The copy was evaluated at once: its column holds categories, not the copied texts.
  EXPECT_THAT(StateColumn(*app_, "A(2)"), Not(Contains("stale")));
  EXPECT_THAT(StateColumn(*app_, "A(2)"), Contains("A"));
  EXPECT_THAT(StateColumn(*app_, "A"), Contains("stale"));
}

TEST_F(CategorizationsTest, DuplicatingAnUnknownCategorizationChangesNothing) {
  Open(ModelOf({RootNode(), CatNode("A")}));
  const auto before = Stored();
  // Both the nodes and the table list are snapshotted so the failed call can be shown to change
  // neither.
  const auto tables = DatabaseTables(*app_);
  EXPECT_EQ(DuplicateCategorization(*app_, Named("B")).error().Message(), "node not found (B)");
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(DatabaseTables(*app_), tables);
}

// References to Old are found in any letter case ("old", "OLD"). The EndToEnd formula is given
// main "old" and foreign "Old"; only its main bucket is redirected, and its processing error is
// logged without failing the call.
TEST_F(CategorizationsTest, ReplaceRedirectsEveryReferenceAndRecalculates) {
  auto e2e = MatrixNode("Far", "old", "Old");
  e2e.Element.MatrixFormula.Type = "EndToEnd";
  Open(ModelOf({RootNode(), CatNode("Old", {"Sales"}), CatNode("New", {"Sales"}), CalcNode("Per", "[Sales]", "old"),
                CatNode("Other", {}, {Custom("in old", {Criterion("OLD", "A")})}), MatrixNode("Near", "Old", "old"),
                e2e}));
  const util::Error err = ReplaceCategorizationInModel(*app_, Named("Old"), Named("New"));
  ASSERT_FALSE(err) << err.Message();

  const auto nodes = Stored();
  EXPECT_EQ(nodes[3].Element.CalculatedColumn.Column.Name, "New");
  EXPECT_EQ(nodes[4].Element.Categorization.CustomCategories[0].Criteria[0].Column.Name, "New");
  EXPECT_EQ(nodes[5].Element.MatrixFormula.MainBucketColumn, "New");
  EXPECT_EQ(nodes[5].Element.MatrixFormula.ForeignBucketColumn, "New");
  EXPECT_EQ(nodes[6].Element.MatrixFormula.MainBucketColumn, "New");
  EXPECT_EQ(nodes[6].Element.MatrixFormula.ForeignBucketColumn, "Old");
  EXPECT_THAT(StateColumn(*app_, "New"), Contains("A"));
  EXPECT_THAT(host_.LogText(), HasSubstr("error processing matrix formula (Far) after replacing categorization (Old)"));
}

TEST_F(CategorizationsTest, RecalculateEvaluatesTheNamedCategorizationsAndTheirDependants) {
  Open(ModelOf({RootNode(), CatNode("A", {"Sales"}), CatNode("B", {"Sales"}), CalcNode("Per", "[Sales]", "A")}));
  auto open = app_->Current();
  ASSERT_TRUE(open.Project->Db.Exec(util::Context::Background(), "UPDATE StateTable SET A = 'x', B = 'x', Per = -1"));
  // The unknown name is passed over without an error.
  ASSERT_FALSE(RecalculateCategorizations(*app_, {Named("A"), Named("Missing")}));
  // A is evaluated again and Per, grouped by A, follows it, while B keeps its written values.
  EXPECT_THAT(StateColumn(*app_, "A"), Not(Contains("x")));
  EXPECT_THAT(StateColumn(*app_, "B"), ElementsAre("x", "x", "x"));
  EXPECT_THAT(StateColumn(*app_, "Per"), Not(Contains("-1")));
  EXPECT_FALSE(RecalculateCategorization(*app_, Named("Missing")));
}

// ---- the categorization views' settings ----

TEST_F(CategorizationsTest, SettingsReadersWithoutAProjectAnswerEmpty) {
  // With no project loaded, each reader answers an empty value rather than an error.
  Start();
  EXPECT_EQ(GetActiveCategorizationSetting(*app_).value_or("?"), "");
  auto list = GetCategorizationSettings(*app_);
  ASSERT_TRUE(list);
  EXPECT_THAT(*list, IsEmpty());
  auto overview = GetOverviewSettings(*app_);
  ASSERT_TRUE(overview);
  EXPECT_EQ(*overview, settings::OverviewSettings{});
}

TEST_F(CategorizationsTest, SettingsReadersDecodeTheStoredDocuments) {
  Open(ModelOf({RootNode()}));
  EXPECT_EQ(GetActiveCategorizationSetting(*app_).value_or("?"), "");
  ASSERT_FALSE(UpdateSetting(*app_, "OverViewSettings", settings::OverviewSettings{"Sales", "AVG", true, false, true}));
  auto overview = GetOverviewSettings(*app_);
  ASSERT_TRUE(overview);
  EXPECT_EQ(*overview, (settings::OverviewSettings{"Sales", "AVG", true, false, true}));

  // Writing through the project stores the text unencoded, so the reader meets a document it
  // cannot parse.
  ASSERT_FALSE(app_->Current().Project->UpdateSetting("OverViewSettings", "<not xml"));
  EXPECT_FALSE(GetOverviewSettings(*app_));
  EXPECT_THAT(host_.LogText(), HasSubstr("error parsing overview settings in GetOverviewSettings"));
}

}  // namespace
}  // namespace apptest
