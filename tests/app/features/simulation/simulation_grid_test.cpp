/*
 * Tests the simulation grid and column replacement on the three-item fixture, where the document
 * swaps UnitPrice for the constant 12. Grid pages report each simulated value next to its stored
 * value under an __orig__ prefix. Row counts and totals cover every row that matches, not just the
 * page, and sorting, searching and offsets on a simulated column are applied to the evaluated
 * rows. Criteria and limit slicers are covered, and no sim_ table may be left behind afterwards.
 * Separate cases cover the numeric search matcher and ReplaceWithSimulationColumn, including its
 * refusals.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/settings_access.hpp"
#include "app/features/model/model.hpp"
#include "app/settings/documents.hpp"
#include "sim_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SimulationGridTest : public SimulationFixture {
 protected:
  // The adjustment lives in the document, not on the Revenue tile, so grid calls with no click
  // setup still simulate Revenue.
  void SetUp() override {
    SimulationFixture::SetUp();
    settings::SimulationSettings doc;
    doc.AdjustmentColumns = {Adjustment("UnitPrice - New", "UnitPrice")};
    doc.PrimaryAdjustmentColumnToEdit = "UnitPrice - New";
    settings::SimulationKPISetup setup;
    setup.KPIs = {Kpi("Revenue", {})};
    doc.KPISetups = {setup};
    ASSERT_FALSE(app::UpdateSetting(*app_, settings::kSimulationSettingsKey, doc));
  }

  // Every page asks for ItemID, Qty and Revenue; on error it records a non-fatal failure and
  // returns an empty holder.
  app::DataHolder Page(std::int64_t limit, std::int64_t offset, const std::string& sort, const std::string& dir,
                       const std::string& search = "", const std::string& search_column = "",
                       std::vector<legacy::XmlCriterion> criteria = {}) {
    auto page = app::GetSimulationGridData(*app_, limit, offset, sort, dir, search, search_column,
                                           {"ItemID", "Qty", "Revenue"}, criteria, {});
    EXPECT_TRUE(page) << page.error().Message();
    return page ? *page : app::DataHolder{};
  }

  // Reads ItemID from each row, so page.rows must be set.
  static std::vector<std::string> Ids(const app::DataHolder& page) {
    std::vector<std::string> out;
    for (const auto& row : *page.rows) out.push_back(row["ItemID"].get<std::string>());
    return out;
  }
  // With the __orig__ prefix this reads the stored value instead of the simulated one.
  static std::vector<double> Revenue(const app::DataHolder& page, const std::string& prefix = "") {
    std::vector<double> out;
    for (const auto& row : *page.rows) out.push_back(row[prefix + "Revenue"].get<double>());
    return out;
  }
};

TEST_F(SimulationGridTest, SimulatedCellsKeepTheStoredValueAndTotalsCoverAllRows) {
  // One row per page: the totals still cover all three items.
  auto page = Page(1, 1, "", "asc");
  EXPECT_THAT(Ids(page), ElementsAre("i2"));
  EXPECT_THAT(Revenue(page), ElementsAre(12));
  EXPECT_THAT(Revenue(page, "__orig__"), ElementsAre(20));
  EXPECT_EQ(page.row_count, 3);
  EXPECT_EQ(page.total_row_count, 3);
  EXPECT_DOUBLE_EQ(page.column_totals->at("Revenue"), 84);
  EXPECT_DOUBLE_EQ(page.column_totals->at("__orig__Revenue"), 60);
  // Qty is not simulated, so no __orig__ copy of it is returned.
  EXPECT_FALSE(page.rows->at(0).contains("__orig__Qty"));
  EXPECT_THAT(Tables("sim\\_%"), IsEmpty());
}

TEST_F(SimulationGridTest, SortSearchAndOffsetOnASimulatedColumnRunInMemory) {
  struct Case {
    const char* what;
    std::int64_t limit, offset;
    std::string sort, dir, search, search_column;
    std::vector<std::string> ids;
    std::int64_t row_count;
  };
  // Descending 48, 24, 12 gives i3, i1, i2. A search that is not a number matches nothing. An
  // offset past the end gives an empty page that still counts 3 rows.
  const std::vector<Case> cases = {
      // Simulated revenue: i1 24, i2 12, i3 48.
      {"sort descending", 200, 0, "Revenue", "desc", "", "", {"i3", "i1", "i2"}, 3},
      {"sort ascending, offset 1", 200, 1, "Revenue", "asc", "", "", {"i1", "i3"}, 3},
      {"search at most 24", 200, 0, "", "asc", "<=24", "Revenue", {"i1", "i2"}, 2},
      {"search not a number", 200, 0, "", "asc", "<=abc", "Revenue", {}, 0},
      {"offset past the end", 200, 5, "Revenue", "desc", "", "", {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto page = Page(c.limit, c.offset, c.sort, c.dir, c.search, c.search_column);
    EXPECT_THAT(Ids(page), testing::ElementsAreArray(c.ids));
    EXPECT_EQ(page.row_count, c.row_count);
  }
  auto searched = Page(200, 0, "", "asc", "<=24", "Revenue");
  // The totals follow the search: only i1 (24) and i2 (12) match, which gives 36.
  EXPECT_DOUBLE_EQ(searched.column_totals->at("Revenue"), 36);
}

TEST_F(SimulationGridTest, CriteriaReadAScratchCopyThatIsDroppedOnReturn) {
  // Class A selects i1 and i3, with simulated revenue 24 + 48 = 72.
  auto page = Page(200, 0, "", "asc", "", "", {SimCriterion("Class", {"A"})});
  EXPECT_THAT(Ids(page), ElementsAre("i1", "i3"));
  EXPECT_THAT(Revenue(page), ElementsAre(24, 48));
  EXPECT_DOUBLE_EQ(page.column_totals->at("Revenue"), 72);
  EXPECT_THAT(Tables("sim\\_%"), IsEmpty());
}

TEST_F(SimulationGridTest, InMemoryPagesOfACriteriaCopyAndOfALimitedSelection) {
  // Class A is read from a scratch copy, its page by row id: simulated revenue i1 24, i3 48.
  auto copy = Page(1, 1, "Revenue", "desc", "", "", {SimCriterion("Class", {"A"})});
  EXPECT_THAT(Ids(copy), ElementsAre("i1"));
  EXPECT_THAT(Revenue(copy), ElementsAre(24));
  EXPECT_THAT(Revenue(copy, "__orig__"), ElementsAre(20));
  EXPECT_EQ(copy.row_count, 2);
  EXPECT_DOUBLE_EQ(copy.column_totals->at("Revenue"), 72);
  EXPECT_THAT(Tables("sim\\_%"), IsEmpty());

  // The two highest prices (i2, i1) are a selection without row ids: its page is found by
  // position when the selection is read again.
  app::LimitSlicer top;
  top.sort_direction = "desc";
  top.sort_column.Name = "Price";
  top.sort_column.Type = "Number";
  top.limit = 2;
  auto limited = app::GetSimulationGridDataWithLimitSlicer(*app_, 200, 0, "Revenue", "asc", "", "",
                                                           {"ItemID", "Qty", "Revenue"}, {}, {}, top);
  ASSERT_TRUE(limited) << limited.error().Message();
  EXPECT_THAT(Ids(*limited), ElementsAre("i2", "i1"));
  EXPECT_THAT(Revenue(*limited), ElementsAre(12, 24));
  EXPECT_THAT(Revenue(*limited, "__orig__"), ElementsAre(20, 20));
  EXPECT_DOUBLE_EQ(limited->column_totals->at("Revenue"), 36);
  // The strict >12 leaves out i2, whose revenue is exactly 12; only i1 matches, with a total of
  // 24.
  auto searched = app::GetSimulationGridDataWithLimitSlicer(*app_, 1, 0, "", "asc", ">12", "Revenue",
                                                            {"ItemID", "Qty", "Revenue"}, {}, {}, top);
  ASSERT_TRUE(searched) << searched.error().Message();
  EXPECT_THAT(Ids(*searched), ElementsAre("i1"));
  EXPECT_EQ(searched->row_count, 1);
  EXPECT_DOUBLE_EQ(searched->column_totals->at("Revenue"), 24);
  EXPECT_THAT(Tables("sim\\_%"), IsEmpty());
}

TEST_F(SimulationGridTest, WithoutAdjustmentsTheStoredModelIsEvaluated) {
  // A click setup whose adjustment names nothing applies no adjustment even though the document
  // has one, so Revenue keeps its stored inputs and comes out at 20 per item.
  app::SimulationClickSlicerSetup click;
  click.AdjustmentColumn1 = "nothing of that name";
  click.SimulationKpiColumns = {"Revenue", "NoSuchColumn"};
  auto page = app::GetSimulationGridData(*app_, 200, 0, "", "asc", "", "", {"ItemID"}, {}, click);
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_THAT(Revenue(*page), ElementsAre(20, 20, 20));
  ASSERT_EQ(page->columns->size(), 2u);  // ItemID and the simulated column, never an unknown one
  EXPECT_EQ(page->columns->at(1).Name, "Revenue");
}

TEST_F(SimulationGridTest, PerCategoryColumnTotalsFollowTheSimulatedSums) {
  // RevPerQty is totalled per category, so its total comes from the simulated sums, 84 / 7 = 12,
  // not from adding the three row values of 12.
  AddPerCategoryColumn("RevPerQty", "[Revenue] / [Qty]", true);
  app::SimulationClickSlicerSetup click;
  click.SimulationKpiColumns = {"Revenue", "RevPerQty"};
  auto page = app::GetSimulationGridData(*app_, 200, 0, "", "asc", "", "", {"ItemID"}, {}, click);
  ASSERT_TRUE(page) << page.error().Message();
  // Simulated revenue 84 over 7 units.
  EXPECT_DOUBLE_EQ(page->column_totals->at("RevPerQty"), 12);
  EXPECT_DOUBLE_EQ(page->column_totals->at("Revenue"), 84);
}

TEST_F(SimulationGridTest, PerCategoryTotalsOfEachLimitedSelectionAreItsOwn) {
  AddPerCategoryColumn("RevTotal", "[Revenue]", true);
  app::SimulationClickSlicerSetup click;
  click.SimulationKpiColumns = {"RevTotal"};
  // Each call picks the top n by price and returns that selection's RevTotal total, or -1 when the
  // call fails.
  auto total_of_top = [&](int n) {
    app::LimitSlicer top;
    top.sort_direction = "desc";
    top.sort_column = {"Price", "Number"};
    top.limit = n;
    auto page = app::GetSimulationGridDataWithLimitSlicer(*app_, 200, 0, "", "asc", "", "", {"ItemID"}, {}, click, top);
    EXPECT_TRUE(page) << page.error().Message();
    return page ? page->column_totals->at("RevTotal") : -1.0;
  };
  // Highest prices first: i2 (simulated revenue 12 x 1), i1 (12 x 2), i3 (12 x 4).
  EXPECT_DOUBLE_EQ(total_of_top(1), 12);
  EXPECT_DOUBLE_EQ(total_of_top(2), 36);
  EXPECT_DOUBLE_EQ(total_of_top(3), 84);
  // Asking for the top one again after larger selections still gives 12, so a selection never gets
  // a larger one's total.
  EXPECT_DOUBLE_EQ(total_of_top(1), 12);
}

TEST(SimulationSearchTest, OperatorsCompareTheCellAsANumber) {
  struct Case {
    nlohmann::ordered_json cell;
    std::string search;
    bool match;
  };
  // Whitespace after the operator is allowed, a bare number means equality, a text cell matches
  // =0, a search value that is not a number never matches, and < is strict.
  const std::vector<Case> cases = {
      {10.0, "<=10", true}, {10.5, "<=10", false}, {3, "> 2", true},   {3, "3", true},
      {"text", "=0", true}, {5.0, ">=x", false},   {5.0, "<5", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::simMatchesSearch(c.cell, c.search), c.match) << c.cell.dump() << " " << c.search;
  }
}

using SimulationReplaceTest = SimulationGridTest;

TEST_F(SimulationReplaceTest, SimulationColumnTakesTheOriginalsPlaceNameAndValues) {
  // The name is given in different case and still resolves. The simulation column then takes the
  // original's place: its formula 12 moves into UnitPrice, which keeps its table name, and the
  // indexes are renumbered.
  ASSERT_FALSE(app::ReplaceWithSimulationColumn(*app_, "unitprice - NEW"));
  auto model = app::GetModel(*app_);
  ASSERT_TRUE(model);
  std::vector<std::string> names;
  std::vector<std::int64_t> indexes;
  for (const auto& node : model->Nodes) {
    names.push_back(app::ElementName(node));
    indexes.push_back(node.Index);
  }
  EXPECT_THAT(names, ElementsAre("", "UnitPrice", "Revenue"));
  EXPECT_THAT(indexes, ElementsAre(0, 1, 2));
  EXPECT_EQ(model->Nodes[1].Element.CalculatedColumn.DefaultFormula.FormulaString, "12");
  EXPECT_EQ(model->Nodes[1].TableName, "calculated_UnitPrice");
  EXPECT_THAT(Stored("UnitPrice"), ElementsAre(12, 12, 12));
  // Revenue is recalculated from the new UnitPrice: 12 x 2, 12 x 1, 12 x 4.
  EXPECT_THAT(Stored("Revenue"), ElementsAre(24, 12, 48));
  auto doc = app::GetSimulationSettings(*app_);
  ASSERT_TRUE(doc);
  // The adjustment it used is removed from the document, and the primary column it pointed to is
  // cleared.
  EXPECT_THAT(doc->AdjustmentColumns, IsEmpty());
  EXPECT_EQ(doc->PrimaryAdjustmentColumnToEdit, "");
}

TEST_F(SimulationReplaceTest, RefusalsQuoteTheNamesAndChangeNothing) {
  settings::SimulationSettings doc;
  doc.AdjustmentColumns = {Adjustment("UnitPrice - New", "UnitPrice"), Adjustment("NoOriginal", ""),
                           Adjustment("Gone", "UnitPrice"), Adjustment("UnitPrice - New2", "Vanished"),
                           Adjustment("Revenue", "UnitPrice")};
  ASSERT_FALSE(app::UpdateSetting(*app_, settings::kSimulationSettingsKey, doc));
  auto before = app::GetModel(*app_);
  ASSERT_TRUE(before);
  {
    // UnitPrice - New2 has to exist in the model so that its case gets as far as the
    // missing-original check; before is read again so the final comparison includes it.
    auto model = *before;
    model.Nodes.push_back(SimCalc("UnitPrice - New2", "13", 4));
    ASSERT_FALSE(app::UpdateModel(*app_, model, true));
    before = app::GetModel(*app_);
  }
  struct Case {
    std::string name, error;
  };
  // The names not found are quoted as passed in, while stored names such as Vanished, Revenue and
  // UnitPrice keep their stored case. The last case is refused because Revenue's formula uses
  // UnitPrice.
  const std::vector<Case> cases = {
      {"nothing", "nothing is not a simulation column replacing another column"},
      {"noORIGINAL", "noORIGINAL is not a simulation column replacing another column"},
      {"gone", "simulation column gone no longer exists"},
      {"unitprice - new2", "Vanished no longer exists"},
      {"revenue", "Revenue uses UnitPrice, so it can't replace it"},
  };
  for (const auto& c : cases) {
    util::Error err = app::ReplaceWithSimulationColumn(*app_, c.name);
    EXPECT_EQ(err.Message(), c.error);
  }
  auto after = app::GetModel(*app_);
  ASSERT_TRUE(after);
  // After every refusal both the model and the stored UnitPrice values are exactly as they were
  // before.
  EXPECT_EQ(*after, *before);
  EXPECT_THAT(Stored("UnitPrice"), ElementsAre(10, 20, 5));
}

}  // namespace
}  // namespace apptest
