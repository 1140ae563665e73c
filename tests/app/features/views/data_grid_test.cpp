/*
 * Exercises the data grid's read path end to end against a project database: pages of rows with
 * sort, search, criteria and limit slicers, the counts and column totals that come with them, the
 * shown-column setting, single item lookups and the JSON calls that expose them. DataGridTest
 * opens a project with fixed items, and Page wraps GetData so that a failed read still gives an
 * empty holder and the test goes on. Several tests write behind the cache with
 * dbtools::UncountedWrites, then call cache::ClearCache, to show which answers come from the
 * cache. The last three suites call the criteria clause builders directly, with no project.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/core/bindings.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/criteria_sql.hpp"
#include "app/features/views/data_query.hpp"
#include "app/features/views/views.hpp"
#include "app/support/app_fixture.hpp"
#include "app/support/criteria.hpp"
#include "dbtools/pool.hpp"
#include "legacy/criteria.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Column names of a result, in the order the grid returned them; columns is dereferenced, so the
// holder must carry a column list.
std::vector<std::string> Names(const app::DataHolder& d) {
  std::vector<std::string> out;
  for (const auto& c : *d.columns) out.push_back(c.Name);
  return out;
}

// Each row's value in the named column as text: strings as stored, anything else as its JSON dump;
// at() throws if a row lacks the column.
std::vector<std::string> Column(const app::DataHolder& d, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& r : *d.rows)
    out.push_back(r.at(name).is_string() ? r.at(name).get<std::string>() : r.at(name).dump());
  return out;
}

// Items I1..I6 with Sales 10..60, Region North for odd and South for even items, a
// date per item, and one item whose ID holds a quote.
class DataGridTest : public AppTest {
 protected:
  // Seven items in all: I1, I3 and I5 in North, I2, I4 and I6 in South, and O'Neil in West with
  // Sales 1, no day and Qty 0. The counts of 7 and 3 and totals such as 90 below come from this
  // set.
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"}, {"Region", "Text"}, {"Sales", "Number"}, {"Day", "Date"}, {"Qty", "Number"}};
    // No generated rows, so only the items inserted here exist.
    spec.rows = 0;
    OpenProject(spec, "grid.tulx");
    for (int i = 1; i <= 6; ++i) {
      Exec("INSERT INTO StateTable (ItemID, Region, Sales, Day, Qty) VALUES (?, ?, ?, ?, ?)",
           {"I" + std::to_string(i), i % 2 ? "North" : "South", i * 10.0, "2024-05-0" + std::to_string(i) + " 00:00:00",
            static_cast<std::int64_t>(i)});
    }
    // The doubled quote is SQL escaping, so the stored ID is O'Neil; its NULL Day keeps it out of
    // every date match.
    Exec("INSERT INTO StateTable (ItemID, Region, Sales, Day, Qty) VALUES ('O''Neil', 'West', 1, NULL, 0)");
    // Drops any stored row count and cached reads, so each test's first read counts from the rows
    // just inserted.
    ASSERT_FALSE(clearSavedTotalRowCount(*app_));
    cache::ClearCache();
  }

  // Runs SQL with bound arguments on the open project's database; a failure records a fatal error
  // and returns from this helper.
  void Exec(const std::string& sql, std::vector<dbtools::Value> args = {}) {
    auto open = app_->Current();
    auto r = open.Project->Db.Exec(util::Context::Background(), sql, args);
    ASSERT_TRUE(r) << r.error().Message();
  }

  app::DataHolder Page(std::int64_t limit, std::int64_t offset, const std::string& sort, const std::string& dir,
                       const std::string& search, const std::string& search_column,
                       const std::vector<std::string>& columns, const std::vector<legacy::XmlCriterion>& criteria) {
    // EXPECT rather than ASSERT, plus an empty DataHolder on failure, let a test keep checking
    // after a failed read.
    auto d = GetData(*app_, limit, offset, sort, dir, search, search_column, columns, criteria);
    EXPECT_TRUE(d) << d.error().Message();
    return d ? *d : app::DataHolder{};
  }
};

TEST_F(DataGridTest, PageWithCountsTotalsAndTypes) {
  // North items sorted by Sales desc are I5, I3, I1; offset 1 and limit 2 leave I3 and I1.
  auto d = Page(2, 1, "Sales", "desc", "", "", {"Sales", "Region", "Day"},
                {Criterion("AND", "Region", "Text", "Equal", {"North"})});
  // The ID column is appended after the requested columns even though it was not asked for.
  EXPECT_THAT(Names(d), ElementsAre("Sales", "Region", "Day", "ItemID"));
  EXPECT_EQ((*d.columns)[2].Type, "Date");
  EXPECT_THAT(Column(d, "ItemID"), ElementsAre("I3", "I1"));
  EXPECT_THAT(Column(d, "Day"), ElementsAre("2024-05-03T00:00:00Z", "2024-05-01T00:00:00Z"));
  EXPECT_EQ(d.row_count, 3);  // I1, I3, I5: the page's limit and offset do not count
  EXPECT_EQ(d.total_row_count, 7);
  // Only the Number column is totalled, Region (Text) and Day (Date) are not; 10+30+50 gives 90
  // over all matching items, not just the page.
  EXPECT_EQ(d.column_totals->size(), 1u);
  EXPECT_DOUBLE_EQ(d.column_totals->at("Sales"), 90.0);
  // The type map covers columns beyond the three requested ones.
  EXPECT_EQ(d.column_type_map->at("Qty"), "Number");
  EXPECT_EQ(d.column_type_map->at("Margin"), "Number");
  EXPECT_EQ(StoredSetting("TotalRowCount"), "-1");  // counted, not stored, by the read

  // Search with an operator on a Number column, and a text search.
  d = Page(200, 0, "", "", ">= 40", "Sales", {"Sales"}, {});
  EXPECT_THAT(Column(d, "ItemID"), ElementsAre("I4", "I5", "I6"));
  EXPECT_EQ(d.row_count, 3);
  EXPECT_DOUBLE_EQ(d.column_totals->at("Sales"), 150.0);
  // 'neil' finds O'Neil, so text search matches inside the value and ignores the case of N.
  d = Page(200, 0, "", "", "neil", "ItemID", {"Region"}, {});
  EXPECT_THAT(Column(d, "ItemID"), ElementsAre("O'Neil"));
  // Dates are searched by day: the stored 2024-05-02 00:00:00 matches the bare day.
  d = Page(200, 0, "", "", "2024-05-02", "Day", {"Region"}, {});
  EXPECT_THAT(Column(d, "ItemID"), ElementsAre("I2"));

  // A number search that is no number fails and is not run.
  auto bad = GetData(*app_, 200, 0, "", "", "1 OR 1=1", "Sales", {"Sales"}, {});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("unable to parse number"));
  EXPECT_THAT(host_.LogText(), HasSubstr("error getting data query in getDataInternal"));
}

// Dates stored as plain days and as days with a time: a search finds the day itself,
// and >= and < split the items at that day.
TEST_F(DataGridTest, DateSearchComparesDays) {
  // Replaces the fixture's items with seven that differ only in how Day is stored.
  Exec("DELETE FROM StateTable");
  const std::vector<std::pair<std::string, std::string>> items = {
      {"D1", "2024-05-01"},          {"D2", "2024-05-02"}, {"D3", "2024-05-02"},
      {"D4", "2024-05-02 13:45:00"}, {"D5", "2024-05-03"}, {"D6", "2024-05-03T08:00:00"},
  };
  for (const auto& [id, day] : items) Exec("INSERT INTO StateTable (ItemID, Day) VALUES (?, ?)", {id, day});
  // D7 has no day and must appear in no case.
  Exec("INSERT INTO StateTable (ItemID, Day) VALUES ('D7', NULL)");
  cache::ClearCache();

  struct Case {
    std::string search;
    std::vector<std::string> want;
  };
  // The time 18:00 is dropped, so that search matches the day alone; >= and <= take in the whole
  // of 2024-05-02 whatever the stored time, while < and > leave all of it out.
  const Case cases[] = {
      {"2024-05-02", {"D2", "D3", "D4"}},
      {"=2024-05-02", {"D2", "D3", "D4"}},
      {"2024-05-02 18:00", {"D2", "D3", "D4"}},
      {">=2024-05-02", {"D2", "D3", "D4", "D5", "D6"}},
      {"<2024-05-02", {"D1"}},
      {"<=2024-05-02", {"D1", "D2", "D3", "D4"}},
      {">2024-05-02", {"D5", "D6"}},
      {"2024-05-04", {}},
      {"not a day", {}},
  };
  for (const auto& c : cases) {
    auto d = Page(200, 0, "", "", c.search, "Day", {"Day"}, {});
    EXPECT_EQ(Column(d, "ItemID"), c.want) << c.search;
    // With limit 200 above the item count, row_count equals the number of rows returned.
    EXPECT_EQ(d.row_count, static_cast<std::int64_t>(c.want.size())) << c.search;
  }
}

// Uses the bare AppTest fixture, so the project has 27 columns: Qty, ItemID and N0..N24.
TEST_F(AppTest, ShownColumnsDefaultToTheFirstTwentyWithoutBeingStored) {
  ProjectSpec spec;
  spec.columns = {{"Qty", "Number"}, {"ItemID", "ID"}};
  for (int i = 0; i < 25; ++i) spec.columns.push_back({"N" + std::to_string(i), "Number"});
  spec.rows = 2;
  OpenProject(spec, "wide.tulx");
  auto all = GetAllColumns(*app_);
  ASSERT_TRUE(all);
  ASSERT_GT(all->size(), 20u);

  auto d = GetData(*app_, 200, 0, "", "", "", "", {}, {});
  ASSERT_TRUE(d) << d.error().Message();
  // The first 20 columns are Qty, ItemID and N0..N17.
  ASSERT_EQ(d->columns->size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ((*d->columns)[i].Name, (*all)[i].Name);
  EXPECT_EQ(d->rows->size(), 2u);
  // 19 totals: every shown column but the ID column ItemID is a Number.
  EXPECT_EQ(d->column_totals->size(), 19u);
  // A read never writes: the default is made again by each read, and a change that shows a
  // new column starts from it.
  EXPECT_EQ(StoredSetting("ShownColumnsSetting"), "<absent>");
  // The saved list is the 20 defaults plus N24, so ItemID keeps index 1 along with its type.
  ASSERT_FALSE(ShowNewColumn(*app_, "N24"));
  auto saved = GetShownColumnsSettings(*app_);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 21u);
  EXPECT_EQ((*saved)[1].Name, "ItemID");
  EXPECT_EQ((*saved)[1].Type, "ID");
  EXPECT_EQ((*saved)[20].Name, "N24");

  // The saved setting is used from then on, names that no longer exist drop out and
  // the ID column is added last.
  ASSERT_FALSE(UpdateSetting(*app_, "ShownColumnsSetting",
                             std::vector<settings::ShownColumnSetting>{{"Gone", "Text"}, {"N3", "Number"}}));
  // Cleared so the next read takes the new setting instead of a cached page.
  cache::ClearCache();
  d = GetData(*app_, 200, 0, "", "", "", "", {}, {});
  ASSERT_TRUE(d);
  EXPECT_THAT(Names(*d), ElementsAre("N3", "ItemID"));
  // Requested names must match exactly: Nope does not exist and qty differs in case from Qty, so
  // only the appended ID column remains.
  d = GetData(*app_, 200, 0, "", "", "", "", {"Nope", "qty"}, {});
  ASSERT_TRUE(d);
  EXPECT_THAT(Names(*d), ElementsAre("ItemID"));
}

TEST_F(DataGridTest, EmptyTargetsAreDroppedAndPagesAreCached) {
  // The criterion with no targets is dropped, so all seven items are counted.
  auto first = Page(200, 0, "", "", "", "", {"Sales"}, {Criterion("AND", "Region", "Text", "Equal", {})});
  EXPECT_EQ(first.row_count, 7);
  // A change behind the cache's back (a write the program does not count as one): the same
  // request, with or without the empty criterion, is answered from the cache.
  {
    const dbtools::UncountedWrites behind_the_cache;
    Exec("DELETE FROM StateTable WHERE ItemID = 'I1'");
  }
  // Still 7 rows: the request without the empty criterion is answered from the entry the first
  // request cached.
  EXPECT_EQ(Page(200, 0, "", "", "", "", {"Sales"}, {}).rows->size(), 7u);
  cache::ClearCache();
  // After clearing, the read sees the deletion.
  EXPECT_EQ(Page(200, 0, "", "", "", "", {"Sales"}, {}).rows->size(), 6u);
}

// A long list of one operator reaches the database through the grid's queries, the limit
// slicer's subquery included; a list with more changes between AND and OR than the
// database parses is refused with the limit named.
TEST_F(DataGridTest, LongCriteriaListsReachTheDatabase) {
  // 300 AND criteria alternating between Region in North or West and Day before 2024-05-06.
  std::vector<legacy::XmlCriterion> criteria;
  for (int i = 0; i < 300; ++i) {
    criteria.push_back(i % 2 ? Criterion("AND", "Day", "Date", "Less", {"2024-05-06"})
                             : Criterion("AND", "Region", "Text", "Equal", {"North", "West"}));
  }
  auto d = GetData(*app_, 200, 0, "", "", "", "", {"Sales"}, criteria);
  ASSERT_TRUE(d) << d.error().Message();
  // North or West with a day before 2024-05-06 leaves I1, I3 and I5; O'Neil is in West but its
  // NULL day fails Less.
  EXPECT_THAT(Column(*d, "ItemID"), ElementsAre("I1", "I3", "I5"));
  app::LimitSlicer top;
  top.sort_direction = "desc";
  top.sort_column = {"Sales", "Number"};
  top.limit = 2;
  // The slicer keeps the two highest Sales under the criteria, I5 (50) and I3 (30), and the page
  // then sorts those ascending.
  d = GetDataWithLimitSlicer(*app_, 200, 0, "Sales", "asc", "", "", {"Sales"}, criteria, top);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_THAT(Column(*d, "ItemID"), ElementsAre("I3", "I5"));

  // Keeps 52 criteria and alternates their operators, which makes 51 changes between AND and OR,
  // one over the limit.
  criteria.resize(52);
  for (std::size_t i = 0; i < criteria.size(); ++i) criteria[i].LogicOperator = i % 2 ? "OR" : "AND";
  const std::string refusal =
      "too many changes between AND and OR in the criteria: 51, at most 50 can be combined in one query";
  d = GetData(*app_, 200, 0, "", "", "", "", {"Sales"}, criteria);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), refusal);
  d = GetDataWithLimitSlicer(*app_, 200, 0, "Sales", "asc", "", "", {"Sales"}, criteria, top);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), refusal);
}

TEST_F(DataGridTest, LimitSlicerKeepsTheTopRowsUnderTheCriteria) {
  app::LimitSlicer top;
  top.sort_direction = "desc";
  top.sort_column = {"Sales", "Number"};
  top.limit = 2;
  // Among North items the top two by Sales are I5 and I3; the page orders them by Sales ascending.
  auto d = GetDataWithLimitSlicer(*app_, 200, 0, "Sales", "asc", "", "", {"Sales"},
                                  {Criterion("AND", "Region", "Text", "Equal", {"North"})}, top);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_THAT(Column(*d, "ItemID"), ElementsAre("I3", "I5"));
  // row_count and the Sales total (30+50 = 80) follow the slicer, while total_row_count stays the
  // unfiltered 7.
  EXPECT_EQ(d->row_count, 2);
  EXPECT_DOUBLE_EQ(d->column_totals->at("Sales"), 80.0);
  EXPECT_EQ(d->total_row_count, 7);

  top.sort_direction = "asc";
  d = GetDataWithLimitSlicer(*app_, 200, 0, "", "", "", "", {"Sales"}, {}, top);
  ASSERT_TRUE(d);
  EXPECT_THAT(Column(*d, "ItemID"), ElementsAre("I1", "O'Neil"));
}

TEST_F(DataGridTest, TotalsTurnInfinityIntoZeroAndSelectedRowsMatchExactly) {
  // Two values of 1e308 add up to more than a double holds, so their sum is infinite.
  Exec("UPDATE StateTable SET Qty = 1e308 WHERE ItemID IN ('I1', 'I2')");
  auto d = Page(200, 0, "", "", "", "", {"Sales", "Qty"}, {});
  // An infinite total is reported as 0, in the struct and in its JSON form.
  EXPECT_EQ(d.column_totals->at("Qty"), 0.0);
  EXPECT_EQ(nlohmann::ordered_json(d)["column_totals"]["Qty"], 0.0);

  // Only Number columns are totalled, so Region is absent; O'Neil's 1 plus I3's 30 gives 31.
  auto sel = GetSelectedRowTotals(*app_, {"O'Neil", "I3"}, {"Sales", "Region"});
  ASSERT_TRUE(sel) << sel.error().Message();
  EXPECT_EQ(sel->size(), 1u);
  EXPECT_DOUBLE_EQ(sel->at("Sales"), 31.0);
  // With no selected IDs a Number column still gets a total, of 0.
  sel = GetSelectedRowTotals(*app_, {}, {"Sales"});
  ASSERT_TRUE(sel) << sel.error().Message();
  EXPECT_EQ(sel->at("Sales"), 0.0);
}

TEST_F(DataGridTest, StoredTotalRowCountIsRecountedWhenUnknown) {
  // Both -1 and an empty value make the read count the rows itself, and the stored value is left
  // as it was.
  for (const char* stored : {"-1", ""}) {
    ASSERT_FALSE(UpdateSetting(*app_, "TotalRowCount", std::string(stored)));
    cache::ClearCache();
    EXPECT_EQ(Page(200, 0, "", "", "", "", {"Sales"}, {}).total_row_count, 7) << stored;
    EXPECT_EQ(StoredSetting("TotalRowCount"), stored);
  }
}

TEST_F(DataGridTest, SingleItemValues) {
  // The quote in O'Neil must reach the lookup intact; its Sales is 1.
  auto v = ExtractStateTableColumnValue(*app_, "Sales", "O'Neil");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(*v, 1);
  {
    const dbtools::UncountedWrites behind_the_cache;
    Exec("UPDATE StateTable SET Sales = 5 WHERE ItemID = 'O''Neil'");
  }
  EXPECT_EQ(*ExtractStateTableColumnValue(*app_, "Sales", "O'Neil"), 1);  // cached

  // A missing ID gives the same message as the database's no-rows error.
  auto missing = ExtractStateTableColumnValue(*app_, "Sales", "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), dbtools::ErrNoRows().Message());
  Exec("INSERT INTO StateTable (ItemID, Sales) VALUES ('nope', 3)");
  EXPECT_EQ(*ExtractStateTableColumnValue(*app_, "Sales", "nope"), 3);  // the failure was not cached

  // Values come back typed: Region as text, Day as an ISO time in UTC, Qty as a number.
  auto many = ExtractStateTableColumnValues(*app_, {"Region", "Day", "Qty"}, "I2");
  ASSERT_TRUE(many) << many.error().Message();
  EXPECT_EQ(many->at("Region"), "South");
  EXPECT_EQ(many->at("Day"), "2024-05-02T00:00:00Z");
  EXPECT_EQ(many->at("Qty"), 2);
  // An empty column list gives an empty map, not an error.
  EXPECT_TRUE(ExtractStateTableColumnValues(*app_, {}, "I2")->empty());
}

// Under the ratio model, Ratio's total is summed Profit over summed Revenue, not a sum of the item
// ratios.
TEST_F(AppTest, PerCategoryColumnsTotalTheirFormulaOnTheSums) {
  ProjectSpec spec;
  spec.columns = {{"ItemID", "ID"}, {"Region", "Text"}, {"Profit", "Number"}, {"Revenue", "Number"}};
  spec.rows = 0;
  spec.model = RatioModel();
  OpenProject(spec, "ratio.tulx");
  auto open = app_->Current();
  // Each item's Ratio is stored as profit/revenue, or 0 where revenue is 0.
  for (const auto& [id, region, profit, revenue] : std::vector<std::tuple<std::string, std::string, double, double>>{
           {"1", "A", 10, 100}, {"2", "A", 30, 100}, {"3", "B", 5, 0}, {"4", "B", 5, 0}}) {
    ASSERT_TRUE(
        open.Project->Db.Exec(open.projectCtx,
                              "INSERT INTO StateTable (ItemID, Region, Profit, Revenue, Ratio) VALUES (?, ?, ?, "
                              "?, ?)",
                              {id, region, profit, revenue, revenue == 0 ? 0.0 : profit / revenue}));
  }
  // The rows were written directly through the project context, so every cache is cleared before
  // reading.
  cache::ClearAllCache();

  auto d = GetData(*app_, 200, 0, "", "", "", "", {"Ratio", "Profit", "Revenue"}, {});
  ASSERT_TRUE(d) << d.error().Message();
  // Profit 50 over Revenue 200 gives 0.25.
  EXPECT_DOUBLE_EQ(d->column_totals->at("Ratio"), 50.0 / 200);  // not the sum 0.4 of the item values
  EXPECT_DOUBLE_EQ(d->column_totals->at("Profit"), 50.0);
  // Region A: 10+30 over 100+100 gives 0.2.
  d = GetData(*app_, 200, 0, "", "", "", "", {"Ratio", "Profit"}, {Criterion("AND", "Region", "Text", "Equal", {"A"})});
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_DOUBLE_EQ(d->column_totals->at("Ratio"), 0.2);
  // 10/0 is no number: it arrives as 0.
  d = GetData(*app_, 200, 0, "", "", "", "", {"Ratio"}, {Criterion("AND", "Region", "Text", "Equal", {"B"})});
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->column_totals->at("Ratio"), 0.0);
}

// Slicer values reach the per-category totals as bound values: a date with a time of
// day, and a number with more than two decimals, select the same items as the page.
TEST_F(AppTest, PerCategoryTotalsFollowDateAndNumberSlicers) {
  ProjectSpec spec;
  spec.columns = {{"ItemID", "ID"}, {"Profit", "Number"}, {"Revenue", "Number"}, {"Day", "Date"}, {"Weight", "Number"}};
  spec.rows = 0;
  spec.model = RatioModel();
  OpenProject(spec, "slicers.tulx");
  auto open = app_->Current();
  // Items 2 and 3 share the day 2024-05-02, one of them with a time; item 1 has Weight 0.004 and
  // the other two 0.006.
  for (const auto& [id, profit, revenue, day, weight] :
       std::vector<std::tuple<std::string, double, double, std::string, double>>{
           {"1", 10, 100, "2024-05-01", 0.004},
           {"2", 30, 100, "2024-05-02", 0.006},
           {"3", 5, 50, "2024-05-02 10:00:00", 0.006}}) {
    ASSERT_TRUE(open.Project->Db.Exec(
        open.projectCtx, "INSERT INTO StateTable (ItemID, Profit, Revenue, Day, Weight) VALUES (?, ?, ?, ?, ?)",
        {id, profit, revenue, day, weight}));
  }
  cache::ClearAllCache();

  struct Case {
    legacy::XmlCriterion criterion;
    std::int64_t rows;
    double ratio;
  };
  // Equal with a time matches items 2 and 3 by day: (30+5)/(100+50). Less than 05/02/2024 23:59:59
  // keeps only item 1, so that time is ignored too. Greater than 0.005 keeps 2 and 3. Equal to
  // 0.004 or 0.0061 matches only item 1, so the bound values keep all their decimals.
  const Case cases[] = {
      {Criterion("AND", "Day", "Date", "Equal", {"2024-05-02 10:00:00"}), 2, 35.0 / 150},
      {Criterion("AND", "Day", "Date", "Less", {"05/02/2024 23:59:59"}), 1, 10.0 / 100},
      {Criterion("AND", "Weight", "Number", "Greater", {"0.005"}), 2, 35.0 / 150},
      {Criterion("AND", "Weight", "Number", "Equal", {"0.004", "0.0061"}), 1, 10.0 / 100},
  };
  for (const auto& c : cases) {
    auto d = GetData(*app_, 200, 0, "", "", "", "", {"Ratio", "Profit"}, {c.criterion});
    ASSERT_TRUE(d) << c.criterion.Column.Name << ": " << d.error().Message();
    EXPECT_EQ(d->row_count, c.rows) << c.criterion.Column.Name << " " << c.criterion.Target[0];
    EXPECT_DOUBLE_EQ(d->column_totals->at("Ratio"), c.ratio) << c.criterion.Column.Name << " " << c.criterion.Target[0];
  }

  // A value that cannot be read as a date is refused with a message that names it.
  auto bad =
      GetData(*app_, 200, 0, "", "", "", "", {"Ratio"}, {Criterion("AND", "Day", "Date", "Equal", {"31.05.2024"})});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("31.05.2024"));
  // getColumnTotals reports the same parse failure through its own path.
  auto totals =
      getColumnTotals(*app_, "StateTable", {"Ratio"}, "", "", {Criterion("AND", "Day", "Date", "Equal", {"soon"})});
  ASSERT_FALSE(totals);
  EXPECT_THAT(totals.error().Message(), HasSubstr("unable to parse datetime soon"));
}

// The page's calls as JSON through the bound operations.
TEST_F(DataGridTest, ThePageCallsThroughTheContract) {
  auto bound = PageDispatcher();
  ASSERT_TRUE(bound);
  host::Dispatcher& d = *bound;
  using Json = host::Json;
  // Criteria in the form the page sends: a JSON array with the legacy field names.
  const Json north = Json::array({{{"LogicOperator", "AND"},
                                   {"Column", {{"Name", "Region"}, {"ColumnType", "Text"}}},
                                   {"CompareType", "Equal"},
                                   {"Target", {"North"}}}});

  // Arguments are positional, in the order of GetData's parameters after the app.
  auto page = d.Call("GetData", {200, 0, "Sales", "desc", "", "", {"Sales", "Day"}, north});
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ((*page)["row_count"], 3);
  EXPECT_EQ((*page)["columns"][2], Json({{"name", "ItemID"}, {"type", "ID"}}));
  // A row is an object keyed by column name, with Sales as a number and Day as an ISO time in UTC.
  EXPECT_EQ((*page)["rows"][0], Json({{"Sales", 50.0}, {"Day", "2024-05-05T00:00:00Z"}, {"ItemID", "I5"}}));
  EXPECT_EQ((*page)["column_totals"], Json({{"Sales", 90.0}}));

  const Json slicer = {
      {"sort_direction", "desc"}, {"sort_column", {{"name", "Sales"}, {"type", "Number"}}}, {"limit", 1}};
  // Null columns fall back to the default shown columns; limit 1 keeps only the top North item by
  // Sales, I5.
  page = d.Call("GetDataWithLimitSlicer", {200, 0, "", "", "", "", Json(nullptr), north, slicer});
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ((*page)["row_count"], 1);
  EXPECT_EQ((*page)["rows"][0]["ItemID"], "I5");

  // The second argument is the table alias written before each column.
  auto where = d.Call("GetCriteriaWhereClause", {north, "t"});
  ASSERT_TRUE(where) << where.error().Message();
  EXPECT_EQ(*where, "(1=1 AND t.`Region` LIKE 'North')");
  auto totals = d.Call("GetSelectedRowTotals", Json::array({Json::array({"I1", "I2"}), Json::array({"Sales", "Qty"})}));
  ASSERT_TRUE(totals) << totals.error().Message();
  // Qty 1+2 and Sales 10+20 for I1 and I2.
  EXPECT_EQ(*totals, Json({{"Qty", 3.0}, {"Sales", 30.0}}));
  auto value = d.Call("ExtractStateTableColumnValue", {"Region", "I4"});
  ASSERT_TRUE(value) << value.error().Message();
  EXPECT_EQ(*value, "South");
}

TEST_F(AppTest, GridWithoutProjectIsEmpty) {
  // Starts the app without opening a project.
  Start();
  auto d = GetData(*app_, 200, 0, "", "", "", "", {}, {});
  ASSERT_TRUE(d);
  // Every pointer field serialises as null and both counts as 0.
  EXPECT_EQ(
      nlohmann::ordered_json(*d).dump(),
      R"({"columns":null,"rows":null,"row_count":0,"total_row_count":0,"column_totals":null,"column_type_map":null})");
  EXPECT_FALSE(getFilteredRowCount(*app_, "StateTable", {}, "", "", false));
  // Column totals fail outright when no project is loaded.
  auto totals = getColumnTotals(*app_, "StateTable", {"A"}, "", "", {});
  ASSERT_FALSE(totals);
  EXPECT_EQ(totals.error().Message(), "project not loaded");
}

// A run of one operator is written flat, however long; each change between AND and OR
// nests once more, and lists with more changes than the database parses are refused
// before any text is built.
TEST(CriteriaWhereClause, LongListsAndTheNestingLimit) {
  struct Case {
    std::string name;
    std::vector<std::string> ops;
    std::string refusal;  // empty: accepted
  };
  // alternating(n) gives n+1 operators that change n times: AND, OR, AND, and so on.
  auto alternating = [](std::size_t changes) {
    std::vector<std::string> ops;
    for (std::size_t i = 0; i <= changes; ++i) ops.push_back(i % 2 ? "OR" : "AND");
    return ops;
  };
  // The case of AND and 199 OR has a single change; 50 changes is the most accepted.
  const Case cases[] = {
      {"no criteria", {}, ""},
      {"200 AND", std::vector<std::string>(200, "AND"), ""},
      {"AND and 199 OR",
       [] {
         std::vector<std::string> ops(200, "OR");
         ops[0] = "AND";
         return ops;
       }(),
       ""},
      {"50 changes", alternating(50), ""},
      {"51 changes", alternating(51),
       "too many changes between AND and OR in the criteria: 51, at most 50 can be combined in one query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<legacy::XmlCriterion> criteria;
    for (const auto& op : c.ops) criteria.push_back(Criterion(op, "Region", "Text", "Equal", {"North"}));
    // The shown text, the bound form with placeholders and the view condition must accept and
    // refuse the same lists.
    auto shown = app::CriteriaWhereClause(criteria, "t");
    auto bound = app::BoundCriteriaWhereClause(criteria, "t");
    auto plain = app::ViewCriteriaCondition(criteria);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(shown);
      ASSERT_FALSE(bound);
      ASSERT_FALSE(plain);
      // Each refusal carries the same message and matches the nesting error, so callers can test
      // for that error.
      for (const util::Error& err : {shown.error(), bound.error(), plain.error()}) {
        EXPECT_EQ(err.Message(), c.refusal);
        EXPECT_TRUE(err.Is(legacy::ErrCriteriaNesting()));
      }
      continue;
    }
    // One opening parenthesis per run of one operator.
    std::string want_shown = "1=1";
    std::string want_bound = "1=1";
    std::size_t runs = 0;
    // For AND, OR, OR this builds 1=1 AND x) OR x OR x, and two opening parentheses plus a closing
    // one give ((1=1 AND x) OR x OR x).
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
      const bool new_run = i == 0 || c.ops[i] != c.ops[i - 1];
      if (new_run && i > 0) {
        want_shown += ")";
        want_bound += ")";
      }
      runs += new_run;
      want_shown += " " + c.ops[i] + " t.`Region` LIKE 'North'";
      want_bound += " " + c.ops[i] + " t.`Region` LIKE ?";
    }
    if (runs > 0) {
      want_shown = std::string(runs, '(') + want_shown + ")";
      want_bound = std::string(runs, '(') + want_bound + ")";
    }
    ASSERT_TRUE(shown) << shown.error().Message();
    EXPECT_EQ(*shown, want_shown);
    ASSERT_TRUE(bound) << bound.error().Message();
    EXPECT_EQ(bound->sql, want_bound);
    // One bound argument per criterion, since each has one target.
    EXPECT_EQ(bound->args.size(), c.ops.size());
    ASSERT_TRUE(plain) << plain.error().Message();
  }
}

TEST(CriteriaWhereClause, Conditions) {
  struct Case {
    legacy::XmlCriterion criterion;
    std::string want;
  };
  // Number targets are written with two decimals (2.499 becomes 2.50, 1e3 becomes 1000.00).
  // Lower-case and is written upper. Text Equal uses LIKE while NewABC uses <>. A US date becomes
  // ISO, quotes are doubled, and in a name a backtick becomes ´ and brackets become _.
  const Case cases[] = {
      {Criterion("AND", "Region", "Text", "Equal", {"North"}), "(1=1 AND t.`Region` LIKE 'North')"},
      {Criterion("and", "Qty", "Number", "Equal", {"1", "2.499"}), "(1=1 AND t.`Qty` IN (1.00, 2.50))"},
      {Criterion("AND", "Qty", "Number", "Equal", {"1e3"}), "(1=1 AND t.`Qty` = 1000.00)"},
      {Criterion("AND", "ABC", "NewABC", "NotEqual", {"A"}), "(1=1 AND t.`ABC` <> 'A')"},
      {Criterion("AND", "Day", "Date", "Equal", {"05/31/2024"}), "(1=1 AND DATE(t.`Day`) = DATE('2024-05-31'))"},
      {Criterion("AND", "Day", "Date", "Less", {"2024-05-31"}), "(1=1 AND DATE(t.`Day`) < DATE('2024-05-31'))"},
      {Criterion("AND", "Name", "Text", "Contains", {"O'Neil"}), "(1=1 AND t.`Name` LIKE '%O''Neil%')"},
      {Criterion("OR", "Name", "Text", "DoesNotStartWith", {"x"}), "(1=1 OR t.`Name` NOT LIKE 'x%')"},
      {Criterion("AND", "Qty", "Number", "Contains", {"5"}), "(1=1 AND t.`Qty` LIKE '%5%')"},
      {Criterion("AND", "Odd`[x]", "Text", "NotEqual", {"a", "b"}), "(1=1 AND t.`Odd´_x_` NOT IN ('a', 'b'))"},
  };
  for (const auto& c : cases) {
    auto got = app::CriteriaWhereClause({c.criterion}, "t");
    ASSERT_TRUE(got) << c.want << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(*app::CriteriaWhereClause({}, "t"), "1=1");
  // A second criterion nests the first in one more pair of parentheses.
  EXPECT_EQ(*app::CriteriaWhereClause({Criterion("AND", "Region", "Text", "Equal", {"North"}),
                                       Criterion("OR", "Region", "Text", "Equal", {"South"})},
                                      "StateTable"),
            "((1=1 AND StateTable.`Region` LIKE 'North') OR StateTable.`Region` LIKE 'South')");
}

TEST(CriteriaWhereClause, Failures) {
  struct Case {
    std::vector<legacy::XmlCriterion> criteria;
    std::string alias;
    std::string want;
  };
  // A date target with a time fails here, though bound totals accept it. A comma decimal fails.
  // Greater needs exactly one target and Equal at least one. A logic operator carrying extra SQL
  // and an alias with more than a name are refused.
  const Case cases[] = {
      {{Criterion("AND", "Day", "Date", "Equal", {"2024-05-31 10:00:00"})},
       "t",
       "error parsing target value: unable to parse datetime 2024-05-31 10:00:00: "},
      {{Criterion("AND", "Qty", "Number", "Equal", {"12,5"})},
       "t",
       "error parsing target value: unable to parse number 12,5: "},
      {{Criterion("AND", "Qty", "Number", "Greater", {"1", "2"})},
       "t",
       "no matching criterion comparetype Greater and targetvalue length 2"},
      {{Criterion("AND", "Qty", "Number", "Equal", {})},
       "t",
       "no matching criterion comparetype Equal and targetvalue length 0"},
      {{Criterion("AND 1=1) OR (1", "Qty", "Number", "Equal", {"1"})}, "t", "invalid criterion logicoperator"},
      {{}, "t WHERE 1=1; --", "invalid table alias"},
  };
  for (const auto& c : cases) {
    auto got = app::CriteriaWhereClause(c.criteria, c.alias);
    ASSERT_FALSE(got) << c.want;
    EXPECT_THAT(got.error().Message(), ::testing::StartsWith(c.want));
  }
}

}  // namespace
}  // namespace apptest
