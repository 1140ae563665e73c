// End-to-end tables imported from the fake service, and the availability check.

#include <gmock/gmock.h>

#include "app/features/simulation/transaction_fixture.hpp"
#include "cloud_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/format.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The helpers read the open project's database through app_->Current(), so they always see
// whichever project is open when they are called.
class LumexImportTest : public CloudTest {
 protected:
  // Serves a table database built from create_sql and inserts under setup "s1".
  void ServeTable(const std::string& table, const std::string& create_sql, const std::vector<std::string>& inserts) {
    // The table is written as a real database file in a scratch directory and its bytes are
    // served; the directory goes when the function returns, after the bytes were read.
    testsupport::TempDir work;
    const auto path = work / "t.db";
    testsupport::WriteTableDatabase(path.string(), create_sql, inserts);
    Cloud().Route("/api/vexlor/lumex/s1/table/" + table, 200, testsupport::ReadFile(path));
  }

  // Every row of a table of the open project, cells joined by "|".
  std::vector<std::string> Rows(const std::string& table) {
    auto open = app_->Current();
    // The table name is quoted with double quotes for SQL, and ORDER BY rowid gives insertion
    // order, so expected rows are listed in the order they were inserted.
    auto rows = open.Project->Db.Query(open.projectCtx, "SELECT * FROM \"" + table + "\" ORDER BY rowid");
    std::vector<std::string> out;
    // A failed query yields a single "<message>" element, so a mismatch prints the database error
    // instead of an empty list.
    if (!rows) return {"<" + rows.error().Message() + ">"};
    while (rows->Next()) {
      std::string line;
      // No separator goes before the first cell: cells "A" and "1.5" become "A|1.5".
      for (int i = 0; i < rows->ColumnCount(); ++i) line += (i ? "|" : "") + rows->Text(i);
      out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> LumexTables() {
    auto open = app_->Current();
    // In LIKE the underscore matches any single character, so this lists every table named "lumex"
    // plus at least one more character, sorted by name.
    auto rows = open.Project->Db.Query(
        open.projectCtx, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'lumex_%' ORDER BY name");
    // A failed query leaves the list empty.
    std::vector<std::string> out;
    while (rows && rows->Next()) out.push_back(rows->Text(0));
    return out;
  }
};

TEST_F(LumexImportTest, ImportsEveryTableAndStoresTheSetup) {
  OpenConnected("b1", "42");
  EXPECT_FALSE(app::HasLumexData(*app_));
  // The list names two tables, so the import downloads each from its own route built by
  // ServeTable.
  Cloud().Route("/api/vexlor/lumex/s1/table-list", 200, R"(["b1","b1_drilldown"])");
  ServeTable("b1", "CREATE TABLE b1 (ItemID TEXT, Qty REAL)", {"INSERT INTO b1 VALUES ('A', 1.5), ('B', 2)"});
  ServeTable("b1_drilldown", "CREATE TABLE \"b1_drilldown\" (ItemID, Date TEXT)",
             {"INSERT INTO b1_drilldown VALUES ('A', '2024-01-01')"});
  Cloud().Route("/api/vexlor/lumex/s1", 200,
                R"({"id":"s1","name":"Setup","columns":[{"bucket":"b1","id_column":"ItemID"}],)"
                R"("unique_relation_direction":"","policies_html":[]})");
  // The setup is given by id and name, as the page passes it after the user picks one.
  util::Error err = app::StartLumexImport(*app_, {"s1", "Setup"});
  ASSERT_FALSE(err) << err.Message();
  // Each listed name becomes a table with the "lumex_" prefix.
  EXPECT_THAT(LumexTables(), ElementsAre("lumex_b1", "lumex_b1_drilldown"));
  // The integer 2 inserted into the REAL column Qty is stored as a real, so its text reads "2.0"
  // while 1.5 stays "1.5".
  EXPECT_THAT(Rows("lumex_b1"), ElementsAre("A|1.5", "B|2.0"));
  EXPECT_THAT(Rows("lumex_b1_drilldown"), ElementsAre("A|2024-01-01"));
  EXPECT_TRUE(app::HasLumexData(*app_));
  // The setup is stored as JSON that includes its id, and the import time as two-digit, two-digit
  // and four-digit date fields followed by a clock time.
  EXPECT_THAT(StoredSetting("ConnectedLumexSetup"), HasSubstr(R"("id":"s1")"));
  EXPECT_THAT(StoredSetting("E2EImportedDateTime"),
              ::testing::MatchesRegex("[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  // The imported tables and settings change the project, so it counts as unsaved until the next
  // save.
  EXPECT_TRUE(app_->HasUnsavedChanges());
  EXPECT_TRUE(host_.Find("lumex_import_done"));
  EXPECT_TRUE(host_.Find("load_done"));
  // No downloaded table file is left behind.
  for (const auto& e : fs::directory_iterator(tmp_))
    EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr("lumex_table_")));
}

// A first import of one row "old" gives a baseline; each failing case below must leave that table,
// its rows and both settings exactly as they are.
TEST_F(LumexImportTest, FailuresKeepThePreviousTablesAndSetup) {
  OpenConnected("b1");
  Cloud().Route("/api/vexlor/lumex/s1/table-list", 200, R"(["b1"])");
  ServeTable("b1", "CREATE TABLE b1 (ItemID TEXT)", {"INSERT INTO b1 VALUES ('old')"});
  Cloud().Route("/api/vexlor/lumex/s1", 200, R"({"id":"s1","name":"Old"})");
  ASSERT_FALSE(app::StartLumexImport(*app_, {"s1", "Old"}));
  const std::string setup = StoredSetting("ConnectedLumexSetup");
  const std::string when = StoredSetting("E2EImportedDateTime");

  struct Case {
    const char* name;
    std::string list;
    std::function<void()> serve;
    std::string error;
  };
  // The hostile name is refused while the list is read, before any download; in the 500 case b1
  // downloads fine and b2 fails, so a partly fetched set must still replace nothing; the last case
  // checks only that the import fails, not its text.
  const std::vector<Case> cases = {
      {"empty list", "[]", [] {}, "no tables to import for this E2E setup"},
      {"hostile name", R"(["b1\"; DROP TABLE RawData; --"])", [] {},
       R"(fetch table list: refused table name "b1\"; DROP TABLE RawData; --")"},
      {"second table 500", R"(["b1","b2"])",
       [&] { Cloud().Route("/api/vexlor/lumex/s1/table/b2", 500, "down", "text/plain"); },
       R"(importing table "b2": download status 500: down)"},
      {"file without the table", R"(["b1"])", [&] { ServeTable("b1", "CREATE TABLE other (x)", {}); },
       R"(importing table "b1": read source columns: the file holds no table "b1")"},
      {"not a database", R"(["b1"])",
       [&] { Cloud().Route("/api/vexlor/lumex/s1/table/b1", 200, "plain text, not SQLite"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round serves b1 again with the row "new", so any case that wrongly committed would show
    // "new" instead of "old".
    ServeTable("b1", "CREATE TABLE b1 (ItemID TEXT)", {"INSERT INTO b1 VALUES ('new')"});
    Cloud().Route("/api/vexlor/lumex/s1/table-list", 200, c.list);
    c.serve();
    util::Error err = app::StartLumexImport(*app_, {"s1", "New"});
    ASSERT_TRUE(err);
    // An empty expected error means only the failure itself is checked.
    if (!c.error.empty()) {
      EXPECT_EQ(Text(err), c.error);
    }
    EXPECT_THAT(LumexTables(), ElementsAre("lumex_b1"));
    EXPECT_THAT(Rows("lumex_b1"), ElementsAre("old"));
    EXPECT_EQ(StoredSetting("ConnectedLumexSetup"), setup);
    EXPECT_EQ(StoredSetting("E2EImportedDateTime"), when);
  }
  // The project's own data table still has three rows after all five failed imports.
  EXPECT_THAT(Rows("StateTable"), ::testing::SizeIs(3));
}

TEST_F(LumexImportTest, SecondImportDropsTablesTheNewSetupLacks) {
  OpenConnected("b1");
  // No setup description is routed in this test, so both imports go ahead without it, as the
  // comment below the imports notes.
  Cloud().Route("/api/vexlor/lumex/s1/table-list", 200, R"(["b1","b9"])");
  ServeTable("b1", "CREATE TABLE b1 (x)", {"INSERT INTO b1 VALUES (1)"});
  ServeTable("b9", "CREATE TABLE b9 (x)", {"INSERT INTO b9 VALUES (9)"});
  ASSERT_FALSE(app::StartLumexImport(*app_, {"s1", "S"}));
  // The second list lacks b9, so its table lumex_b9 from the first import is dropped.
  Cloud().Route("/api/vexlor/lumex/s1/table-list", 200, R"(["b1"])");
  ASSERT_FALSE(app::StartLumexImport(*app_, {"s1", "S"}));
  EXPECT_THAT(LumexTables(), ElementsAre("lumex_b1"));
  // A failed setup description keeps the setting but the import still counts.
  EXPECT_THAT(host_.LogText(), HasSubstr("error fetching full lumex setup"));
}

TEST_F(LumexImportTest, ReimportedTransactionsShowInTheNextGraph) {
  ProjectSpec spec;
  spec.columns = {{"ItemID", "ID"}, {"Stock", "Number"}, {"ROP", "Number"}, {"ROQ", "Number"}, {"LT", "Number"}};
  spec.rows = 1;  // ItemID0 with 0 in every number column
  OpenConnected("b1", "", spec);
  // The transaction clock is fixed so the graph's newest point always falls on the parsed day.
  const app::ZonedTime now = *app::parseLumexDate("2024-06-15T12:00:00Z");
  app::SetTransactionClock([now] { return now; });
  // The destructor puts the clock back even when an assertion ends the test early.
  struct RestoreClock {
    ~RestoreClock() { app::SetTransactionClock({}); }
  } restore;

  Cloud().Route("/api/vexlor/lumex/s1/table-list", 200, R"(["p1_drilldown","s1_drilldown"])");
  // The description names three buckets, but only the two drilldown tables in the list are served.
  Cloud().Route("/api/vexlor/lumex/s1", 200,
                R"({"id":"s1","name":"Setup","columns":[{"bucket":"p1"},{"bucket":"s1"},{"bucket":"m1"}]})");
  ServeTable("p1_drilldown", "CREATE TABLE p1_drilldown (Item TEXT, Qty REAL, PDate TEXT)", {});
  auto serve_sales = [&](const std::vector<std::string>& inserts) {
    ServeTable("s1_drilldown", "CREATE TABLE s1_drilldown (Item TEXT, Qty REAL, SDate TEXT)", inserts);
  };
  serve_sales({"INSERT INTO s1_drilldown VALUES ('ItemID0', 2, '2024-06-10')"});
  ASSERT_FALSE(app::StartLumexImport(*app_, {"s1", "Setup"}));
  // DrilldownSettings comes from the transaction fixture; the graph below is read with it stored.
  ASSERT_FALSE(app::UpdateE2ETransactionSettings(*app_, DrilldownSettings()));

  // (day, stock) of the actual stock per transaction, newest first.
  auto actual = [&] {
    auto g = app::GetTransactionGraphData(*app_, "ItemID0", false, 0, {}, {});
    EXPECT_TRUE(g) << g.error().Message();
    std::vector<std::string> out;
    if (g) {
      for (const auto& p : g->DataPoints) out.push_back(util::Format("%s %v", app::DayKey(p.Date), p.Value));
    }
    return out;
  };
  // The stock is 0 now and one sale of 2 came earlier, so walking back the actual stock before
  // that sale was 0 + 2 = 2.
  EXPECT_THAT(actual(), ElementsAre("2024-06-15 0", "2024-06-10 2"));

  // The reimport replaces the sales drilldown with two rows, and the next graph reads them.
  serve_sales({"INSERT INTO s1_drilldown VALUES ('ItemID0', 2, '2024-06-10'), ('ItemID0', 3, '2024-06-12')"});
  ASSERT_FALSE(app::StartLumexImport(*app_, {"s1", "Setup"}));
  // Walking back from 0, the later sale of 3 gives 3, then the earlier sale of 2 gives 3 + 2 = 5.
  EXPECT_THAT(actual(), ElementsAre("2024-06-15 0", "2024-06-12 3", "2024-06-10 5"));
}

// The number of setups the bucket belongs to picks the path: none gives an error event, a failed
// request gives another, and two or more ask the page to choose; a single setup is tested
// separately.
TEST_F(LumexImportTest, StartChoosesBySetupCount) {
  struct Case {
    const char* name;
    int status;
    std::string setups;
    std::string error_event;  // empty: no error event
    bool selection;
  };
  const std::vector<Case> cases = {
      {"no setup", 200, "[]", "The connected bucket is not part of any E2E setup", false},
      {"service fails", 500, "boom", "Could not fetch E2E setups from Skylo", false},
      {"two setups", 200, R"([{"id":"s1","name":"A"},{"id":"s2","name":"B"}])", "", true},
  };
  OpenConnected("b1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Events are cleared each round, so Find sees only what this case emitted.
    host_.ClearEvents();
    Cloud().Route("/api/vexlor/bucket/b1/lumex-setups", c.status, c.setups);
    app::ImportLumexDataFromSkylo(*app_);
    auto error = host_.Find("lumex_import_error");
    if (c.error_event.empty()) {
      EXPECT_FALSE(error);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->data, host::EventData::array({c.error_event}));
    }
    auto selection = host_.Find("show_lumex_setup_selection");
    EXPECT_EQ(selection.has_value(), c.selection);
    if (selection) {
      // The selection event carries one argument: the list of setups as the service sent it.
      EXPECT_EQ(selection->data, nlohmann::json::parse(R"([[{"id":"s1","name":"A"},{"id":"s2","name":"B"}]])"));
    }
  }
}

TEST_F(LumexImportTest, SingleSetupImportsInTheBackgroundAndReportsItsFailure) {
  OpenConnected("b1");
  Cloud().Route("/api/vexlor/bucket/b1/lumex-setups", 200, R"([{"id":"s1","name":"A"}])");
  Cloud().Route("/api/vexlor/lumex/s1/table-list", 500, "down", "text/plain");
  // With exactly one setup the import starts by itself in the background, so its failure arrives
  // as an event; the test must wait for it.
  app::ImportLumexDataFromSkylo(*app_);
  ASSERT_TRUE(host_.WaitUntil([&] { return host_.Find("lumex_import_error").has_value(); }));
  // The table-list request failing with 500 is reported with its status and body.
  EXPECT_EQ(host_.Find("lumex_import_error")->data, host::EventData::array({"fetch table list: status 500: down"}));
}

TEST_F(LumexImportTest, AvailabilityFollowsTheSetupsOfTheConnectedBucket) {
  struct Case {
    const char* name;
    int status;
    std::string setups;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"in a setup", 200, R"([{"id":"s1","name":"A"}])", true},
      {"in none", 200, "[]", false},
      {"service fails", 503, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cloud().Route("/api/vexlor/bucket/b1/lumex-setups", c.status, c.setups);
    // Each case opens a project file of its own name, connected to b1, so each Load runs a fresh
    // availability check.
    auto path = Project(std::string(c.name) + ".tulx", ProjectSpec{.settings = {{"ConnectedBucket", "b1"}}});
    // The cloud side starts on the first round only; later rounds find a config already present.
    if (!app_->GetConfig()) StartCloud();
    host_.ClearEvents();
    Load(path);
    // The check runs after the load, so the test waits for the event before reading it; a 503 with
    // an empty body counts as not available.
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Find("lumex_access_checked").has_value(); }));
    EXPECT_EQ(host_.Find("lumex_access_checked")->data, host::EventData::array({c.expected}));
    EXPECT_EQ(app_->GetLumexAccessible(), c.expected);
  }
}

TEST(LumexTableNameTest, OnlyPlainNamesBecomeTables) {
  // An accepted name gets the "lumex_" prefix, with hyphens, underscores and case kept.
  EXPECT_EQ(app::LumexTableName("b-1_X").value(), "lumex_b-1_X");
  for (std::string bad :
       std::vector<std::string>{"", "a b", "a\"b", "a;b", "a.b", std::string(129, 'x'), std::string("a\0b", 3)}) {
    EXPECT_FALSE(app::LumexTableName(bad)) << bad;
  }
  // 128 characters pass while 129 fail, so 128 is the longest name accepted.
  EXPECT_TRUE(app::LumexTableName(std::string(128, 'x')));
}

}  // namespace
}  // namespace apptest
