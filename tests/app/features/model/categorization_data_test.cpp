/*
 * Tests reading aggregated values per category of a categorization, with and without a limit
 * slicer, the percentage cut-offs behind dimension limits, the cache key of those reads, and the
 * same calls bound for the page. The fixture opens a project with no rows, an ABC categorization
 * on Sales and a per-category Ratio column, creates the categorization's result table, then writes
 * five items straight into StateTable and categorization_ABC as the engine would. Because those
 * writes skip the normal recalculation, the stored total row count and the cache are cleared
 * afterwards, so each read sees only these rows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "app/cache/cache.hpp"
#include "app/core/bindings.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/data_query.hpp"
#include "app/support/model_fixture.hpp"
#include "dbtools/pool.hpp"
#include "host/dispatcher.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// One row of StateTable; an empty category means the item gets no row in the result table.
struct Item {
  std::string id, category, name, group;
  double sales, cost;
};

// A dimension on a Number column with the given limit type and limits, named with the "_ABC"
// scheme.
legacy::XmlCategorizationDimension Dimension(std::string column, std::string type, std::vector<double> limits) {
  legacy::XmlCategorizationDimension d;
  d.Column = {std::move(column), "Number"};
  d.LimitType = std::move(type);
  d.Limits = std::move(limits);
  d.NamingSchemeVariant = "_ABC";
  return d;
}

class CategorizationDataTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"},    {"Name", "Text"},   {"Group", "Text"},
                    {"Sales", "Number"}, {"Cost", "Number"}, {"Empty", "Number"}};
    // No generated rows: only the items written by Items below are in the tables.
    spec.rows = 0;
    auto ratio = CalcNode("Ratio", "[Cost] / [Sales]");
    ratio.Element.CalculatedColumn.PerCategory = true;
    spec.model = ModelOf({RootNode(), CatNode("ABC", {"Sales"}), ratio});
    OpenProject(spec);
    // The result table must exist before Items writes into it.
    ASSERT_FALSE(createCategorizationTable(*app_, "ABC"));
    // A: two items with one name; B: two items with two names; C: none; one item in no category.
    Items({{"1", "A", "x", "g1", 50, 10},
           {"2", "A", "x", "g2", 30, 30},
           {"3", "B", "y", "g1", 15, 5},
           {"4", "B", "z", "g2", 5, 5},
           {"5", "", "w", "g1", 0, 0}});
    // The writes above may have left cached reads, so the cache is emptied before each test.
    cache::ClearAllCache();
  }
  void TearDown() override {
    // The cache is not tied to one app, so it is cleared so that no test sees entries left by
    // another.
    cache::ClearAllCache();
    AppTest::TearDown();
  }

  void Exec(const std::string& sql, std::vector<dbtools::Value> args = {}) {
    auto open = app_->Current();
    auto r = open.Project->Db.Exec(open.projectCtx, sql, args);
    // The ASSERT stops only this helper on failure, and the caller's ASSERT_FALSE on Items catches
    // the failure in SetUp.
    ASSERT_TRUE(r) << sql << ": " << r.error().Message();
  }

  void Items(const std::vector<Item>& items) {
    // Both tables are emptied first, so each call replaces the whole data set.
    Exec("DELETE FROM StateTable");
    Exec("DELETE FROM categorization_ABC");
    for (const auto& it : items) {
      Exec("INSERT INTO StateTable (ItemID, Name, `Group`, Sales, Cost, ABC) VALUES (?, ?, ?, ?, ?, ?)",
           {it.id, it.name, it.group, it.sales, it.cost, it.category});
      // As the engine writes it: the result table holds only the items given a category.
      if (!it.category.empty())
        Exec("INSERT INTO categorization_ABC (ItemID, ABC) VALUES (?, ?)", {it.id, it.category});
    }
    ASSERT_FALSE(clearSavedTotalRowCount(*app_));  // counted again on the next read
  }

  // Reduces the host's events to the progress sequence: add_load and load_done by name,
  // set_load_text by its text.
  std::vector<std::string> LoadEvents() {
    std::vector<std::string> out;
    for (const auto& e : host_.Events()) {
      if (e.name == "add_load" || e.name == "load_done") out.push_back(e.name);
      if (e.name == "set_load_text") out.push_back(e.data.at(0).get<std::string>());
    }
    return out;
  }
};

TEST_F(CategorizationDataTest, AggregatesPerCategoryWithTotalsAndCounts) {
  // SUM: A 50 + 30 = 80, B 15 + 5 = 20, and item 5 in the empty category 0, making 100 over all
  // five items.
  auto sum = GetCategorizationData(*app_, "ABC", "Sales", "sum", {}, false);
  ASSERT_TRUE(sum) << sum.error().Message();
  // C has no item: no entry. The empty category holds the item in no category.
  EXPECT_THAT(sum->CategoryValueMap, UnorderedElementsAre(Pair("A", 80.0), Pair("B", 20.0), Pair("", 0.0)));
  EXPECT_EQ(sum->TotalValue, 100);
  EXPECT_EQ(sum->TotalCount, 5);
  EXPECT_EQ(sum->FilteredCount, 5);

  // Only items 2 (A, 30) and 4 (B, 5) are in g2, so the empty category has no entry. The total
  // count stays at all five items while the filtered count is two.
  auto max = GetCategorizationData(*app_, "ABC", "Sales", "Max", {Criterion("Group", "g2")}, false);
  ASSERT_TRUE(max) << max.error().Message();
  EXPECT_THAT(max->CategoryValueMap, UnorderedElementsAre(Pair("A", 30.0), Pair("B", 5.0)));
  EXPECT_EQ(max->TotalValue, 30);
  EXPECT_EQ(max->TotalCount, 5);
  EXPECT_EQ(max->FilteredCount, 2);

  // COUNT of a text column counts distinct values per category, not rows.
  auto names = GetCategorizationData(*app_, "ABC", "Name", "COUNT", {}, false);
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_THAT(names->CategoryValueMap, UnorderedElementsAre(Pair("A", 1.0), Pair("B", 2.0), Pair("", 1.0)));
  EXPECT_EQ(names->TotalValue, 4);
}

TEST_F(CategorizationDataTest, CountOfItemsWithoutSlicersUsesTheResultTableAndTheStoredCount) {
  // The stored row count stands for the whole project; a differing one shows where the
  // total came from.
  ASSERT_FALSE(setTotalRowCount(*app_, 7));
  cache::ClearAllCache();
  auto count = GetCategorizationData(*app_, "ABC", "ItemID", "COUNT", {}, false);
  ASSERT_TRUE(count) << count.error().Message();
  // The items without a category are the stored count less those in the result table.
  EXPECT_THAT(count->CategoryValueMap, UnorderedElementsAre(Pair("A", 2.0), Pair("B", 2.0), Pair("", 3.0)));
  EXPECT_EQ(count->TotalValue, 7);
  EXPECT_EQ(count->TotalValue, count->TotalCount);

  // Only the categorization's table is read: items missing from StateTable still count.
  Exec("DELETE FROM StateTable WHERE ItemID = '1'");
  cache::ClearAllCache();
  count = GetCategorizationData(*app_, "ABC", "ItemID", "COUNT", {}, false);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->CategoryValueMap.at("A"), 2);

  // With a criterion the state table is read and the total counted there.
  count = GetCategorizationData(*app_, "ABC", "ItemID", "COUNT", {Criterion("Group", "g1")}, false);
  ASSERT_TRUE(count) << count.error().Message();
  EXPECT_THAT(count->CategoryValueMap, UnorderedElementsAre(Pair("B", 1.0), Pair("", 1.0)));
  EXPECT_EQ(count->TotalValue, 2);
  EXPECT_EQ(count->FilteredCount, 2);
}

// A categorization with custom categories only, evaluated by the engine: its result
// table holds the matched items, and the default overview still shows the others.
TEST_F(AppTest, CustomOnlyCategorizationCountsItemsInNoCategory) {
  ProjectSpec spec;
  // This test uses the plain AppTest, so it builds its own project. Items 0 and 1 go into Group1
  // and match "First"; the other three match no category.
  spec.model = ModelOf({RootNode(), CatNode("Groups", {}, {Custom("First", {Criterion("Group", "Group1")})})});
  spec.rows = 0;
  OpenProject(spec, "custom.tulx");
  auto open = app_->Current();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(open.Project->Db.Exec(open.projectCtx, "INSERT INTO RawData (ItemID, Sales, `Group`) VALUES (?, ?, ?)",
                                      {"item" + std::to_string(i), i * 1.0, i < 2 ? "Group1" : "Group2"}));
  }
  // The engine fills categorization_Groups here, not the test.
  ASSERT_FALSE(RecalculateAllData(*app_));
  cache::ClearAllCache();
  auto stored = open.Project->Db.QueryRow(open.projectCtx, "SELECT count(1) FROM categorization_Groups");
  ASSERT_TRUE(stored) << stored.error().Message();
  ASSERT_EQ((*stored)[0].AsInt(), 2) << "the result table holds the two matched items only";

  for (const auto& criteria : {std::vector<legacy::XmlCriterion>{}, {Criterion("Group", "Group2")}}) {
    auto d = GetCategorizationData(*app_, "Groups", "ItemID", "COUNT", criteria, false);
    ASSERT_TRUE(d) << d.error().Message();
    if (criteria.empty()) {
      EXPECT_THAT(d->CategoryValueMap, UnorderedElementsAre(Pair("First", 2.0), Pair("", 3.0)));
      EXPECT_EQ(d->TotalValue, 5);
    } else {
      // With Group2 every item is outside "First", so only the empty category has entries: 3 of 3.
      EXPECT_THAT(d->CategoryValueMap, UnorderedElementsAre(Pair("", 3.0)));
      EXPECT_EQ(d->TotalValue, 3);
    }
  }
}

TEST_F(CategorizationDataTest, LimitSlicerRestrictsValuesAndFilteredCount) {
  app::LimitSlicer top;
  top.sort_direction = "desc";
  top.sort_column = {"Sales", "Number"};
  top.limit = 2;
  // Descending by Sales the top two are items 1 (50) and 2 (30), both in A, so only A appears,
  // with 80. The filtered count is two of five.
  auto d = GetCategorizationDataWithLimitSlicer(*app_, "ABC", "Sales", "SUM", {}, top, false);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_THAT(d->CategoryValueMap, UnorderedElementsAre(Pair("A", 80.0)));
  EXPECT_EQ(d->TotalValue, 80);
  EXPECT_EQ(d->FilteredCount, 2);
  EXPECT_EQ(d->TotalCount, 5);

  // The criteria apply inside the slicer: the top two of group g1. Counting IDs never
  // takes the result table here.
  d = GetCategorizationDataWithLimitSlicer(*app_, "ABC", "ItemID", "COUNT", {Criterion("Group", "g1")}, top, false);
  ASSERT_TRUE(d) << d.error().Message();
  // In g1 the top two by Sales are items 1 (A, 50) and 3 (B, 15); item 5 (0) drops out.
  EXPECT_THAT(d->CategoryValueMap, UnorderedElementsAre(Pair("A", 1.0), Pair("B", 1.0)));
  EXPECT_EQ(d->TotalValue, 2);
  EXPECT_EQ(d->FilteredCount, 2);
}

TEST_F(CategorizationDataTest, PerCategoryColumnsAreTheirFormulaOnTheSums) {
  // The formula is applied to the category's sums, whatever the aggregation asked: Cost 40 over
  // Sales 80 for A, 10 over 20 for B.
  auto d = GetCategorizationData(*app_, "ABC", "Ratio", "MAX", {}, false);
  ASSERT_TRUE(d) << d.error().Message();
  // A: 40 / 80, B: 10 / 20, empty category 0 / 0 taken as 0; total 50 / 100.
  EXPECT_THAT(d->CategoryValueMap, UnorderedElementsAre(Pair("A", 0.5), Pair("B", 0.5), Pair("", 0.0)));
  EXPECT_EQ(d->TotalValue, 0.5);
}

TEST_F(CategorizationDataTest, RejectsUnknownAggregationsAndCategorizations) {
  // Names outside the known aggregations are refused with one message before any query is run,
  // including text made to look like SQL and the empty string.
  for (const std::string aggregation : {"MEDIAN", "sum(1)); drop table StateTable; --", ""}) {
    auto d = GetCategorizationData(*app_, "ABC", "Sales", aggregation, {}, false);
    ASSERT_FALSE(d) << aggregation;
    EXPECT_EQ(d.error().Message(), "invalid aggregation");
  }
  host_.ClearEvents();
  auto d = GetCategorizationData(*app_, "Nope", "Sales", "SUM", {}, true);
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Message(), HasSubstr("no categorization found with name Nope"));
  // An unknown categorization still closes the progress it opened: add_load then load_done.
  EXPECT_THAT(LoadEvents(), ElementsAre("add_load", "load_done"));
}

TEST_F(CategorizationDataTest, ReportsProgressAndCachesTheResult) {
  host_.ClearEvents();
  auto first = GetCategorizationData(*app_, "ABC", "Sales", "SUM", {}, true);
  ASSERT_TRUE(first) << first.error().Message();
  // Three groups read of A, B, C and the empty category.
  EXPECT_THAT(LoadEvents(), ElementsAre("add_load", "Getting values for categories (0/4)",
                                        "Getting values for categories (1/4)", "Getting values for categories (2/4)",
                                        "Getting values for categories (3/4)", "Getting total", "load_done"));

  {
    // A write the program does not count as a change, so the cache is not told of it.
    const dbtools::UncountedWrites behind_the_cache;
    Exec("UPDATE StateTable SET Sales = Sales * 10");
  }
  host_.ClearEvents();
  auto again = GetCategorizationData(*app_, "ABC", "Sales", "SUM", {}, true);
  ASSERT_TRUE(again);
  // The write went past the cache's change count, so the second read returns the cached result
  // unchanged and reports no progress steps.
  EXPECT_EQ(*again, *first);
  EXPECT_THAT(LoadEvents(), ElementsAre("add_load", "load_done"));

  cache::ClearAllCache();
  again = GetCategorizationData(*app_, "ABC", "Sales", "SUM", {}, false);
  ASSERT_TRUE(again);
  // After the cache is cleared the tenfold Sales are read: 100 × 10 = 1000.
  EXPECT_EQ(again->TotalValue, 1000);
}

TEST_F(CategorizationDataTest, AnEmptyAggregateFailsTheRead) {
  // No item is in "none", so SUM yields NULL and the read fails with that in the message.
  auto d = GetCategorizationData(*app_, "ABC", "Sales", "SUM", {Criterion("Group", "none")}, false);
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Message(), HasSubstr("NULL"));
  // COUNT over no rows gives an empty map and a filtered count of 0, not an error.
  auto count = GetCategorizationData(*app_, "ABC", "Sales", "COUNT", {Criterion("Group", "none")}, false);
  ASSERT_TRUE(count) << count.error().Message();
  EXPECT_THAT(count->CategoryValueMap, IsEmpty());
  EXPECT_EQ(count->FilteredCount, 0);
}

TEST_F(CategorizationDataTest, BoundThroughTheContract) {
  using Json = host::Json;
  auto bound = PageDispatcher();
  ASSERT_TRUE(bound);
  host::Dispatcher& d = *bound;

  // Arguments are positional. A null criteria list is taken as no criteria, and the result uses
  // snake_case keys.
  auto r = d.Call("GetCategorizationData", Json::array({"ABC", "Sales", "SUM", nullptr, false}));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["category_value_map"]["A"], 80.0);
  EXPECT_EQ((*r)["total_value"], 100.0);
  EXPECT_EQ((*r)["total_count"], 5);
  EXPECT_EQ((*r)["filtered_count"], 5);

  const Json slicer = {
      {"sort_direction", "asc"}, {"sort_column", {{"name", "Sales"}, {"type", "Number"}}}, {"limit", 1}};
  r = d.Call("GetCategorizationDataWithLimitSlicer",
             Json::array({"ABC", "ItemID", "COUNT", Json::array(), slicer, true}));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["filtered_count"], 1);
  // Ascending with limit 1 keeps only the item with the lowest Sales, item 5 with 0, which is in
  // the empty category.
  EXPECT_EQ((*r)["category_value_map"], (Json{{"", 1.0}}));

  const Json dims = Json::array({{{"Column", {{"Name", "Sales"}, {"ColumnType", "Number"}}},
                                  {"LimitType", "ActualValues"},
                                  {"Limits", {5, 1}},
                                  {"NamingSchemeVariant", "_ABC"},
                                  {"Priority", 0}}});
  r = d.Call("GetDimensionLimits", Json::array({dims}));
  ASSERT_TRUE(r) << r.error().Message();
  // ActualValues limits pass through unchanged, as doubles.
  EXPECT_EQ(*r, Json::array({Json::array({5.0, 1.0})}));
}

// Limits are shares of the total, taken cumulatively, here 80, 95 and 100 %. Each cut-off is the
// value where the running sum of the values reaches its share, interpolated toward the next value.
// Example: 80 falls in the third value's step from 70 to 90, so the cut-off moves from 20 toward
// 10 by (80 − 70) / 20 of the gap, giving 15. Zero values give zeros, no values give no cut-offs,
// and a share never reached gives 0.
TEST(PercentageCutoffsTest, CutoffsOfCumulativeLimits) {
  struct Case {
    std::vector<double> values, limits, want;
  };
  const std::vector<Case> cases = {
      {{40, 30, 20, 10}, {80, 15, 5}, {15, 10, 10}},  // 20 - (20 - 10) * (80 - 70) / 20
      {{0, 0, 0}, {80, 15, 5}, {0, 0, 0}},
      {{40, 30, 20, 10}, {50, 50}, {30 - 10.0 / 3, 10}},  // the second reaches 100: the smallest value
      {{40, 30, 20, 5}, {60, 30}, {30 - 10.0 * 17 / 30, 20 - 15 * 0.775}},  // 90 in all: never the smallest
      {{10}, {50, 50}, {10, 10}},                                           // the last value is the cut-off itself
      {{-1, -2}, {10}, {0}},                                                // a target never reached
      {{}, {80, 20}, {}},
  };
  for (const auto& c : cases) {
    auto got = app::PercentageCutoffs(c.values, c.limits);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-9) << i;
  }
}

TEST_F(CategorizationDataTest, DimensionLimitsPerDimension) {
  // Item 5 gets NULL, so Sales holds 40, 30, 20 and 10, the values of the first cut-off case.
  Exec(
      "UPDATE StateTable SET Sales = CASE ItemID WHEN '1' THEN 40 WHEN '2' THEN 30 WHEN '3' THEN 20 "
      "WHEN '4' THEN 10 ELSE NULL END");
  // Each dimension is read on its own. An all-NULL column or a missing one leaves an empty entry,
  // while the call as a whole still succeeds.
  auto limits = GetDimensionLimits(
      *app_, {Dimension("Sales", "ActualValues", {1000, 100}), Dimension("Sales", "Percentage", {80, 15, 5}),
              Dimension("Empty", "Percentage", {80, 20}), Dimension("Missing", "Percentage", {80, 20})});
  ASSERT_TRUE(limits) << limits.error().Message();
  ASSERT_EQ(limits->size(), 4u);
  EXPECT_THAT((*limits)[0], ElementsAre(1000, 100));
  EXPECT_THAT((*limits)[1], ElementsAre(15, 10, 10));
  EXPECT_THAT((*limits)[2], IsEmpty());  // no value: no cut-offs, not zeros
  EXPECT_THAT((*limits)[3], IsEmpty());  // a failed read leaves its entry empty
}

TEST(CategorizationDataParamsTest, CacheKeyCoversEveryField) {
  app::categorizationDataParams base;
  base.Table = "StateTable";
  base.CategorizationName = "ABC";
  base.AggregationColumn = "Sales";
  base.Aggregation = "SUM";
  // Each variant differs from the base in one field only. Seven distinct keys show that every
  // field is part of the key, so, for example, a limit-slicer read is never answered from a plain
  // read's cache entry.
  std::vector<app::categorizationDataParams> variants(7, base);
  variants[1].Table = "(SELECT * FROM StateTable LIMIT 1) tmp";
  variants[2].CategorizationName = "XYZ";
  variants[3].AggregationColumn = "Cost";
  variants[4].Aggregation = "MAX";
  variants[5].Slicer = {Criterion("Group", "g1")};
  variants[6].HasLimitSlicer = true;
  std::set<std::string> keys;
  for (const auto& v : variants) keys.insert(cache::GenerateCacheKey("getCategorizationDataInternal", v));
  EXPECT_EQ(keys.size(), variants.size());
}

}  // namespace
}  // namespace apptest
