/*
 * Tests how a combined categorization is built from a base categorization and its
 * pre-categorization setups, first through the pure builder functions and then through create and
 * update on a small open project. Each pre-categorization copies the base's dimensions and puts
 * its exclusion categories in front. The master drops the dimensions and lists one category per
 * ABC name, followed by the base's own custom categories rewritten to read the pre-categorization
 * columns. The fixture tests write three items into both RawData and StateTable and read evaluated
 * columns back from StateTable by item ID.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cache/cache.hpp"
#include "app/features/model/model.hpp"
#include "app/support/model_fixture.hpp"
#include "legacy/model_json.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Builds a percentage dimension on a Number column: the naming scheme variant gives the letters
// and the limits give the classes, so _ABC with {80, 15, 5} yields A, B and C.
legacy::XmlCategorizationDimension Dim(std::string column, std::string scheme, std::vector<double> limits) {
  legacy::XmlCategorizationDimension d;
  d.Column = {std::move(column), "Number"};
  d.LimitType = "Percentage";
  d.Limits = std::move(limits);
  d.NamingSchemeVariant = std::move(scheme);
  return d;
}

// A custom category with a single criterion on the Group column for the given group, so it catches
// that group's items.
legacy::XmlCustomCategory Exclude(std::string name, std::string group) {
  return Custom(std::move(name), {Criterion("Group", std::move(group))});
}

// The original name ties a setup to a stored pre-categorization on update, as
// UpdateRenamesReplacesAndDeletes uses it; excludes and original name default to empty.
app::PreCategorizationSetup PreSetup(std::string name, std::vector<legacy::XmlCustomCategory> excludes = {},
                                     std::string original = "") {
  return {std::move(name), std::move(excludes), std::move(original)};
}

// Keeps list order, so ElementsAre checks order as well as content.
std::vector<std::string> Names(const std::vector<legacy::XmlCustomCategory>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.Name);
  return out;
}

// Each exclusion takes the first free cell and is then put in front, so E1, placed first at (0,
// 2), ends behind E2 at (1, 2).
TEST(CombinedBuildersTest, ExclusionCategoriesGoInFrontOnFreeCells) {
  app::CreateCombinedCategorizationData data;
  data.BaseCategorization.Name = "Master";
  data.BaseCategorization.Dimensions = {Dim("Sales", "_ABC", {80, 15, 5})};
  data.BaseCategorization.GroupColumn = "Group";
  data.PreCategorizationSetups = {PreSetup("P1", {Exclude("E1", "g1"), Exclude("E2", "g2")})};
  auto pre = app::buildPreCategorizations(data);
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_EQ(pre[0].Name, "P1");
  // The pre-categorization does not take over the base's group column.
  EXPECT_EQ(pre[0].GroupColumn, "");
  EXPECT_EQ(pre[0].Dimensions, data.BaseCategorization.Dimensions);
  const auto& cats = pre[0].CustomCategories;
  EXPECT_THAT(Names(cats), ElementsAre("E2", "E1"));
  EXPECT_EQ(cats[1].Position, (legacy::XmlPosition{0, 2}));
  EXPECT_EQ(cats[0].Position, (legacy::XmlPosition{1, 2}));
  EXPECT_TRUE(cats[0].IsExcludeCategory && cats[1].IsExcludeCategory);

  // The base's own custom categories follow and take cells first.
  data.BaseCategorization.CustomCategories = {Custom("Own", {})};
  // Own now holds (0, 2), so the exclusions shift one cell right: E1 to (1, 2) and E2 to (2, 2).
  data.BaseCategorization.CustomCategories[0].Position = {0, 2};
  pre = app::buildPreCategorizations(data);
  EXPECT_THAT(Names(pre[0].CustomCategories), ElementsAre("E2", "E1", "Own"));
  EXPECT_EQ(pre[0].CustomCategories[1].Position, (legacy::XmlPosition{1, 2}));
  EXPECT_EQ(pre[0].CustomCategories[0].Position, (legacy::XmlPosition{2, 2}));
}

TEST(CombinedBuildersTest, FirstFreeCellEndsBelowTheGrid) {
  legacy::XmlElementTypeCategorization c;
  // Fills x 0, 1 and 2 on every row from 1 to 99, leaving no free cell before row 100.
  for (std::int64_t y = 1; y < 100; ++y) {
    for (std::int64_t x = 0; x < 3; ++x) {
      legacy::XmlCustomCategory cat;
      cat.Position = {x, y};
      c.CustomCategories.push_back(cat);
    }
  }
  EXPECT_EQ(app::getFirstAvailablePos(c), (legacy::XmlPosition{0, 100}));
  c.CustomCategories.erase(c.CustomCategories.begin() + 100);  // (1, 34)
  // Category 100 sat at y = 1 + 100 / 3 = 34 and x = 100 % 3 = 1, so freeing it makes that cell
  // the first free one.
  EXPECT_EQ(app::getFirstAvailablePos(c), (legacy::XmlPosition{1, 34}));
}

TEST(CombinedBuildersTest, MasterTakesTheAbcNamesThenTheCustomCategories) {
  app::CreateCombinedCategorizationData data;
  data.BaseCategorization.Name = "Master";
  // Three and two limits give a 3 by 2 grid of names.
  data.BaseCategorization.Dimensions = {Dim("Sales", "_ABC", {80, 15, 5}), Dim("Cost", "_XYZ", {50, 50})};
  auto own = Custom("Own", {Criterion("Group", "g9")});
  own.Position = {2, 5};
  own.Color = {1, 2, 3};
  // Own has its own criterion, look and exclusion flag; the master keeps only its position and
  // color.
  own.IsExcludeCategory = true;
  data.BaseCategorization.CustomCategories = {own};
  // "Other" matches no ABC name.
  data.ColorMap = {{"AY", {9, 8, 7}}, {"Other", {1, 1, 1}}};
  data.PreCategorizationSetups = {PreSetup("P1"), PreSetup("P2"), PreSetup("P3")};

  // The second dimension's letter runs fastest: A with Y, then with Z, then B.
  EXPECT_THAT(app::getAbcCategoryNames(data.BaseCategorization), ElementsAre("AY", "AZ", "BY", "BZ", "CY", "CZ"));
  auto master = app::buildMasterCategorization(data, app::buildPreCategorizations(data));
  EXPECT_EQ(master.Name, "Master");
  EXPECT_THAT(master.Dimensions, IsEmpty());
  EXPECT_THAT(Names(master.CustomCategories), ElementsAre("AY", "AZ", "BY", "BZ", "CY", "CZ", "Own"));
  EXPECT_EQ(master.CustomCategories[0].Color, (legacy::XmlColor{9, 8, 7}));
  // AZ has no color map entry, so it keeps the default color.
  EXPECT_EQ(master.CustomCategories[1].Color, (legacy::XmlColor{}));
  // Index 4 in a grid two wide gives x = 4 % 2 = 0 and y = 4 / 2 = 2.
  EXPECT_EQ(master.CustomCategories[4].Position, (legacy::XmlPosition{0, 2}));  // grid two wide
  const auto& mine = master.CustomCategories[6];
  EXPECT_EQ(mine.Position, own.Position);
  EXPECT_EQ(mine.Color, own.Color);
  // The master's copy is not an exclusion, even though the base marked it as one.
  EXPECT_FALSE(mine.IsExcludeCategory);
  ASSERT_EQ(mine.Criteria.size(), 3u);  // its own criteria are not taken
  // One criterion per pre-categorization in setup order, each asking whether that
  // pre-categorization's column gave the item the category's name; the first is joined with AND
  // and the rest with OR.
  std::vector<std::string> ops;
  for (const auto& c : mine.Criteria) {
    ops.push_back(c.LogicOperator);
    EXPECT_EQ(c.Column.ColumnType, "NewABC");
    EXPECT_EQ(c.CompareType, "Equal");
    EXPECT_THAT(c.Target, ElementsAre("Own"));
  }
  EXPECT_THAT(ops, ElementsAre("AND", "OR", "OR"));
  EXPECT_EQ(mine.Criteria[2].Column.Name, "P3");

  // One color setting per color map entry, placed at its name's grid cell.
  auto colors = app::buildAbcColorSettings(data);
  ASSERT_EQ(colors.size(), 2u);
  for (const auto& c : colors) {
    // The two entries are told apart by color, not by order.
    if (c.Color == legacy::XmlColor{9, 8, 7}) {
      EXPECT_EQ(std::make_pair(c.X, c.Y), std::make_pair(std::int64_t{0}, std::int64_t{0}));
    } else {
      EXPECT_EQ(c.Color, (legacy::XmlColor{1, 1, 1}));  // not an ABC name: (0, 0)
      EXPECT_EQ(std::make_pair(c.X, c.Y), std::make_pair(std::int64_t{0}, std::int64_t{0}));
    }
  }
  data.ColorMap = {{"CZ", {5, 5, 5}}};
  colors = app::buildAbcColorSettings(data);
  ASSERT_EQ(colors.size(), 1u);
  // CZ is index 5 in the two-wide grid: x = 5 % 2 = 1 and y = 5 / 2 = 2.
  EXPECT_EQ(std::make_pair(colors[0].X, colors[0].Y), std::make_pair(std::int64_t{1}, std::int64_t{2}));
}

TEST(CombinedBuildersTest, RequestReadsThePagesJson) {
  // Top-level and setup keys are snake case, while the categorization keys inside are Pascal case;
  // a null Dimensions is accepted.
  auto j = nlohmann::ordered_json::parse(R"({
    "base_categorization": {"Name": "M", "Dimensions": null, "CustomCategories": [], "GroupColumn": ""},
    "color_map": {"A": {"Red": 255, "Green": 0, "Blue": 1}},
    "pre_categorization_setups": [{"name": "M - 1", "exclude_categories": [{"Name": "E", "Color": {"Red": 1,
      "Green": 2, "Blue": 3}, "Criteria": [], "Position": {"X": 0, "Y": 0}, "IsExcludeCategory": false}],
      "original_name": "old"}]})");
  auto data = j.get<app::CreateCombinedCategorizationData>();
  EXPECT_EQ(data.BaseCategorization.Name, "M");
  // Red 255 and Blue 1 in the JSON come out as {1, 0, 255} in XmlColor's brace order.
  EXPECT_EQ(data.ColorMap.at("A"), (legacy::XmlColor{1, 0, 255}));
  ASSERT_EQ(data.PreCategorizationSetups.size(), 1u);
  EXPECT_EQ(data.PreCategorizationSetups[0].Name, "M - 1");
  EXPECT_EQ(data.PreCategorizationSetups[0].OriginalName, "old");
  EXPECT_THAT(Names(data.PreCategorizationSetups[0].ExcludeCategories), ElementsAre("E"));
  // Writing the request to JSON and reading it back gives an equal request.
  EXPECT_EQ(nlohmann::ordered_json(data).get<app::CreateCombinedCategorizationData>(), data);
}

// Opens a project with ItemID, Group and Sales columns and no rows, then inserts the same three
// items into RawData and StateTable.
class CombinedCategorizationTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"}, {"Group", "Text"}, {"Sales", "Number"}};
    spec.rows = 0;
    spec.model = ModelOf({RootNode()});
    OpenProject(spec);
    auto open = app_->Current();
    // Sales 70, 20, 10: by Sales alone items 1, 2, 3 are A, B, C.
    const std::vector<std::tuple<std::string, std::string, double>> items = {
        {"1", "g1", 70}, {"2", "g2", 20}, {"3", "g3", 10}};
    for (const auto& [id, group, sales] : items) {
      for (const char* table : {"RawData", "StateTable"}) {
        auto r = open.Project->Db.Exec(open.projectCtx,
                                       util::Format("INSERT INTO %s (ItemID, `Group`, Sales) VALUES (?, ?, ?)", table),
                                       {id, group, sales});
        ASSERT_TRUE(r) << r.error().Message();
      }
    }
    // The caches are emptied once the rows are in, and again in TearDown.
    cache::ClearAllCache();
  }
  void TearDown() override {
    cache::ClearAllCache();
    AppTest::TearDown();
  }

  // Sales shares 70, 20 and 10 against limits 70, 20 and 10; each setup takes one item out before
  // the rest are classed.
  app::CreateCombinedCategorizationData Request() {
    app::CreateCombinedCategorizationData data;
    data.BaseCategorization.Name = "Master";
    data.BaseCategorization.Dimensions = {Dim("Sales", "_ABC", {70, 20, 10})};
    // Only A gets a color, so one ABC color setting is stored.
    data.ColorMap = {{"A", {0, 0, 255}}};
    // P1 sets item 1 aside; P2 sets item 3 aside.
    data.PreCategorizationSetups = {PreSetup("P1", {Exclude("Out1", "g1")}), PreSetup("P2", {Exclude("Out3", "g3")})};
    return data;
  }

  // Maps each ItemID to the column's text in StateTable. A failed query yields a single "error"
  // entry, so a later at() on an item ID throws std::out_of_range.
  std::map<std::string, std::string> Column(const std::string& column) {
    std::map<std::string, std::string> out;
    auto open = app_->Current();
    auto rows = open.Project->Db.Query(open.projectCtx, util::Format("SELECT ItemID, `%s` FROM StateTable", column));
    if (!rows) return {{"error", rows.error().Message()}};
    while (rows->Next()) out[rows->Text(0)] = rows->Text(1);
    return out;
  }
};

TEST_F(CombinedCategorizationTest, CreateBuildsRecordsAndEvaluatesTheGroup) {
  auto master = CreateCombinedCategorization(*app_, Request());
  ASSERT_TRUE(master) << master.error().Message();
  EXPECT_EQ(master->Name, "Master");
  auto model = GetModel(*app_);
  ASSERT_TRUE(model);
  // Pre-categorization nodes come before the master, in setup order.
  EXPECT_THAT(NodeNames(model->Nodes), ElementsAre("Root", "P1", "P2", "Master"));

  // The lowercase name still finds the master stored as "Master".
  auto names = GetPreCategorizationNames(*app_, "master");
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_THAT(*names, ElementsAre("P1", "P2"));
  auto stored = GetCategorizationSettings(*app_);
  ASSERT_TRUE(stored);
  // Two settings entries are stored; the first names the master and holds the request's one ABC
  // color.
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[0].MasterCategorization, "Master");
  ASSERT_EQ((*stored)[0].ABCColors.size(), 1u);
  EXPECT_EQ((*stored)[0].ABCColors[0].Color, (legacy::XmlColor{0, 0, 255}));

  // Every item takes the best category any pre-categorization gave it.
  auto p1 = Column("P1");
  auto p2 = Column("P2");
  auto m = Column("Master");
  // An exclusion category takes the place of the ABC class for the item it catches.
  EXPECT_EQ(p1.at("1"), "Out1");
  EXPECT_EQ(p2.at("3"), "Out3");
  EXPECT_EQ(p1.at("2"), "A");  // 20 of the 30 left
  // Categories are tried from worst to best and each hit overwrites best, so best ends as the
  // highest class either pre-categorization gave; an item with no class in either keeps the empty
  // string.
  for (const std::string id : {"1", "2", "3"}) {
    std::string best;
    for (const char* category : {"C", "B", "A"}) {
      if (p1.at(id) == category || p2.at(id) == category) best = category;
    }
    EXPECT_EQ(m.at(id), best) << id << ": " << p1.at(id) << " " << p2.at(id);
  }
}

TEST_F(CombinedCategorizationTest, UpdateRenamesReplacesAndDeletes) {
  auto data = Request();
  // P3 has no exclusions and no original name.
  data.PreCategorizationSetups.push_back(PreSetup("P3"));
  ASSERT_TRUE(CreateCombinedCategorization(*app_, data));

  // Unchanged: every pre-categorization replaced in place, none deleted.
  auto same = UpdateCombinedCategorization(*app_, data, "Master");
  ASSERT_TRUE(same) << same.error().Message();
  auto model = GetModel(*app_);
  ASSERT_TRUE(model);
  EXPECT_THAT(NodeNames(model->Nodes), ElementsAre("Root", "P1", "P2", "P3", "Master"));

  // Master renamed, P1 renamed to Q1, P3 dropped.
  auto changed = Request();
  changed.BaseCategorization.Name = "Best";
  // OriginalName ties Q1 to the stored P1, so Q1 takes P1's place in the model; P3 is in no setup
  // and is deleted.
  changed.PreCategorizationSetups[0] = PreSetup("Q1", {Exclude("Out1", "g1")}, "P1");
  changed.PreCategorizationSetups[1].OriginalName = "P2";
  auto master = UpdateCombinedCategorization(*app_, changed, "Master");
  ASSERT_TRUE(master) << master.error().Message();
  EXPECT_EQ(master->Name, "Best");
  model = GetModel(*app_);
  ASSERT_TRUE(model);
  EXPECT_THAT(NodeNames(model->Nodes), ElementsAre("Root", "Q1", "P2", "Best"));
  auto names = GetPreCategorizationNames(*app_, "Best");
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, UnorderedElementsAre("Q1", "P2"));
  // After the rename, no pre-categorization is listed under the old master name.
  auto old = GetPreCategorizationNames(*app_, "Master");
  ASSERT_TRUE(old);
  EXPECT_THAT(*old, IsEmpty());
  // Item 2 still gets A from the renamed master.
  EXPECT_EQ(Column("Best").at("2"), "A");

  // A missing master is reported with its name.
  auto missing = UpdateCombinedCategorization(*app_, changed, "Gone");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(),
              HasSubstr("error getting main categorization (Gone) in UpdateCombinedCategorization :: "
                        "no categorization found with name Gone"));
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// With only one setup that excludes item 1, the master gives that item no class. Adding a second
// setup on update lets the master take whatever class P2 gives it.
TEST_F(CombinedCategorizationTest, APreCategorizationAddedLaterCountsForTheMaster) {
  auto data = Request();
  data.PreCategorizationSetups.resize(1);  // P1 sets item 1 aside: no master category for it
  ASSERT_TRUE(CreateCombinedCategorization(*app_, data));
  EXPECT_EQ(Column("Master").at("1"), "");

  // Ties the setup to the stored P1, so only P2 is new.
  data.PreCategorizationSetups[0].OriginalName = "P1";
  data.PreCategorizationSetups.push_back(PreSetup("P2"));  // keeps every item
  auto master = UpdateCombinedCategorization(*app_, data, "Master");
  ASSERT_TRUE(master) << master.error().Message();
  auto p2 = Column("P2");
  // P2 excludes nothing, so item 1 has a class there.
  ASSERT_FALSE(p2.at("1").empty());
  EXPECT_EQ(Column("Master").at("1"), p2.at("1"));
}

}  // namespace
}  // namespace apptest
