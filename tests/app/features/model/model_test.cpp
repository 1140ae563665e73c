/*
 * Tests the model operations on an open project. MoveNode reorders nodes, renumbers them, stores
 * the model and clears the categorization cache. UpdateModel stores a model, regenerates the state
 * table's columns and sends events. The third argument of UpdateModel decides whether the caches
 * are cleared. Name lookups read the stored node indexes. getRootNode finds the first Root node
 * wherever it stands. UpdateDataSourceTable rebuilds the state table from whatever model is
 * stored. Every operation fails with "project not loaded" when no project is open.
 */
#include "app/features/model/model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cache/cache.hpp"
#include "app/features/views/views.hpp"
#include "app/support/model_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The ModelTest fixture adds three things: opening a project from a model, reading back the stored
// model, and counting events by name.
class ModelTest : public AppTest {
 protected:
  void Open(legacy::XmlModel model, std::vector<legacy::ImportColumn> columns = {}) {
    ProjectSpec spec;
    spec.model = std::move(model);
    // The project spec's default columns are kept unless the caller passes some.
    if (!columns.empty()) spec.columns = std::move(columns);
    OpenProject(spec);
    // Events from opening the project are cleared, so each test sees only the events it causes
    // itself.
    host_.ClearEvents();
  }

  legacy::XmlModel Stored() {
    auto m = app_->Current().Project->ExtractModel();
    EXPECT_TRUE(m) << m.error().Message();
    // A failed extraction has already been recorded as a test failure. The empty model returned
    // then lets the caller go on.
    return m ? *m : legacy::XmlModel{};
  }

  // This counts over all events, not only foreground ones, so a second datasource_updated anywhere
  // would show up.
  int Count(std::string_view event) {
    int n = 0;
    for (const auto& name : host_.EventNames()) n += name == event;
    return n;
  }
};

// The cases are traced on the order Root, A, B, C. Moving 3 to 1 lifts C into A's place, giving
// Root, C, A, B. Moving 1 to 3 sends A to the end. Moves out of range still succeed, renumber,
// store and emit, but keep the order.
TEST_F(ModelTest, MoveNodeReordersRenumbersAndStores) {
  struct Case {
    std::int64_t from, to;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {3, 1, {"Root", "C", "A", "B"}},  {1, 3, {"Root", "B", "C", "A"}},
      {2, 2, {"Root", "A", "B", "C"}},  {5, 0, {"Root", "A", "B", "C"}},  // out of range: order kept
      {1, -1, {"Root", "A", "B", "C"}},                                   // out of range: order kept
  };
  auto model = ModelOf({RootNode(), CalcNode("A", "[Sales]"), CatNode("B", {"Sales"}), CalcNode("C", "[Sales] + 1")});
  // Indexes that do not match the positions: every move renumbers them.
  model.Nodes[1].Index = 7;
  model.Nodes[2].Index = 7;
  model.Nodes[3].Index = 9;
  Open(model);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    // Each case first restores the original model, with its mismatched indexes. Clearing events
    // afterwards means only MoveNode's own events are counted.
    ASSERT_FALSE(UpdateModel(*app_, model, false));
    host_.ClearEvents();
    util::Error err = MoveNode(*app_, c.from, c.to);
    ASSERT_FALSE(err) << err.Message();
    const auto stored = Stored();
    EXPECT_EQ(NodeNames(stored.Nodes), c.order);
    EXPECT_THAT(NodeIndexes(stored.Nodes), ElementsAre(0, 1, 2, 3));
    EXPECT_EQ(Count("datasource_updated"), 1);
  }
}

