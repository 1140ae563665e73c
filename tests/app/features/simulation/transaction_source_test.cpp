/*
 * Tests the transaction source layer: it parses transaction dates, reads graph points from the
 * procurement and sale drill-down tables, applies the graph filter, computes outlier statistics,
 * pages transaction rows, reads the connected setup and its columns, indexes reference and ID
 * columns, reads policy values and the settings document, and gives empty answers when a source is
 * missing. Each fixture test opens a project through TransactionTest with items A and O'Brien and
 * inserts drill-down rows with Procurement and Sale. After settings_ changes, Save writes the
 * settings and clears the cache. Tests that edit the settings table with SQL clear the cache
 * themselves. TransactionTest's UTC zone and fixed clock make zone-less dates read as UTC
 * midnights.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/core/settings_access.hpp"
#include "app/features/simulation/transaction_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Each text is parsed and printed back in RFC 3339. A text without a zone comes back with Z, an
// offset is kept as written, and fractional seconds survive, as ".25" shows. A case with an empty
// want must be refused with "unrecognized date format".
TEST(TransactionDateTest, AcceptedLayouts) {
  struct Case {
    const char* text;
    const char* want;  // empty: refused
  };
  const Case cases[] = {
      {"2024-03-05", "2024-03-05T00:00:00Z"},
      {"2024-03-05 14:30:00", "2024-03-05T14:30:00Z"},
      {"2024-03-05 9:05:07", "2024-03-05T09:05:07Z"},
      {"2024-03-05T14:30:00+01:00", "2024-03-05T14:30:00+01:00"},
      {"2024-03-05T10:00:00-02:30", "2024-03-05T10:00:00-02:30"},
      {"2024-03-05T14:30:00Z", "2024-03-05T14:30:00Z"},
      {"2024-03-05T14:30:00", "2024-03-05T14:30:00Z"},
      {"2024-03-05 14:30:00.25", "2024-03-05T14:30:00.25Z"},
      {"31-12-2024", ""},
      {"2024-02-30", ""},
      {"2024-03-05T25:00:00", ""},
      {"2024-03-05 14:30:00+01:00", ""},  // a zone only after "T"
      {"2024-03-05T14:30:00+0100", ""},
      {"2024-03-05 14:30", ""},
      {"yesterday", ""},
  };
  for (const auto& c : cases) {
    auto t = app::parseLumexDate(c.text);
    // A want whose first character is the terminator is the refused case.
    if (*c.want == '\0') {
      ASSERT_FALSE(t) << c.text;
      EXPECT_THAT(t.error().Message(), HasSubstr("unrecognized date format")) << c.text;
    } else {
      ASSERT_TRUE(t) << c.text << ": " << t.error().Message();
      EXPECT_EQ(app::FormatRfc3339(*t), c.want);
    }
  }
  // The empty string has its own message, distinct from the unrecognized-format one, so it is
  // checked outside the table.
  auto empty = app::parseLumexDate("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "empty date string");
}

// Item A has stock 20, reorder point 5, reorder quantity 10 and lead time 2. The quote in O'Brien
// exercises bound values in the readers.
class TransactionSourceTest : public TransactionTest {
 protected:
  void SetUp() override {
    TransactionTest::SetUp();
    OpenWith({{"A", 20.0, 5.0, 10.0, 2.0}, {"O'Brien", 1.0, 0.0, 0.0, 0.0}});
  }
  // Renders each graph point of the item as "date type units". On failure it records a test
  // failure and returns an empty list, so callers still have a list to compare.
  std::vector<std::string> PointTexts(const std::string& item) {
    auto points = app::getTransactionGraphDataPoints(*app_, item);
    EXPECT_TRUE(points) << points.error().Message();
    std::vector<std::string> out;
    if (!points) return out;
    for (const auto& p : *points) out.push_back(util::Format("%s %s %v", app::FormatRfc3339(p.Date), p.Type, p.Units));
    return out;
  }
};

TEST_F(TransactionSourceTest, GraphPointsOfAnItem) {
  Procurement("A", 10, "2024-01-05");
  Procurement("A", 5, "2024-01-05 00:00:00");  // another spelling of the day: its own point
  Procurement("A", 7, "1999-12-31");           // before the cut-off
  Procurement("A", 8, "2000-01-01");
  Procurement("A", 9, "31-12-2024");  // unreadable
  // A row with a NULL date gives no point: neither units 3 nor the unreadable 9 appear in the
  // expected list.
  Exec("INSERT INTO lumex_p1_drilldown VALUES ('A', 3, NULL, 's')");
  Sale("A", 2, "2024-02-01");
  Sale("A", 4, "2024-02-01");  // summed per day and type
  Sale("A", 1, "2024-03-05T10:00:00+02:00");
  // Item B's sale must not reach A's points.
  Sale("B", 1, "2024-02-01");
  // Newest first; points of one instant in any order.
  auto points = app::getTransactionGraphDataPoints(*app_, "A");
  ASSERT_TRUE(points);
  // Dates are compared by instant, so the +02:00 sale orders by its UTC moment, 08:00 on
  // 2024-03-05, and not by its written clock time.
  for (std::size_t i = 1; i < points->size(); ++i) EXPECT_GE((*points)[i - 1].Date.instant, (*points)[i].Date.instant);
  // The list is unordered because both procurements of 2024-01-05 fall at one instant. The two
  // sales of 2024-02-01 merge into 6, while the two procurements stay apart because their date
  // texts differ.
  EXPECT_THAT(PointTexts("A"),
              UnorderedElementsAre("2024-03-05T10:00:00+02:00 sale 1", "2024-02-01T00:00:00Z sale 6",
                                   "2024-01-05T00:00:00Z procurement 5", "2024-01-05T00:00:00Z procurement 10",
                                   "2000-01-01T00:00:00Z procurement 8"));

  // Flipping both signs negates every unit but keeps the same points and dates.
  settings_.FlipSaleSign = true;
  settings_.FlipProcurementSign = true;
  Save();
  EXPECT_THAT(PointTexts("A"),
              UnorderedElementsAre("2024-03-05T10:00:00+02:00 sale -1", "2024-02-01T00:00:00Z sale -6",
                                   "2024-01-05T00:00:00Z procurement -5", "2024-01-05T00:00:00Z procurement -10",
                                   "2000-01-01T00:00:00Z procurement -8"));
}

// The quote in O'Brien must match exactly. An injection-like id finds nothing even though a row
// with a similar id exists.
TEST_F(TransactionSourceTest, ItemIdsAreBoundValues) {
  Sale("O'Brien", 3, "2024-02-01");
  Sale("x' OR '1'='1", 100, "2024-02-01");
  EXPECT_THAT(PointTexts("O'Brien"), ElementsAre("2024-02-01T00:00:00Z sale 3"));
  // The text differs from the inserted id "x' OR '1'='1". The empty result shows the id is matched
  // literally and not spliced into the SQL.
  EXPECT_THAT(PointTexts("x' OR 1=1 --"), IsEmpty());
}

TEST_F(TransactionSourceTest, GraphFilterOnOneTableLeavesTheOtherWhole) {
  Procurement("A", 10, "2024-01-05", "acme");
  Sale("A", 2, "2024-02-01", "web");
  Sale("A", 4, "2024-02-02", "shop");
  legacy::XmlCriterion web = Criterion("Channel", "web");
  settings_.GraphFilter = {web};
  Save();
  // The shop sale drops out. The procurement stays, because its table has Supplier, not Channel,
  // so the Channel criterion leaves that table whole.
  EXPECT_THAT(PointTexts("A"), ElementsAre("2024-02-01T00:00:00Z sale 2", "2024-01-05T00:00:00Z procurement 10"));

  // The transaction page still lists all three rows, and _in_graph marks whether each row passes
  // the graph filter.
  auto page = app::GetE2ETransactionData(*app_, "A", 200, 0, "Qty", "asc", "", "");
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ(page->rows->size(), 3u);
  std::vector<std::string> flags;
  for (const auto& r : *page->rows)
    flags.push_back(util::Format("%s %v", r["type"].get<std::string>(), r["_in_graph"].get<int>()));
  // Rows follow Qty ascending: the web sale of 2 is in the graph, the shop sale of 4 is out, and
  // the procurement of 10 is in.
  EXPECT_THAT(flags, ElementsAre("sale 1", "sale 0", "procurement 1"));
}

// Number criteria of the graph filter: a plain number filters, and so does a number an
// earlier version stored as typed that reads as one; one that cannot be converted is an
// error of the graph points, the outlier statistics and the transaction table, naming the
// value, and never a filter left out.
TEST_F(TransactionSourceTest, GraphFilterNumbersThatCannotBeConvertedAreAnError) {
  Procurement("A", 10, "2024-01-05");
  Sale("A", 2, "2024-02-01");
  Sale("A", 4, "2024-02-02");
  struct Case {
    std::string target;
    std::vector<std::string> points;  // empty: refused with error
    std::string error;
  };
  // With "3", the quantities 4 and 10 stay. "1.000" reads as one and keeps all three quantities.
  // The comma forms and "abc" must fail with a message naming the value.
  const Case cases[] = {
      {"3", {"2024-02-02T00:00:00Z sale 4", "2024-01-05T00:00:00Z procurement 10"}, ""},
      {"1.000",
       {"2024-02-02T00:00:00Z sale 4", "2024-02-01T00:00:00Z sale 2", "2024-01-05T00:00:00Z procurement 10"},
       ""},
      {"2,5", {}, "unable to parse number 2,5"},
      {"1.000,5", {}, "unable to parse number 1.000,5"},
      {"abc", {}, "unable to parse number abc"},
  };
  // Each case replaces the whole graph filter with a single Greater criterion on Qty typed Number,
  // then reads points, stats and page under it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    legacy::XmlCriterion more = Criterion("Qty", c.target);
    more.Column.ColumnType = "Number";
    more.CompareType = "Greater";
    settings_.GraphFilter = {more};
    Save();
    auto points = app::getTransactionGraphDataPoints(*app_, "A");
    auto stats = app::getLumexOutlierStats(*app_, "A", true, settings_);
    auto page = app::GetE2ETransactionData(*app_, "A", 200, 0, "Qty", "desc", "", "");
    if (c.error.empty()) {
      EXPECT_THAT(PointTexts("A"), testing::ElementsAreArray(c.points));
      EXPECT_TRUE(stats) << stats.error().Message();
      ASSERT_TRUE(page) << page.error().Message();
      std::vector<int> flags;
      for (const auto& r : *page->rows) flags.push_back(r["_in_graph"].get<int>());
      // The page is sorted by Qty descending (10, 4, 2), so only the last flag varies: the sale of
      // 2 passes with 1.000 and fails with 3.
      const int small = c.points.size() == 3 ? 1 : 0;  // the sale of 2
      EXPECT_THAT(flags, ElementsAre(1, 1, small));
      continue;
    }
    // Points, statistics and page must all fail, each naming the value. The streamed size is
    // printed only if one of them unexpectedly succeeds.
    ASSERT_FALSE(points) << points->size() << " points";
    EXPECT_THAT(points.error().Message(), HasSubstr(c.error));
    ASSERT_FALSE(stats);
    EXPECT_THAT(stats.error().Message(), HasSubstr(c.error));
    ASSERT_FALSE(page) << page->rows->size() << " rows";
    EXPECT_THAT(page.error().Message(), HasSubstr(c.error));
  }
}

// FlipSaleSign is on, so the negative stored quantities are read back as positive sales before the
// deviation and median are taken.
TEST_F(TransactionSourceTest, OutlierStatisticsOfSingleSales) {
  settings_.FlipSaleSign = true;
  Save();
  struct Case {
    std::vector<double> sales;
    double stddev, median;
    bool apply;
  };
  const std::vector<Case> cases = {
      {{-2, -4, -6}, std::sqrt(8.0 / 3.0), 4, true},  // stored negative: the median turns
      {{-5}, 0, 5, true},
      {{}, 1.0, 0, false},  // no sales: no deviation
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case writes to its own item (I0, I1, I2), so sales of one case never mix into the next.
    const std::string item = "I" + std::to_string(n++);
    for (double q : c.sales) Sale(item, q, "2024-02-01");
    auto stats = app::getLumexOutlierStats(*app_, item, true, settings_);
    ASSERT_TRUE(stats) << stats.error().Message();
    EXPECT_NEAR(stats->stddev, c.stddev, 1e-12) << item;
    EXPECT_EQ(stats->median, c.median) << item;
    EXPECT_EQ(stats->apply, c.apply) << item;
  }
  // With the flag off, apply is false even for I0, which has sales.
  auto off = app::getLumexOutlierStats(*app_, "I0", false, settings_);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->apply);
}

// The page is a union of both drill-down tables. A row from one table carries null in the columns
// only the other table has, and the type column tells the rows apart.
TEST_F(TransactionSourceTest, UnionPadsMissingColumnsWithNull) {
  Procurement("A", 10, "2024-01-05", "acme");
  Sale("A", 2, "2024-02-01", "web");
  auto page = app::GetE2ETransactionData(*app_, "A", 200, 0, "", "", "", "");
  ASSERT_TRUE(page) << page.error().Message();
  std::vector<std::string> columns;
  for (const auto& c : *page->columns) columns.push_back(c.Name + ":" + c.Type);
  // Item and Qty appear once, since both tables name them alike. The procurement table's columns
  // come first, then the sale-only columns, then type, which alone is typed lowercase "text".
  EXPECT_THAT(columns, ElementsAre("Item:Text", "Qty:Number", "PDate:Text", "Supplier:Text", "SDate:Text",
                                   "Channel:Text", "type:text"));
  EXPECT_EQ(page->row_count, 2);
  const auto& p = page->rows->at(0);
  const auto& s = page->rows->at(1);
  EXPECT_EQ(p["type"], "procurement");
  EXPECT_TRUE(p["SDate"].is_null());
  EXPECT_TRUE(p["Channel"].is_null());
  EXPECT_EQ(s["type"], "sale");
  EXPECT_TRUE(s["PDate"].is_null());
  EXPECT_EQ(s["SDate"], "2024-02-01");
  EXPECT_EQ(s["_in_graph"], 1);  // no filter: every row counts
  EXPECT_EQ(page->column_type_map->at("type"), "text");
}

// Five sales of 1 to 5 on successive February days alternate channel: odd quantities are Web, even
// ones shop. One procurement of 50 is added.
TEST_F(TransactionSourceTest, TransactionPages) {
  for (int i = 1; i <= 5; ++i) Sale("A", i, util::Format("2024-02-%02d", i), i % 2 ? "Web" : "shop");
  Procurement("A", 50, "2024-01-01");
  auto qty = [&](const std::string& dir, const std::string& search, const std::string& column, int limit = 200,
                 int offset = 0) {
    auto page = app::GetE2ETransactionData(*app_, "A", limit, offset, "Qty", dir, search, column);
    EXPECT_TRUE(page) << page.error().Message();
    std::vector<double> out;
    if (page) {
      for (const auto& r : *page->rows) out.push_back(r["Qty"].get<double>());
      out.push_back(static_cast<double>(page->row_count));  // the count comes last
    }
    return out;
  };
  // The direction text is read case-insensitively. The trailing 6 is the total row count.
  EXPECT_THAT(qty("DESC", "", ""), ElementsAre(50, 5, 4, 3, 2, 1, 6));
  // Limit 2 with offset 1 skips 50 and returns 5 and 4, while row_count stays at the full 6.
  EXPECT_THAT(qty("Desc", "", "", 2, 1), ElementsAre(5, 4, 6));
  // An unrecognized direction such as "up" sorts ascending.
  EXPECT_THAT(qty("up", "", ""), ElementsAre(1, 2, 3, 4, 5, 50, 6));
  EXPECT_THAT(qty("asc", "WEB", "Channel"), ElementsAre(1, 3, 5, 3));     // LIKE ignores ASCII case
  EXPECT_THAT(qty("asc", "web", ""), ElementsAre(1, 2, 3, 4, 5, 50, 6));  // no search column: no search
  // The search text is bound, so an injection-like search matches no channel and the count is 0.
  EXPECT_THAT(qty("asc", "x' OR '1'='1", "Channel"), ElementsAre(0));
  // The pattern "_e_" matches the three-letter "Web", while "shop" has four letters and fails. The
  // count 3 covers only matching rows.
  EXPECT_THAT(qty("asc", "_e_", "Channel"), ElementsAre(1, 3, 5, 3));  // wildcards match as patterns

  // ShownColumns limits and orders the keys of each row, and _in_graph is appended after them.
  settings_.ShownColumns = {{"SDate", "Date"}, {"Qty", "Number"}};
  Save();
  auto page = app::GetE2ETransactionData(*app_, "A", 1, 0, "", "", "", "");
  ASSERT_TRUE(page);
  // With no sort column the first row is the procurement, whose SDate is null.
  EXPECT_EQ(page->rows->at(0).dump(), R"({"SDate":null,"Qty":50.0,"_in_graph":1})");

  // An item with no rows gives an empty page that still lists the two shown columns.
  auto none = app::GetE2ETransactionData(*app_, "nobody", 200, 0, "", "", "", "");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->row_count, 0);
  EXPECT_THAT(*none->rows, IsEmpty());
  EXPECT_EQ(none->columns->size(), 2u);

  // Sorting by a column neither table has is an error.
  auto bad = app::GetE2ETransactionData(*app_, "A", 200, 0, "Nope", "", "", "");
  EXPECT_FALSE(bad);
}

TEST_F(TransactionSourceTest, SetupsAndColumns) {
  auto by_table = app::GetLumexDrilldownColumnsByTable(*app_);
  ASSERT_TRUE(by_table);
  // Each drill-down table reports its own four columns.
  EXPECT_EQ(by_table->procurement_columns.size(), 4u);
  EXPECT_EQ(by_table->sale_columns.size(), 4u);
  auto graph = app::GetLumexDrilldownColumnsForGraph(*app_);
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->size(), 6u);  // Item and Qty once

  // Two entries: procurements alone.
  Exec("UPDATE settings_ProjectSettingsTable SET Value = ? WHERE Key = 'ConnectedLumexSetup'",
       {R"({"columns":[{"bucket":"p1"},{"bucket":"s1"}]})"});
  Procurement("A", 10, "2024-01-05");
  Sale("A", 2, "2024-02-01");
  cache::ClearAllCache();
  // With two entries, the sale of 2 in lumex_s1_drilldown no longer appears among the points.
  EXPECT_THAT(PointTexts("A"), ElementsAre("2024-01-05T00:00:00Z procurement 10"));
  by_table = app::GetLumexDrilldownColumnsByTable(*app_);
  ASSERT_TRUE(by_table);
  EXPECT_THAT(by_table->sale_columns, IsEmpty());

  // A bucket id that would change the SQL is refused.
  Exec("UPDATE settings_ProjectSettingsTable SET Value = ? WHERE Key = 'ConnectedLumexSetup'",
       {R"({"columns":[{"bucket":"p1` UNION SELECT 1 --"},{"bucket":"s1"}]})"});
  // The setup was changed by direct SQL, so the cache must be cleared before the read sees it.
  cache::ClearAllCache();
  auto refused = app::GetE2ETransactionData(*app_, "A", 200, 0, "", "", "", "");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), HasSubstr("refused table name"));

  // One entry: no source.
  Exec("UPDATE settings_ProjectSettingsTable SET Value = ? WHERE Key = 'ConnectedLumexSetup'",
       {R"({"columns":[{"bucket":"p1"}]})"});
  cache::ClearAllCache();
  auto fewer = app::GetE2ETransactionData(*app_, "A", 200, 0, "", "", "", "");
  ASSERT_FALSE(fewer);
  // With a single entry the page fails with this exact message.
  EXPECT_EQ(fewer.error().Message(), "LUMEX setup has fewer than 2 columns");
  by_table = app::GetLumexDrilldownColumnsByTable(*app_);
  ASSERT_TRUE(by_table);
  // The column listing, unlike the page, answers with empty lists instead of failing.
  EXPECT_THAT(by_table->procurement_columns, IsEmpty());
}

// Values are gathered from both tables, merged, sorted, searched and cut to the limit.
TEST_F(TransactionSourceTest, DistinctValuesOverBothTables) {
  Procurement("A", 1, "2024-01-01");
  Procurement("B", 2.5, "2024-01-01");
  Sale("A", 1, "2024-01-01");
  Sale("C", 3, "2024-01-01");
  auto values = [&](const std::string& column, const std::string& search, int limit) {
    auto v = app::GetLumexDrilldownDistinctColumnValues(*app_, column, search, limit);
    EXPECT_TRUE(v) << v.error().Message();
    return v ? *v : std::vector<std::string>{};
  };
  EXPECT_THAT(values("Item", "", 100), ElementsAre("A", "B", "C"));
  EXPECT_THAT(values("Item", "", 2), ElementsAre("A", "B"));
  // The search "c" finds "C", so the search ignores case.
  EXPECT_THAT(values("Item", "c", 100), ElementsAre("C"));
  // Qty values print in shortest form. The 1 present in both tables appears once.
  EXPECT_THAT(values("Qty", "", 100), ElementsAre("1", "2.5", "3"));
  // Channel exists only in the sale table, and every sale used the default channel "web".
  EXPECT_THAT(values("Channel", "", 100), ElementsAre("web"));
  // An unknown column gives an empty list, not an error.
  EXPECT_THAT(values("Nope", "", 100), IsEmpty());
  EXPECT_THAT(values("Item", "' OR 1=1 --", 100), IsEmpty());
}

TEST_F(TransactionSourceTest, ReferenceColumnIsIndexedWhereItIsSetAndWhereTheProjectIsOpened) {
  // (drill-down table, indexed column) of every index on the drill-down tables.
  auto indexes = [&] {
    auto rows = app_->Current().Project->Db.Query(
        util::Context::Background(),
        "SELECT m.tbl_name, i.name FROM sqlite_master m, pragma_index_info(m.name) i "
        "WHERE m.type = 'index' AND m.tbl_name LIKE 'lumex%' ORDER BY 1, 2");
    EXPECT_TRUE(rows);
    std::vector<std::pair<std::string, std::string>> out;
    while (rows && rows->Next()) out.emplace_back(rows->Text(0), rows->Text(1));
    return out;
  };
  auto drop = [&] {
    // Index names follow the form table_ref_column, which the drop relies on.
    for (const auto& [table, column] : indexes()) Exec("DROP INDEX `" + table + "_ref_" + column + "`");
  };
  // Writing the settings indexes the reference column of both tables.
  EXPECT_THAT(indexes(), ElementsAre(Pair("lumex_p1_drilldown", "Item"), Pair("lumex_s1_drilldown", "Item")));
  // So does writing them through the generic setting write, as the page does.
  drop();
  settings_.ReferenceIDColumn = "Qty";
  // UpdateSetting returns an error value, which must be empty for the write to count as done.
  ASSERT_FALSE(app::UpdateSetting(*app_, settings::kE2ETransactionSettingsKey, settings_));
  EXPECT_THAT(indexes(), ElementsAre(Pair("lumex_p1_drilldown", "Qty"), Pair("lumex_s1_drilldown", "Qty")));
  // A project whose tables came without the index: a read never makes it (it reads without),
  // opening the project does.
  settings_.ReferenceIDColumn = "Item";
  Save();
  drop();
  Sale("A", 1, "2024-01-01");
  // The read succeeds on the unindexed tables and leaves them without an index.
  ASSERT_TRUE(app::getTransactionGraphDataPoints(*app_, "A"));
  EXPECT_THAT(indexes(), IsEmpty());
  // Saving and loading the project file again rebuilds both indexes.
  ASSERT_FALSE(app_->SaveProjectFile());
  Load(dir_ / "p.tulx");
  EXPECT_THAT(indexes(), ElementsAre(Pair("lumex_p1_drilldown", "Item"), Pair("lumex_s1_drilldown", "Item")));
}

TEST_F(TransactionSourceTest, OneItemsPolicyValuesAreReadThroughAnIndex) {
  const std::string lookup = "SELECT Stock FROM StateTable WHERE ItemID = 'A'";
  auto plan = [&] {
    // Column 3 of each EXPLAIN QUERY PLAN row is its detail text, joined here with semicolons.
    auto rows = app_->Current().Project->Db.Query(util::Context::Background(), "EXPLAIN QUERY PLAN " + lookup);
    EXPECT_TRUE(rows);
    std::string out;
    while (rows && rows->Next()) out += rows->Text(3) + ";";
    return out;
  };
  auto graph = [&] {
    cache::ClearAllCache();
    auto g = app::GetTransactionGraphData(*app_, "A", false, 0, {}, {});
    EXPECT_TRUE(g) << g.error().Message();
    // Today's level, the first data point, equals the item's current stock. -1 marks a failed
    // read.
    return g ? g->DataPoints.front().Value : -1.0;
  };
  Sale("A", 1, "2024-06-01");
  // Writing the settings indexed the ID column: the lookup searches instead of scanning.
  EXPECT_THAT(plan(), HasSubstr("USING INDEX"));
  EXPECT_EQ(graph(), 20);
  // A state table made again without it: the graph reads it by a scan and makes no index;
  // the change that makes the table again indexes it (IndexDrilldownTables).
  Exec("CREATE TABLE copy AS SELECT * FROM StateTable");
  Exec("DROP TABLE StateTable");
  Exec("ALTER TABLE copy RENAME TO StateTable");
  Exec("UPDATE StateTable SET Stock = 21 WHERE ItemID = 'A'");
  EXPECT_THAT(plan(), HasSubstr("SCAN"));
  EXPECT_EQ(graph(), 21);
  EXPECT_THAT(plan(), HasSubstr("SCAN"));
  // Called directly, this rebuilds the ID index on the recreated state table.
  app::IndexDrilldownTables(*app_);
  EXPECT_THAT(plan(), HasSubstr("USING INDEX"));
  EXPECT_EQ(graph(), 21);
  // Reads through the index find what a scan finds, quotes included.
  auto stock = app::getTransactionCurrentUnits(*app_, "O'Brien", settings_);
  ASSERT_TRUE(stock) << stock.error().Message();
  EXPECT_EQ(*stock, 1);
}

TEST_F(TransactionSourceTest, PolicyReaders) {
  // Row N has a null Stock and a text ROP that does not read as a number.
  Exec("INSERT INTO StateTable (ItemID, Stock, ROP, ROQ, LT) VALUES ('N', NULL, 'abc', NULL, NULL)");
  // 1e400 and -1e400 exceed the double range, so the cells hold infinities.
  Exec("INSERT INTO StateTable (ItemID, Stock, ROP, ROQ, LT) VALUES ('F', 1e400, -1e400, 3, 2)");
  auto value = [&](auto reader, const std::string& item) { return reader(*app_, item, settings_); };
  // A null cell reads 0; an unreadable text fails.
  EXPECT_EQ(*value(app::getTransactionCurrentUnits, "N"), 0);
  EXPECT_THAT(value(app::getTransactionReorderPoint, "N").error().Message(), HasSubstr("failed to convert"));
  // Infinities read 0.
  EXPECT_EQ(*value(app::getTransactionCurrentUnits, "F"), 0);
  EXPECT_EQ(*value(app::getTransactionReorderPoint, "F"), 0);
  EXPECT_EQ(*value(app::getTransactionROQ, "F"), 3);
  // No row: the current stock fails, the others read 0; so does an unset column.
  EXPECT_FALSE(value(app::getTransactionCurrentUnits, "missing"));
  EXPECT_EQ(*value(app::getTransactionLeadTime, "missing"), 0);
  // DrilldownSettings sets no safety stock or max stock column, so both read 0.
  EXPECT_EQ(*value(app::getTransactionSafetyStock, "A"), 0);
  EXPECT_EQ(*value(app::getTransactionMaxStock, "A"), 0);
}

// The stored settings equal what Save wrote. Once the row is deleted, reading gives default
// settings rather than an error.
TEST_F(TransactionSourceTest, SettingsDocument) {
  auto s = app::GetE2ETransactionSettings(*app_);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, settings_);
  Exec("DELETE FROM settings_ProjectSettingsTable WHERE Key = 'E2ETransactionSettings'");
  s = app::GetE2ETransactionSettings(*app_);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, settings::E2ETransactionSettings{});
  EXPECT_FALSE(s->ShowActualGraph);
}

TEST_F(TransactionSourceTest, MissingSourcesGiveEmptyAnswersAndLogTheCause) {
  using Json = nlohmann::ordered_json;
  // Turns a result into its JSON text, or into "error: " and the message, so each case compares a
  // single string.
  auto json_of = [](const auto& result) -> std::string {
    if (!result) return "error: " + result.error().Message();
    Json j = *result;
    return j.dump();
  };
  // An empty page serializes its lists as null and its counts as 0.
  const std::string empty_page =
      R"({"columns":null,"rows":null,"row_count":0,"total_row_count":0,"column_totals":null,"column_type_map":null})";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string()> call;
    std::string want;
    std::string logged;
  };
  auto page = [&] { return json_of(app::GetE2ETransactionData(*app_, "A", 200, 0, "", "", "", "")); };
  auto by_table = [&] { return json_of(app::GetLumexDrilldownColumnsByTable(*app_)); };
  auto for_graph = [&] { return json_of(app::GetLumexDrilldownColumnsForGraph(*app_)); };
  auto values = [&](const std::string& column) {
    // The column is captured by value because the returned lambda outlives this call.
    return [&, column] { return json_of(app::GetLumexDrilldownDistinctColumnValues(*app_, column, "", 10)); };
  };
  auto what_if = [&] { return json_of(app::GetTransactionWhatIfAdjustmentColumns(*app_)); };
  auto settings_unreadable = [&] {
    Exec("UPDATE settings_ProjectSettingsTable SET Value = '<broken' WHERE Key = 'E2ETransactionSettings'");
  };
  auto model_unreadable = [&] { Exec("UPDATE settings_Project SET Value = '<broken' WHERE Key = 'DataState'"); };
  // A column whose name the query spells sanitised ("Ref_1_"), which the table lacks.
  auto failing_values = [&] { Exec("ALTER TABLE lumex_s1_drilldown ADD COLUMN `Ref[1]` TEXT"); };
  auto unload = [&] { ASSERT_FALSE(app_->UnLoadProjectFile(false)); };
  const std::vector<Case> cases = {
      {"page, no project", unload, page, empty_page, "project not loaded in GetE2ETransactionData"},
      {"columns by table, no project", unload, by_table, R"({"procurement_columns":[],"sale_columns":[]})",
       "project not loaded in GetLumexDrilldownColumnsByTable"},
      {"graph columns, no project", unload, for_graph, "[]", "project not loaded"},
      {"values, no project", unload, values("Item"), "[]",
       "project not loaded in GetLumexDrilldownDistinctColumnValues"},
      {"what-if columns, no project", unload, what_if, "[]",
       "project not loaded in GetTransactionWhatIfAdjustmentColumns"},
      {"page, settings unreadable", settings_unreadable, page, empty_page,
       "error getting transaction settings in GetE2ETransactionData"},
      {"what-if columns, model unreadable", model_unreadable, what_if, "[]",
       "error getting nodes in GetTransactionWhatIfAdjustmentColumns"},
      {"values, query fails", failing_values, values("Ref[1]"), "[]", "GetLumexDrilldownDistinctColumnValues query error"},
      // Failures the callers must see.
      {"what-if columns, settings unreadable", settings_unreadable, what_if,
       "error: ", "error getting transaction settings in GetTransactionWhatIfAdjustmentColumns"},
      {"graph, no project", unload, [&] { return json_of(app::GetTransactionGraphData(*app_, "A", false, 0, {}, {})); },
       "error: ", ""},
  };
  // Each case starts from an opened project, reopened when the previous case unloaded it. Only log
  // text written during the case is searched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!app_->Current().Project) Reopen({{"A", 20.0, 5.0, 10.0, 2.0}});
    const std::size_t logged_before = host_.LogText().size();
    c.arrange();
    const std::string got = c.call();
    // A want of exactly "error: " accepts any error message.
    if (c.want == "error: ") {
      EXPECT_THAT(got, ::testing::StartsWith("error: "));
    } else {
      EXPECT_EQ(got, c.want);
    }
    // The graph case logs nothing expected; its empty logged string is contained in any text.
    EXPECT_THAT(host_.LogText().substr(logged_before), HasSubstr(c.logged));
    // Clearing the cache and unloading after each case makes the next case reopen from the saved
    // file.
    cache::ClearAllCache();
    if (app_->Current().Project) {
      ASSERT_FALSE(app_->UnLoadProjectFile(false));
    }
  }
  // After the loop no project is loaded, so reading the settings fails.
  EXPECT_FALSE(app::GetE2ETransactionSettings(*app_));  // no project: nothing to read
}

}  // namespace
}  // namespace apptest
