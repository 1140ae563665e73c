/*
 * Tests the cross-table view built from state-table items, with Region as the row axis and Group
 * as the column axis. Each test rewrites the table through Items or Many and builds the cross
 * table with Get or the limit-slicer variant. It then checks the headers, cells, row and column
 * totals, the grand total and the JSON form. The drill-down test runs GetData with each cell's
 * header values to show that cell counts and grid rows agree. Results are cached, so tests clear
 * the caches whenever data change between builds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "app/cache/cache.hpp"
#include "app/core/bindings.hpp"
#include "app/features/views/data_query.hpp"
#include "app/features/views/views.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Stands for a null cell in Items.
const std::string kNull = "<null>";

// One item row. A region or group equal to kNull is stored as NULL, and so is an absent profit.
struct Item {
  std::string region, group;
  std::optional<double> profit;
  double revenue = 0;
};

// Builds an AND-joined Equal criterion on a text column with one value, the form a drill-down
// sends.
legacy::XmlCriterion Equal(const std::string& column, const std::string& value) {
  return legacy::XmlCriterion{"AND", {column, "Text"}, "Equal", {value}};
}

class CrossTableTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.columns = {
        {"ItemID", "ID"}, {"Region", "Text"}, {"Group", "Text"}, {"Profit", "Number"}, {"Revenue", "Number"}};
    spec.rows = 0;
    // The model supplies the Ratio column; the tests below expect it as the sum of Profit over the
    // sum of Revenue within each cell.
    spec.model = RatioModel();
    OpenProject(spec);
    // Cleared after opening, so no table cached by another test answers here.
    cache::ClearAllCache();
  }
  void TearDown() override {
    cache::ClearAllCache();
    AppTest::TearDown();
  }

  void Items(const std::vector<Item>& items) {
    auto open = app_->Current();
    // Existing rows are removed first, so each call defines the whole table.
    ASSERT_TRUE(open.Project->Db.Exec(open.projectCtx, "DELETE FROM StateTable"));
    int id = 0;
    for (const auto& it : items) {
      dbtools::Value profit = it.profit ? dbtools::Value(*it.profit) : dbtools::Value();
      auto text = [](const std::string& v) { return v == kNull ? dbtools::Value() : dbtools::Value(v); };
      // ItemIDs are the texts 1, 2, ... in the vector's order.
      auto r = open.Project->Db.Exec(open.projectCtx,
                                     "INSERT INTO StateTable (ItemID, Region, `Group`, Profit, Revenue) "
                                     "VALUES (?, ?, ?, ?, ?)",
                                     {std::to_string(++id), text(it.region), text(it.group), profit, it.revenue});
      ASSERT_TRUE(r) << r.error().Message();
    }
  }

  // n items with distinct values in Region (and Group too when both is set).
  void Many(int n, bool both) {
    auto open = app_->Current();
    ASSERT_TRUE(open.Project->Db.Exec(open.projectCtx, "DELETE FROM StateTable"));
    // Profit is i and Revenue is 1. The bound flag picks groups g1..gn or the single group g.
    auto r = open.Project->Db.Exec(open.projectCtx,
                                   "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < ?) "
                                   "INSERT INTO StateTable (ItemID, Region, `Group`, Profit, Revenue) "
                                   "SELECT 'i' || i, 'r' || i, CASE WHEN ? THEN 'g' || i ELSE 'g' END, i, 1 FROM s",
                                   {n, both});
    ASSERT_TRUE(r) << r.error().Message();
  }

  // Region is always the row axis and Group the column axis.
  util::Result<app::CrossTableData> Get(const std::string& content, const std::string& aggregation,
                                        const std::vector<legacy::XmlCriterion>& criteria = {}) {
    return GetCrosstableData(*app_, "Region", "Group", content, aggregation, criteria);
  }

  // North: G1 10 + 20, G2 null; South: G1 -5, G1 5 (sums to 0); West only G2 4.
  void Standard() {
    Items({{"North", "G1", 10, 100},
           {"North", "G1", 20, 100},
           {"North", "G2", std::nullopt, 50},
           {"South", "G1", -5, 10},
           {"South", "G1", 5, 10},
           {"West", "G2", 4, 0}});
  }
};

TEST_F(CrossTableTest, SumCellsTotalsAndGrandTotal) {
  Standard();
  auto t = Get("Profit", "SUM");
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_THAT(t->HeadersY, ElementsAre("North", "South", "West"));
  EXPECT_THAT(t->HeadersX, ElementsAre("G1", "G2"));
  // North/G1 is 10 + 20 = 30. South's -5 and 5 still give a stored cell of 0.
  EXPECT_THAT(t->TableData.at("G1"), UnorderedElementsAre(Pair("North", 30.0), Pair("South", 0.0)));
  // North/G2 holds only a null Profit and West/G1 no item: no cell either way.
  EXPECT_THAT(t->TableData.at("G2"), UnorderedElementsAre(Pair("West", 4.0)));
  // South sums to 0: no row total.
  EXPECT_THAT(t->TotalsY, UnorderedElementsAre(Pair("Total", 34.0), Pair("North", 30.0), Pair("West", 4.0)));
  // Column totals are G1 30 + 0 and G2 with only West's 4. Each totals map also carries the grand
  // total under the key Total.
  EXPECT_THAT(t->TotalsX, UnorderedElementsAre(Pair("Total", 34.0), Pair("G1", 30.0), Pair("G2", 4.0)));
  EXPECT_DOUBLE_EQ(t->Total, 34.0);

  // The JSON keeps the fields in declaration order, under snake-case names.
  auto json = nlohmann::ordered_json(*t);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("headers_y", "headers_x", "table_data", "totals_y", "totals_x", "total"));
  EXPECT_EQ(json["table_data"]["G2"]["West"], 4.0);
}

TEST_F(CrossTableTest, CountGivesZeroCellsAndAverageSkipsNullsExceptInTheGrandTotal) {
  Standard();
  auto count = Get("ItemID", "count");
  ASSERT_TRUE(count) << count.error().Message();
  // COUNT fills every row and column pair, so West/G1 and South/G2 appear as 0 where SUM had no
  // cell.
  EXPECT_THAT(count->TableData.at("G1"),
              UnorderedElementsAre(Pair("North", 2.0), Pair("South", 2.0), Pair("West", 0.0)));
  EXPECT_THAT(count->TableData.at("G2"),
              UnorderedElementsAre(Pair("North", 1.0), Pair("South", 0.0), Pair("West", 1.0)));
  EXPECT_EQ(count->TotalsY.at("Total"), 6.0);  // count(1) of the ID column
  EXPECT_EQ(count->TotalsY.at("North"), 3.0);
  EXPECT_DOUBLE_EQ(count->Total, 6.0);

  auto avg = Get("Profit", "AVG");
  ASSERT_TRUE(avg) << avg.error().Message();
  // North has 10 and 20 counted and the null row skipped: 30 / 2.
  EXPECT_DOUBLE_EQ(avg->TotalsY.at("North"), 15.0);  // the null item is skipped
  EXPECT_DOUBLE_EQ(avg->Total, 34.0 / 6);            // and counted as 0 here
  // North/G2 holds only a null Profit, so AVG gives no cell there.
  EXPECT_FALSE(avg->TableData.at("G2").contains("North"));
}

// A drill-down sends the clicked cell's two values as Equal criteria; the grid then
// shows exactly the items the cell counted, the "No value" cells (null and empty text) too.
TEST_F(CrossTableTest, DrillDownCriteriaSelectTheItemsTheCellCounted) {
  // Null and empty text on either axis merge into the empty header, so these seven items fill five
  // non-empty cells.
  Items({{"North", "G1", 1, 0},
         {"North", kNull, 1, 0},
         {"North", "", 1, 0},
         {kNull, kNull, 1, 0},
         {"", "G1", 1, 0},
         {kNull, "G1", 1, 0},
         {"South", "G2", 1, 0}});
  auto t = Get("ItemID", "COUNT");
  ASSERT_TRUE(t) << t.error().Message();
  ASSERT_THAT(t->HeadersY, ElementsAre("", "North", "South"));
  ASSERT_THAT(t->HeadersX, ElementsAre("", "G1", "G2"));
  int cells = 0;
  // TableData is keyed by column header first, then by row header.
  for (const auto& [x, column] : t->TableData) {
    for (const auto& [y, count] : column) {
      // The Equal criterion with an empty value must select both NULL and empty-text items, or the
      // counts under the empty headers would differ.
      auto page = GetData(*app_, 200, 0, "", "", "", "", {"Region"}, {Equal("Region", y), Equal("Group", x)});
      ASSERT_TRUE(page) << page.error().Message();
      EXPECT_EQ(page->row_count, static_cast<std::int64_t>(count)) << "cell " << y << "/" << x;
      if (count > 0) ++cells;
    }
  }
  EXPECT_EQ(cells, 5);  // every non-empty cell was drilled into
  // The empty/empty cell holds only the item with both values null. North under the empty column
  // counts its null and empty groups, giving 2.
  EXPECT_EQ(t->TableData.at("").at(""), 1.0);
  EXPECT_EQ(t->TableData.at("").at("North"), 2.0);
  EXPECT_EQ(t->TableData.at("G1").at(""), 2.0);
}

TEST_F(CrossTableTest, QuotedHeaderValuesMatchTheirItems) {
  // Text columns compare without regard to letter case: o'brien is the same value.
  Items({{"O'Brien", "G'1", 7, 1}, {"o'brien", "G'1", 3, 1}, {"Plain", "G'1", 1, 1}});
  auto t = Get("Profit", "SUM");
  ASSERT_TRUE(t) << t.error().Message();
  // The merged header shows O'Brien with 7 + 3 = 10, and the quote must survive into the SQL that
  // fetches its cells.
  EXPECT_THAT(t->HeadersY, ElementsAre("O'Brien", "Plain"));
  EXPECT_THAT(t->TableData.at("G'1"), UnorderedElementsAre(Pair("O'Brien", 10.0), Pair("Plain", 1.0)));
  EXPECT_EQ(t->TotalsY.at("O'Brien"), 10.0);
  EXPECT_EQ(t->TotalsX.at("G'1"), 11.0);
}

TEST_F(CrossTableTest, NullAndEmptyAxisValuesAreOneEmptyHeader) {
  // Region null and empty both land in the empty row; North's null group lands in the empty
  // column.
  Items({{kNull, "G1", 10, 10}, {"", "G1", 20, 10}, {"North", kNull, 4, 1}, {"North", "G1", 6, 1}});
  auto avg = Get("Profit", "AVG");
  ASSERT_TRUE(avg) << avg.error().Message();
  EXPECT_THAT(avg->HeadersY, ElementsAre("", "North"));
  EXPECT_THAT(avg->HeadersX, ElementsAre("", "G1"));
  // The empty row averages (10 + 20) / 2 = 15, and North/G1 is 6 alone.
  EXPECT_THAT(avg->TableData.at("G1"), UnorderedElementsAre(Pair("", 15.0), Pair("North", 6.0)));
  EXPECT_THAT(avg->TableData.at(""), UnorderedElementsAre(Pair("North", 4.0)));
  // North's row total is (4 + 6) / 2 = 5, and the overall total is 40 / 4 = 10.
  EXPECT_THAT(avg->TotalsY, UnorderedElementsAre(Pair("Total", 10.0), Pair("", 15.0), Pair("North", 5.0)));

  auto ratio = Get("Ratio", "SUM");
  ASSERT_TRUE(ratio) << ratio.error().Message();
  // Ratio divides the sums: the empty row gives 30 / 20 = 1.5, North/G1 gives 6 / 1, and North's
  // row total is 10 / 2 = 5.
  EXPECT_THAT(ratio->TableData.at("G1"), UnorderedElementsAre(Pair("", 30.0 / 20), Pair("North", 6.0)));
  EXPECT_THAT(ratio->TotalsY, UnorderedElementsAre(Pair("", 30.0 / 20), Pair("North", 10.0 / 2)));
}

TEST_F(CrossTableTest, TooManyDistinctValuesPerAxis) {
  Many(1000, true);
  auto ok = Get("Profit", "SUM");
  ASSERT_TRUE(ok) << ok.error().Message();
  // 1000 distinct regions are still accepted.
  EXPECT_EQ(ok->HeadersY.size(), 1000u);
  EXPECT_EQ(ok->TableData.size(), 1000u);

  Many(1001, false);
  // The data changed, so the caches are cleared before the next build.
  cache::ClearAllCache();
  auto one = Get("Profit", "SUM");
  ASSERT_FALSE(one);
  // Only Region exceeds the limit, because Group holds the single value g. Each message line ends
  // in a newline.
  EXPECT_EQ(one.error().Message(), "Column 'Region' contains too many distinct values. (Max: 1000, Region: 1001)\n");

  Many(1001, true);
  cache::ClearAllCache();
  auto two = Get("Profit", "SUM");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Message(),
            "Column 'Region' contains too many distinct values. (Max: 1000, Region: 1001)\n"
            "Column 'Group' contains too many distinct values. (Max: 1000, Group: 1001)\n");

  // Counted under the slicers.
  auto sliced = Get("Profit", "SUM", {legacy::XmlCriterion{"AND", {"Profit", "Number"}, "EqualOrLess", {"300"}}});
  // Profit <= 300 leaves regions r1..r300, under the limit, which shows the count is taken after
  // the criteria.
  ASSERT_TRUE(sliced) << sliced.error().Message();
  EXPECT_EQ(sliced->HeadersY.size(), 300u);
}

TEST_F(CrossTableTest, PerCategoryContentIsTheFormulaOnTheSums) {
  Items({{"North", "G1", 10, 100}, {"North", "G1", 30, 100}, {"North", "G2", 5, 50}, {"South", "G2", 1, 0}});
  auto t = Get("Ratio", "SUM");
  ASSERT_TRUE(t) << t.error().Message();
  // North/G1 is (10 + 30) / (100 + 100) = 0.2, a ratio of sums rather than an average of per-item
  // ratios.
  EXPECT_THAT(t->TableData.at("G1"), UnorderedElementsAre(Pair("North", 0.2)));
  // South/G2 divides 1 by a revenue of 0 and is expected as 0.
  EXPECT_THAT(t->TableData.at("G2"), UnorderedElementsAre(Pair("North", 0.1), Pair("South", 0.0)));
  // North's row is (10 + 30 + 5) / 250. The grand total is 46 / 250 over all four items.
  EXPECT_THAT(t->TotalsY, UnorderedElementsAre(Pair("North", 45.0 / 250), Pair("South", 0.0)));
  EXPECT_THAT(t->TotalsX, UnorderedElementsAre(Pair("G1", 0.2), Pair("G2", 6.0 / 50)));
  EXPECT_DOUBLE_EQ(t->Total, 46.0 / 250);
}

TEST_F(CrossTableTest, CachedUntilTheCachesAreCleared) {
  Standard();
  auto first = Get("Profit", "SUM");
  ASSERT_TRUE(first);
  // The stored items change, but the cached table is returned unchanged.
  Items({{"North", "G1", 1, 1}});
  auto again = Get("Profit", "SUM");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  cache::ClearAllCache();
  auto fresh = Get("Profit", "SUM");
  ASSERT_TRUE(fresh);
  EXPECT_DOUBLE_EQ(fresh->Total, 1.0);
}

TEST_F(CrossTableTest, LimitSlicerKeepsTheTopItems) {
  Standard();
  app::LimitSlicer top;
  top.sort_direction = "desc";
  top.sort_column = {"Profit", "Number"};
  top.limit = 2;
  // Only the two highest-Profit items, 20 and 10, both North/G1, enter the table.
  auto t = GetCrosstableDataWithLimitSlicer(*app_, "Region", "Group", "Profit", "SUM", {}, top);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_THAT(t->HeadersY, ElementsAre("North"));
  EXPECT_THAT(t->HeadersX, ElementsAre("G1"));
  EXPECT_DOUBLE_EQ(t->Total, 30.0);

  // The criteria act inside the sub-query, before the two items are taken.
  t = GetCrosstableDataWithLimitSlicer(*app_, "Region", "Group", "Profit", "SUM", {Equal("Region", "South")}, top);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_THAT(t->HeadersY, ElementsAre("South"));
  EXPECT_DOUBLE_EQ(t->Total, 0.0);
  // South's two items sum to 0, so G1 gets no column total.
  EXPECT_EQ(t->TotalsX.count("G1"), 0u);
}

TEST_F(CrossTableTest, RefusalsAndEmptyResults) {
  Standard();
  // An aggregation the builder does not accept is refused before any statement runs.
  auto bad = Get("Profit", "SUM(1)); DROP TABLE StateTable; --");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid aggregation");

  // No item under the slicers: an empty table rather than a failing statement.
  auto none = Get("Profit", "SUM", {Equal("Region", "Nowhere")});
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_THAT(none->HeadersY, IsEmpty());
  EXPECT_THAT(none->TableData, IsEmpty());
  EXPECT_DOUBLE_EQ(none->Total, 0.0);

  // A criterion with no values cannot become a condition, so the build fails.
  auto unconvertible = Get("Profit", "SUM", {legacy::XmlCriterion{"AND", {"Region", "Text"}, "Equal", {}}});
  ASSERT_FALSE(unconvertible);
  EXPECT_THAT(unconvertible.error().Message(), HasSubstr("no matching criterion"));

  // An unknown content column fails only when the pivot query runs.
  auto missing = Get("Nope", "SUM");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), HasSubstr("error getting crosstable data :: error executing pivot query"));

  ASSERT_FALSE(app_->UnLoadProjectFile(false));
  auto unloaded = Get("Profit", "SUM");
  ASSERT_FALSE(unloaded);
  EXPECT_EQ(unloaded.error().Message(), "project not loaded");
}

TEST_F(CrossTableTest, BoundThroughTheContract) {
  using Json = host::Json;
  Standard();
  auto bound = PageDispatcher();
  ASSERT_TRUE(bound);
  host::Dispatcher& d = *bound;

  const Json slicer = {
      {"sort_direction", "desc"}, {"sort_column", {{"name", "Profit"}, {"type", "Number"}}}, {"limit", 2}};
  // A JSON null is accepted for the criteria. The slicer arrives as an object with the same field
  // names as LimitSlicer.
  auto r =
      d.Call("GetCrosstableDataWithLimitSlicer", Json::array({"Region", "Group", "Profit", "SUM", nullptr, slicer}));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)["headers_y"], Json::array({"North"}));
  EXPECT_EQ((*r)["table_data"]["G1"]["North"], 30.0);
  EXPECT_EQ((*r)["total"], 30.0);

  // A KPI lookup at a position with no settings fails, with the position in the message.
  auto kpi = d.Call("GetKpiDataFromPos", Json::array({"ABC", 2, 5, Json::array()}));
  ASSERT_FALSE(kpi);
  EXPECT_EQ(kpi.error().Message(), "error kpi settings with position x: 2, y:5 not found");

  // Expected to return an empty array for Region.
  auto per_value = d.Call("GetCalculatedColumnsByPerValueOfColumn", Json::array({"Region"}));
  ASSERT_TRUE(per_value) << per_value.error().Message();
  EXPECT_EQ(*per_value, Json::array());
}

}  // namespace
}  // namespace apptest