TEST_F(ModelTest, MoveNodeDropsOnlyTheCachedCategorizationList) {
  Open(ModelOf({RootNode(), CatNode("First", {"Sales"}), CatNode("Second", {"Sales"})}));
  auto before = GetCategorizations(*app_);
  ASSERT_TRUE(before);
  const std::string categorizations = cache::GenerateCacheKey("GetCategorizations");
  const std::string page = cache::GenerateCacheKey("GetData", "model-test-page");
  cache::StoreInCache<std::string>(page, "a page");
  ASSERT_NE(cache::GetFromCache<std::vector<legacy::XmlElementTypeCategorization>>(categorizations), nullptr);

  ASSERT_FALSE(MoveNode(*app_, 2, 1));
  EXPECT_EQ(cache::GetFromCache<std::vector<legacy::XmlElementTypeCategorization>>(categorizations), nullptr);
  ASSERT_NE(cache::GetFromCache<std::string>(page), nullptr);
  EXPECT_EQ(*cache::GetFromCache<std::string>(page), "a page");
  auto after = GetCategorizations(*app_);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ((*after)[0].Name, "Second");
}

// With false, the model is stored, the Net column appears in the state table and both caches keep
// their entries. With true, both caches are emptied and the column goes with the model that no
// longer has it.
TEST_F(ModelTest, UpdateModelStoresRegeneratesTablesAndEmits) {
  Open(ModelOf({RootNode()}));
  const std::string key = cache::GenerateCacheKey("model-test", "kept");
  cache::StoreInCache<std::string>(key, "v");
  cache::StoreInCalcCache(key, 1.5);

  auto model = ModelOf({RootNode(), CalcNode("Net", "[Sales] * 2")});
  ASSERT_FALSE(UpdateModel(*app_, model, false));
  EXPECT_EQ(Stored(), model);
  auto columns = app_->Current().Project->GetAllColumns(legacy::kStateTable);
  ASSERT_TRUE(columns);
  EXPECT_THAT(*columns, testing::Contains("Net"));
  // Storing the model marks the project unsaved.
  EXPECT_EQ(host_.ForegroundEventNames(), (std::vector<std::string>{"unsaved_changes_update", "datasource_updated"}));
  EXPECT_NE(cache::GetFromCache<std::string>(key), nullptr);
  EXPECT_TRUE(cache::GetFromCalcCache(key).has_value());

  ASSERT_FALSE(UpdateModel(*app_, ModelOf({RootNode()}), true));
  EXPECT_EQ(cache::GetFromCache<std::string>(key), nullptr);
  EXPECT_FALSE(cache::GetFromCalcCache(key).has_value());
  columns = app_->Current().Project->GetAllColumns(legacy::kStateTable);
  ASSERT_TRUE(columns);
  EXPECT_THAT(*columns, testing::Not(testing::Contains("Net")));
}

// With settings_Project dropped, storing fails. The failure is logged and no datasource_updated is
// sent.
TEST_F(ModelTest, FailedStoreKeepsTheModelAndEmitsNothing) {
  Open(ModelOf({RootNode()}));
  auto open = app_->Current();
  ASSERT_TRUE(open.Project->Db.Exec(util::Context::Background(), "DROP TABLE settings_Project"));
  util::Error err = UpdateModel(*app_, ModelOf({RootNode(), CalcNode("Net", "[Sales]")}), false);
  ASSERT_TRUE(err);
  EXPECT_THAT(host_.LogText(), HasSubstr("error updating model in UpdateModel: "));
  EXPECT_EQ(Count("datasource_updated"), 0);
}

