/*
 * Tests removeColumns, which drops data columns together with every model node, result table and
 * setting built on them. The fixture opens a project and stores a marker value in the cache, so
 * each test can check that removal cleared the cache. Helpers read back the stored nodes and the
 * names in the shown-columns setting. ShowColumns clears the recorded host events, so the event
 * checks see only what the removal emitted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cache/cache.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/support/model_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;

class ColumnRemovalTest : public AppTest {
 protected:
  // The cache is cleared first so entries left by earlier tests cannot survive. The marker is
  // stored after the project opens, so only a later clear can remove it.
  void Open(legacy::XmlModel model) {
    cache::ClearAllCache();
    ProjectSpec spec;
    spec.model = std::move(model);
    OpenProject(spec);
    cache_key_ = cache::GenerateCacheKey("column-removal-test");
    cache::StoreInCache<std::string>(cache_key_, "v");
  }

  // On a failed extraction the failure is recorded and an empty list is returned, letting the test
  // continue.
  std::vector<legacy::XmlNode> Stored() {
    auto m = app_->Current().Project->ExtractModel();
    EXPECT_TRUE(m) << m.error().Message();
    return m ? m->Nodes : std::vector<legacy::XmlNode>{};
  }

  std::vector<std::string> Shown() {
    std::vector<std::string> out;
    auto list = GetShownColumnsSettings(*app_);
    EXPECT_TRUE(list) << list.error().Message();
    if (list) {
      for (const auto& s : *list) out.push_back(s.Name);
    }
    return out;
  }

  void ShowColumns(const std::vector<std::string>& names) {
    std::vector<settings::ShownColumnSetting> list;
    for (const auto& n : names) list.push_back({n, "Number"});
    ASSERT_FALSE(UpdateSetting(*app_, "ShownColumnsSetting", list));
    // Events from storing the setting are dropped here.
    host_.ClearEvents();
  }

  bool CacheCleared() { return cache::GetFromCache<std::string>(cache_key_) == nullptr; }

  std::string cache_key_;
};

// Removing Sales takes Net, which uses it, then Net2, which uses Net, and M, which is built on
// Net2. Class stays because its dimension is on Kept, but it loses the custom category on Net2.
// Shown columns drop every removed name, and exactly one event is sent.
TEST_F(ColumnRemovalTest, DependantsGoWithTheColumnFromModelTablesAndSettings) {
  Open(ModelOf({
      RootNode(),
      CalcNode("Net", "[Sales] * 2"),
      CalcNode("Net2", "[Net] + 1"),
      CalcNode("Kept", "[Group]"),
      CatNode("Class", {"Kept"}, {Custom("big net", {Criterion("Net2")}), Custom("group", {Criterion("Group")})}),
      MatrixNode("M", "Net2"),
  }));
  ShowColumns({"Sales", "Net", "Group", "Net2", "M", "Kept"});
  util::Error err = removeColumns(*app_, {"Sales"});
  ASSERT_FALSE(err) << err.Message();

  const auto nodes = Stored();
  EXPECT_THAT(NodeNames(nodes), ElementsAre("Root", "Kept", "Class"));
  EXPECT_THAT(NodeIndexes(nodes), ElementsAre(0, 1, 2));
  ASSERT_EQ(nodes[2].Element.Categorization.CustomCategories.size(), 1u);
  EXPECT_EQ(nodes[2].Element.Categorization.CustomCategories[0].Name, "group");
  EXPECT_THAT(Shown(), ElementsAre("Group", "Kept"));
  auto tables = DatabaseTables(*app_);
  for (const char* gone : {"calculated_Net", "calculated_Net2", "matrixformula_M"}) {
    EXPECT_THAT(tables, testing::Not(testing::Contains(gone)));
  }
  EXPECT_THAT(tables, testing::Contains("calculated_Kept"));
  EXPECT_TRUE(CacheCleared());
  EXPECT_EQ(host_.ForegroundEventNames(), std::vector<std::string>{"datasource_updated"});
}

TEST_F(ColumnRemovalTest, AnUnusedColumnStillLeavesTheFilterAndTheSettings) {
  Open(ModelOf({RootNode({Criterion("Group")}), CalcNode("Net", "[Sales]")}));
  ShowColumns({"Group", "Sales"});
  // The lower-case name still matches Group, and the root filter loses its criterion even though
  // no node depends on it.
  ASSERT_FALSE(removeColumns(*app_, {"group"}));
  const auto nodes = Stored();
  EXPECT_THAT(NodeNames(nodes), ElementsAre("Root", "Net"));
  EXPECT_TRUE(nodes[0].Element.Criteria.empty());
  EXPECT_EQ(nodes[0].TableName, "RawData");
  EXPECT_THAT(Shown(), ElementsAre("Sales"));
  EXPECT_TRUE(CacheCleared());
  EXPECT_EQ(host_.ForegroundEventNames(), std::vector<std::string>{"datasource_updated"});
}

TEST_F(ColumnRemovalTest, AnEmptyListRewritesTheModelUnchanged) {
  const auto model = ModelOf({RootNode({Criterion("Group")}), CalcNode("Net", "[Sales]")});
  Open(model);
  host_.ClearEvents();
  ASSERT_FALSE(removeColumns(*app_, {}));
  EXPECT_EQ(Stored(), model.Nodes);
  EXPECT_TRUE(CacheCleared());
  // Storing the model marks the project unsaved.
  EXPECT_EQ(host_.ForegroundEventNames(), (std::vector<std::string>{"unsaved_changes_update", "datasource_updated"}));
}

TEST_F(ColumnRemovalTest, ASettingsFailureKeepsEarlierChangesAndSkipsTheModel) {
  const auto model = ModelOf({RootNode(), CalcNode("Net", "[Sales]")});
  Open(model);
  // The active categorization is cleared before the broken shown-columns document fails to parse.
  // That earlier change stays, while the model and events are left untouched.
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveCategorizationSetting", std::string("Sales")));
  ASSERT_FALSE(app_->Current().Project->UpdateSetting("ShownColumnsSetting", "<DataTable><broken"));
  host_.ClearEvents();

  util::Error err = removeColumns(*app_, {"Sales"});
  ASSERT_TRUE(err);
  EXPECT_EQ(StoredSetting("ActiveCategorizationSetting"), "");
  EXPECT_EQ(Stored(), model.Nodes);
  EXPECT_TRUE(host_.ForegroundEventNames().empty());
}

// A dropped column leaves the categorizations whose dimensions used it without dimensions,
// noting the column for their views; the KPI tiles and the cross table keep naming it.
TEST_F(ColumnRemovalTest, ViewsKeepTheColumnAndCategorizationsNoteTheLostDimension) {
  // ABC has one dimension on the removed column and ends with no dimensions at all. Other has none
  // on it and keeps its one.
  Open(ModelOf({RootNode(), CatNode("ABC", {"Group", "sales"}), CatNode("Other", {"Group"})}));
  std::vector<settings::KpiViewSettings> tiles(1);
  tiles[0].ID = "t1";
  tiles[0].ColumnName = "Sales";
  ASSERT_FALSE(UpdateSetting(*app_, settings::kKpiViewSettingsKey, tiles));
  settings::CrossTableSettings cross;
  cross.Vertical = "Sales";
  cross.Horizontal = "Group";
  ASSERT_FALSE(UpdateSetting(*app_, settings::kCrossTableSettingsKey, cross));

  ASSERT_FALSE(removeColumns(*app_, {"Sales"}));
  const auto nodes = Stored();
  ASSERT_THAT(NodeNames(nodes), ElementsAre("Root", "ABC", "Other"));
  EXPECT_TRUE(nodes[1].Element.Categorization.Dimensions.empty());
  EXPECT_EQ(nodes[2].Element.Categorization.Dimensions.size(), 1u);
  EXPECT_EQ(*GetKpiViewSettings(*app_), tiles);
  EXPECT_EQ(*GetCrossTableSettings(*app_), cross);
  // The note keeps the column name as spelled in the dimension ("sales").
  const app::MissingDimensionColumns noted = {{"ABC", {"sales"}}};
  EXPECT_EQ(*GetMissingDimensionColumns(*app_), noted);

  // The note follows the categorization's name, stays through a change that leaves it
  // without dimensions and goes once it has dimensions again.
  ASSERT_FALSE(renameColumnInSettings(*app_, "abc", "Classes"));
  const app::MissingDimensionColumns renamed = {{"Classes", {"sales"}}};
  EXPECT_EQ(*GetMissingDimensionColumns(*app_), renamed);
  ASSERT_FALSE(renameColumnInModel(*app_, "ABC", "Classes"));
  auto classes = nodes[1].Element.Categorization;
  classes.Name = "Classes";
  ASSERT_TRUE(UpdateCategorization(*app_, classes));
  EXPECT_EQ(*GetMissingDimensionColumns(*app_), renamed);
  classes.Dimensions = nodes[2].Element.Categorization.Dimensions;
  ASSERT_TRUE(UpdateCategorization(*app_, classes));
  EXPECT_TRUE(GetMissingDimensionColumns(*app_)->empty());
  EXPECT_EQ(StoredSetting("MissingDimensionColumns"), "");
}

// Names that are no column of the data, and repeats, are left out before any look-up.
TEST_F(ColumnRemovalTest, NamesThatAreNoColumnAreSkipped) {
  struct Case {
    int unknown;
    std::string column;  // given twice, in two letter cases
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {{1, "sales", {"Root", "Kept"}}, {16000, "group", {"Root"}}};
  Open(ModelOf({RootNode(), CalcNode("Net", "[Sales]"), CalcNode("Kept", "[Group]")}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unknown);
    std::vector<std::string> names;
    for (int i = 0; i < c.unknown; ++i) names.push_back("Nope " + std::to_string(i));
    names.push_back(c.column);
    names.push_back(c.column);
    // The repeat differs only in its first letter's case and still counts as a repeat.
    names.back()[0] = static_cast<char>(std::toupper(names.back()[0]));
    ASSERT_FALSE(removeColumns(*app_, names));
    EXPECT_EQ(NodeNames(Stored()), c.left);
    EXPECT_THAT(host_.LogText(), testing::HasSubstr("skipping " + std::to_string(c.unknown + 1) +
                                                    " names that are no column or repeat in removeColumns"));
  }
}

TEST_F(ColumnRemovalTest, WithoutAProject) {
  Start();
  // The error is returned before any name is examined.
  EXPECT_EQ(removeColumns(*app_, {"Sales"}).Message(), "project not loaded");
}

}  // namespace
}  // namespace apptest