// Even without a project, UpdateModel with true empties both caches before it reports the error.
TEST_F(ModelTest, WithoutAProject) {
  Start();
  const std::string key = cache::GenerateCacheKey("model-test", "no project");
  cache::StoreInCache<std::string>(key, "v");
  cache::StoreInCalcCache(key, 2);
  // The caches are emptied before the project is looked at.
  EXPECT_EQ(UpdateModel(*app_, ModelOf({RootNode()}), true).Message(), "project not loaded");
  EXPECT_EQ(cache::GetFromCache<std::string>(key), nullptr);
  EXPECT_FALSE(cache::GetFromCalcCache(key).has_value());

  EXPECT_EQ(GetModel(*app_).error().Message(), "project not loaded");
  EXPECT_EQ(MoveNode(*app_, 0, 1).Message(), "project not loaded");
  EXPECT_EQ(UpdateModelNodes(*app_, {}, false).Message(), "project not loaded");
  EXPECT_EQ(GetNodeNameToIndexMap(*app_).error().Message(), "project not loaded");
  EXPECT_EQ(UpdateDataSourceTable(*app_).Message(), "project not loaded");
  EXPECT_THAT(host_.LogText(), HasSubstr("project not loaded in UpdateDataSourceTable"));
  EXPECT_THAT(host_.LogText(), HasSubstr("error getting model in GetModelNodes: project not loaded"));
}

// The stored indexes deliberately differ from the positions, to show that lookups return Index and
// not position.
TEST_F(ModelTest, LookupsByNameUseTheStoredIndex) {
  auto model = ModelOf({RootNode(), CatNode("Sales", {"Amount"}), MatrixNode("Matrix", "Amount"),
                        CalcNode("Net", "[Amount]"), CatNode("Net", {"Amount"})});
  model.Nodes[1].Index = 11;
  model.Nodes[3].Index = 13;
  model.Nodes[4].Index = 14;
  // The project is opened with an Amount column, which every node here refers to. The full model
  // is then stored through UpdateModel.
  Open(ModelOf({RootNode()}), {{"ItemID", "ID"}, {"Amount", "Number"}});
  ASSERT_FALSE(UpdateModel(*app_, model, false));

  auto index = GetNodeIndex(*app_, "sales");
  ASSERT_TRUE(index) << index.error().Message();
  EXPECT_EQ(*index, 11);
  // "NET" matches the calculated column Net, index 13, before the categorization Net, index 14.
  EXPECT_EQ(*GetNodeIndex(*app_, "NET"), 13);  // the first of the two
  EXPECT_EQ(GetNodeIndex(*app_, "matrix").error().Message(), "node not found (matrix)");

  auto map = GetNodeNameToIndexMap(*app_);
  ASSERT_TRUE(map);
  // A later node of the same name wins; root and matrix formulas are absent.
  EXPECT_EQ(*map, (std::map<std::string, std::int64_t>{{"Net", 14}, {"Sales", 11}}));
}

// The root placed second has a criterion, so its table is FilteredData. That shows the first Root
// found, not the last one, is returned.
TEST_F(ModelTest, RootNodeIsTheFirstRootWhereverItStands) {
  auto second = RootNode({Criterion("Group")});
  Open(ModelOf({CalcNode("Net", "[Sales]"), second, RootNode()}));
  auto root = getRootNode(*app_);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Index, 1);
  EXPECT_EQ(root->TableName, "FilteredData");

  ASSERT_FALSE(UpdateModel(*app_, ModelOf({CalcNode("Net", "[Sales]")}), false));
  EXPECT_EQ(getRootNode(*app_).error().Message(), "failed to find root node");
}

// InsertModel stores the model without regenerating anything. UpdateDataSourceTable then adds the
// Class column, and unlike UpdateModel it sends no datasource_updated.
TEST_F(ModelTest, UpdateDataSourceTableFollowsTheStoredModel) {
  Open(ModelOf({RootNode()}));
  // Store a model without regenerating, as an older project might hold it.
  ASSERT_FALSE(app_->Current().Project->InsertModel(ModelOf({RootNode(), CatNode("Class", {"Sales"})})));
  ASSERT_FALSE(UpdateDataSourceTable(*app_));
  auto columns = app_->Current().Project->GetAllColumns(legacy::kStateTable);
  ASSERT_TRUE(columns);
  EXPECT_THAT(*columns, testing::Contains("Class"));
  EXPECT_EQ(Count("datasource_updated"), 0);
}

}  // namespace
}  // namespace apptest
