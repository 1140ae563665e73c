/*
 * Checks InsertRawData, which converts string rows to each column's type and writes them to
 * RawData. It either refuses repeated ID keys or merges them per key when aggregation is on. It
 * reports conversion failures, repeated ids and cells written with the other decimal mark. The
 * RawDataTest fixture builds a project with InitTables and keeps the settings, options and column
 * names that Insert passes on each call, so a test can change them between calls. A successful
 * insert replaces the table's rows, while a failed or cancelled one leaves the earlier rows in
 * place.
 */
#include "app/dataimport/raw_data.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/dataimport/csv.hpp"
#include "app/dataimport/init_tables.hpp"
#include "new_project.hpp"

namespace dataimport {
namespace {

using Table = std::vector<std::vector<std::string>>;

// The static is built once, so every test shares one Background context.
const util::Context& Ctx() {
  static const util::Context ctx = util::Context::Background();
  return ctx;
}

class RawDataTest : public ::testing::Test {
 protected:
  // A new project with the given columns; options filled from their types.
  void Create(const std::vector<std::pair<std::string, std::string>>& columns) {
    // options_ is reset so column types from an earlier Create do not carry over. ID columns are
    // added in column order, and that order decides the composite key: Shop then Item gives "1_A".
    settings_ = Settings(columns);
    options_ = {};
    names_.clear();
    for (const auto& [name, type] : columns) {
      names_.push_back(name);
      options_.column_types[name] = type;
      if (type == "ID") options_.id_columns.push_back(name);
    }
    // An ASSERT inside a helper returns only from the helper, so the test body still runs after a
    // failed InitTables.
    ASSERT_FALSE(InitTables(p_.project, Ctx(), settings_));
  }

  // This passes a row container. Another overload takes a CSV reader, as the streaming test uses.
  InsertResult Insert(const Rows& rows) { return InsertRawData(Ctx(), p_.project, rows, names_, settings_, options_); }

  // SELECT * includes any composite ID column that InitTables appended.
  Table Raw() { return p_.Query("SELECT * FROM RawData ORDER BY rowid"); }

  NewProject p_;
  ImportSettings settings_;
  InsertOptions options_;
  std::vector<std::string> names_;
};

TEST_F(RawDataTest, LoadsConvertedRows) {
  Create({{"Item", "ID"}, {"Qty", "Number"}, {"Name", "Text"}, {"Day", "Date"}});
  // With thousand "." and decimal ",", the cell "1.234,5" reads as 1234.5.
  settings_.thousand_separator = ".";
  settings_.decimal_separator = ",";
  std::vector<std::int64_t> progress;
  Progress steps;
  // The callback receives the running row count, so its last value equals the total, 3.
  steps.rows = [&](std::int64_t n) { progress.push_back(n); };
  auto r = InsertRawData(
      Ctx(), p_.project,
      Rows{{"A", "1.234,5", "x", "31-12-2023 08:15"}, {"B", "", "O'Neil", ""}, {"C", "2", "", "01-02-2024"}}, names_,
      settings_, options_, steps);
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.rows, 3);
  EXPECT_TRUE(r.conversion_failures.empty());
  EXPECT_EQ(progress.back(), 3);
  // An empty Number cell becomes 0 and an empty Date cell gets the default date. The time in the
  // first Day cell is dropped. The apostrophe in O'Neil is stored as is.
  EXPECT_EQ(
      Raw(),
      (Table{{"A", "1234.5", "x", "2023-12-31"}, {"B", "0", "O'Neil", "1901-01-01"}, {"C", "2", "", "2024-02-01"}}));
  // A whole number is stored with SQLite's integer type, and a date is stored as text.
  EXPECT_EQ(p_.Query("SELECT typeof(Qty), typeof(Day) FROM RawData WHERE Item = 'C'"), (Table{{"integer", "text"}}));
  // A load sets TotalRowCount to -1.
  EXPECT_EQ(p_.Query("SELECT Value FROM settings_ProjectSettingsTable WHERE Key = 'TotalRowCount'"), (Table{{"-1"}}));
}

TEST_F(RawDataTest, RefusesWithoutAnIdColumn) {
  Create({{"Item", "ID"}, {"Qty", "Number"}});
  ASSERT_FALSE(Insert({{"A", "1"}}).error);
  // With no ID column the insert is refused, and row A from the first load stays.
  options_.id_columns.clear();
  auto r = Insert({{"B", "2"}});
  EXPECT_EQ(r.error.Message(), "no id column selected");
  EXPECT_EQ(Raw(), (Table{{"A", "1"}}));
}

TEST_F(RawDataTest, RepeatedIdsAreRefusedAndTheOldRowsStay) {
  Create({{"Item", "ID"}, {"Qty", "Number"}});
  ASSERT_FALSE(Insert({{"X", "9"}}).error);
  // Key A appears twice, so repeated_ids maps it to 2 and nothing is written. X from the earlier
  // load remains.
  auto r = Insert({{"A", "1"}, {"B", "2"}, {"A", "3"}});
  EXPECT_EQ(r.error.Message(), "id column contains duplicate values");
  EXPECT_EQ(r.repeated_ids, (std::map<std::string, std::int64_t>{{"A", 2}}));
  EXPECT_EQ(Raw(), (Table{{"X", "9"}}));
}

TEST_F(RawDataTest, SeveralIdColumnsMakeOneKeyFromTheCellsAsGiven) {
  Create({{"Shop", "ID"}, {"Item", "ID"}, {"Qty", "Number"}});
  auto refused =
      Insert({{"1", "A", "1"}, {"1", "A", "2"}, {"2", "A", "3"}, {"O'Neil", "B", "4"}, {"O'Neil", "B", "5"}});
  EXPECT_EQ(refused.error.Message(), "id column contains duplicate values");
  // The key is the ID cells joined with "_" exactly as given: "1" and "A" give "1_A", and "O'Neil"
  // and "B" give "O'Neil_B". "2_A" occurs once, so it is not listed.
  EXPECT_EQ(refused.repeated_ids, (std::map<std::string, std::int64_t>{{"1_A", 2}, {"O'Neil_B", 2}}));
  // With aggregation asked but no functions given the rows go in as they are.
  options_.aggregate = true;
  ASSERT_FALSE(Insert({{"1", "A", "1"}, {"1", "A", "2"}, {"O'Neil", "B", "4"}}).error);
  EXPECT_EQ(Raw(), (Table{{"1", "A", "1", "1_A"}, {"1", "A", "2", "1_A"}, {"O'Neil", "B", "4", "O'Neil_B"}}));
}

TEST_F(RawDataTest, ConversionFailuresAreReportedWithRepeatedIds) {
  Create({{"Item", "ID"}, {"Qty", "Number"}, {"Day", "Date"}});
  ASSERT_FALSE(Insert({{"X", "9", ""}}).error);
  // "x" and the all-space cell fail as Number. "2023-12-31" and "bad" fail under the default
  // dd-mm-yyyy date format. Every row has a failure, and each column's failures are listed in row
  // order. The repeated id A is reported in the same result.
  auto r = Insert({{"A", "x", "2023-12-31"}, {"A", "   ", "01-01-2024"}, {"B", "5", "bad"}});
  EXPECT_EQ(r.error.Message(), "failed to convert data in columns to column type");
  EXPECT_EQ(r.conversion_failures,
            (std::map<std::string, std::vector<std::string>>{{"Qty", {"x", "   "}}, {"Day", {"2023-12-31", "bad"}}}));
  EXPECT_EQ(r.conversion_failure_counts, (std::map<std::string, std::int64_t>{{"Qty", 2}, {"Day", 2}}));
  EXPECT_EQ(r.failed_rows, (Rows{{"A", "x", "2023-12-31"}, {"A", "   ", "01-01-2024"}, {"B", "5", "bad"}}));
  EXPECT_EQ(r.failed_row_count, 3);
  EXPECT_EQ(r.repeated_ids, (std::map<std::string, std::int64_t>{{"A", 2}}));
  EXPECT_EQ(Raw(), (Table{{"X", "9", "1901-01-01"}}));

  // With use_defaults, failed cells take the defaults (0 for Number, the default date for Date),
  // no failure is reported, and the rows load.
  options_.use_defaults = true;
  options_.aggregate = true;
  auto defaults = Insert({{"A", "x", "2023-12-31"}, {"B", "5", "bad"}});
  ASSERT_FALSE(defaults.error) << defaults.error.Message();
  EXPECT_TRUE(defaults.conversion_failures.empty());
  EXPECT_EQ(Raw(), (Table{{"A", "0", "1901-01-01"}, {"B", "5", "1901-01-01"}}));
}

TEST_F(RawDataTest, ReportsAtMostTenThousandFailuresPerColumn) {
  Create({{"Item", "ID"}, {"Qty", "Number"}});
  Rows rows;
  // All 10,005 Qty cells fail. The list keeps the first kMaxReportedFailures, ending at "bad9999",
  // while the counts keep the full total.
  for (int i = 0; i < 10'005; ++i) rows.push_back({std::to_string(i), "bad" + std::to_string(i)});
  auto r = Insert(rows);
  EXPECT_EQ(r.error.Message(), "failed to convert data in columns to column type");
  ASSERT_EQ(r.conversion_failures["Qty"].size(), kMaxReportedFailures);
  EXPECT_EQ(r.conversion_failures["Qty"].back(), "bad9999");
  EXPECT_EQ(r.conversion_failure_counts["Qty"], 10'005);
  EXPECT_EQ(r.failed_rows.size(), kMaxReportedFailures);
  EXPECT_EQ(r.failed_row_count, 10'005);
}

// Sales is written with decimal commas and read with the decimal point: its cells that
// read as a thousands group fail with the decimals instead of loading 1000 times too large.
// Cost mixes both ways of writing, so its group stays a group.
TEST_F(RawDataTest, AColumnWrittenWithTheOtherDecimalMarkFailsAsAWhole) {
  Create({{"Item", "ID"}, {"Sales", "Number"}, {"Qty", "Number"}, {"Cost", "Number"}});
  // The default marks are decimal "." and thousand ",". Sales has "261,96", which can only be a
  // decimal comma, so all its comma or dot cells fail, including "219,582", which would otherwise
  // read as 219582. Cost also has "1.5" with a decimal dot, so its "1,234" stays a thousands group
  // and only "2,50" fails. Qty's "1,500" reads as 1500.
  const Rows rows = {{"A", "261,96", "5", "1,234"},
                     {"B", "219,582", "7", "1.5"},
                     {"C", "-383,031", "1,500", "2,50"},
                     {"D", "1.234,56", "2", "7"},
                     {"E", "12", "3", "8"}};
  auto r = Insert(rows);
  EXPECT_EQ(r.error.Message(), "failed to convert data in columns to column type");
  EXPECT_EQ(r.conversion_failures, (std::map<std::string, std::vector<std::string>>{
                                       {"Sales", {"261,96", "219,582", "-383,031", "1.234,56"}}, {"Cost", {"2,50"}}}));
  EXPECT_EQ(r.conversion_failure_counts, (std::map<std::string, std::int64_t>{{"Sales", 4}, {"Cost", 1}}));
  EXPECT_EQ(r.failed_rows, (Rows{rows[0], rows[1], rows[2], rows[3]}));
  EXPECT_EQ(r.failed_row_count, 4);
  // Only Sales is counted as written with the other marks. Cost's single failure does not count,
  // because the column mixes both ways of writing.
  EXPECT_EQ(r.other_mark_cells, (std::map<std::string, std::int64_t>{{"Sales", 4}}));

  // With default values they all become 0; the other columns keep their readings.
  options_.use_defaults = true;
  // The four Sales cells and Cost's "2,50" become 0. Cost's "1,234" loads as 1234.
  r = Insert(rows);
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(Raw(), (Table{{"A", "0", "5", "1234"},
                          {"B", "0", "7", "1.5"},
                          {"C", "0", "1500", "0"},
                          {"D", "0", "2", "7"},
                          {"E", "12", "3", "8"}}));

  // Read with the marks Sales was written with, it loads as written.
  settings_.decimal_separator = ",";
  settings_.thousand_separator = ".";
  options_.use_defaults = false;
  Rows without_cost = rows;
  // Cost is set to "1" so that only Sales is read under the swapped marks.
  for (auto& row : without_cost) row[3] = "1";
  auto read = Insert(without_cost);
  ASSERT_FALSE(read.error) << read.error.Message();
  // Under the swapped marks "219,582" reads as 219.582, and "1.234,56" as 1234.56.
  EXPECT_EQ(p_.Query("SELECT Sales FROM RawData ORDER BY Item"),
            (Table{{"261.96"}, {"219.582"}, {"-383.031"}, {"1234.56"}, {"12"}}));
}

// Rows of several batches, in a table whose columns take the row id's names: the cells read
// both ways are found at their places in the file.
TEST_F(RawDataTest, CellsReadBothWaysAreFoundAcrossBatches) {
  // Declared columns named rowid and OID hide SQLite's own row id under those names, so the load
  // cannot find row positions through them.
  Create({{"Item", "ID"}, {"Sales", "Number"}, {"rowid", "Text"}, {"OID", "Number"}});
  Rows rows;
  for (int i = 0; i < 20'000; ++i) {
    // In every block of 1000 rows, row 7 has "12,345" and row 8 has "1,5". "1,5" can only be a
    // decimal comma, so both fail: 20 blocks × 2 = 40 failures.
    const std::string sales = i % 1000 == 7 ? "12,345" : i % 1000 == 8 ? "1,5" : "3";
    rows.push_back({"I" + std::to_string(i), sales, std::to_string(20'000 - i), std::to_string(i + 1)});
  }
  auto r = Insert(rows);
  EXPECT_EQ(r.failed_row_count, 40);
  EXPECT_EQ(r.conversion_failure_counts, (std::map<std::string, std::int64_t>{{"Sales", 40}}));
  ASSERT_EQ(r.failed_rows.size(), 40u);
  for (std::size_t k = 0; k < 40; ++k) {
    // Failure k comes from block k / 2 and row 7 + k % 2. For example, k = 3 gives rows[1008].
    EXPECT_EQ(r.failed_rows[k], rows[k / 2 * 1000 + 7 + k % 2]) << k;
  }

  options_.use_defaults = true;
  r = Insert(rows);
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(p_.Query("SELECT count(*), sum(Sales), min(OID), max(OID) FROM RawData WHERE Sales = 0"),
            (Table{{"40", "0", "8", "19009"}}));
  EXPECT_EQ(p_.Query("SELECT count(*) FROM RawData WHERE Sales = 3"), (Table{{"19960"}}));
}

TEST_F(RawDataTest, AggregatesPerItem) {
  Create({{"Item", "ID"}, {"Qty", "Number"}, {"Name", "Text"}, {"Day", "Date"}});
  options_.aggregate = true;
  // Function names ignore case ("min"). For A, Qty is 2 + 3 = 5, Name takes the lower "x", and Day
  // takes the later date. B's empty Day gets the default.
  options_.aggregations = {{"Qty", "SUM"}, {"Name", "min"}, {"Day", "MAX"}};
  auto r = Insert({{"A", "2", "x", "01-01-2024"}, {"A", "3", "y", "05-01-2024"}, {"B", "1", "z", ""}});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.repeated_ids, (std::map<std::string, std::int64_t>{{"A", 2}}));
  EXPECT_EQ(p_.Query("SELECT * FROM RawData ORDER BY Item"),
            (Table{{"A", "5", "x", "2024-01-05"}, {"B", "1", "z", "1901-01-01"}}));
  // COUNT of A is 2, GROUP_CONCAT joins the names with ",", and MIN takes the earlier date.
  options_.aggregations = {{"Qty", "COUNT"}, {"Name", "GROUP_CONCAT"}, {"Day", "MIN"}};
  ASSERT_FALSE(Insert({{"A", "2", "x", "01-01-2024"}, {"A", "3", "x", "05-01-2024"}}).error);
  EXPECT_EQ(Raw(), (Table{{"A", "2", "x,x", "2024-01-01"}}));
}

TEST_F(RawDataTest, FirstAndLastTakeEveryColumnFromOneRowOfTheGroupInFileOrder) {
  // The alphabetical minimum and maximum of City and of State come from different orders:
  // FIRST keeps the pair of the group's first order, LAST the pair of its last one, beside
  // the sums of the other columns.
  struct Case {
    std::string name;
    std::map<std::string, std::string> aggregations;
    Table expected;
  };
  // P1's rows come in file order Springfield/Oregon, Zanesville/Alabama, Albany/New York. A
  // per-column MIN would pair Albany with Alabama, from different rows. FIRST takes the whole
  // first row and LAST the whole last row, while Qty is summed: 1 + 3 + 2 = 6. The third case
  // mixes FIRST and LAST, each from its own row, with MAX Qty 3, and accepts lowercase "last".
  const std::vector<Case> cases = {
      {"first",
       {{"City", "FIRST"}, {"State", "FIRST"}, {"Qty", "SUM"}, {"Day", "FIRST"}},
       {{"P1", "Springfield", "Oregon", "6", "2024-01-03"},
        {"P2", "Austin", "Texas", "4", "2024-01-01"},
        {"P3", "Boston", "", "5", "1901-01-01"}}},
      {"last",
       {{"City", "LAST"}, {"State", "LAST"}, {"Qty", "SUM"}, {"Day", "LAST"}},
       {{"P1", "Albany", "New York", "6", "2024-01-02"},
        {"P2", "Austin", "Texas", "4", "2024-01-01"},
        {"P3", "Boston", "", "5", "1901-01-01"}}},
      {"both in one copy",
       {{"City", "FIRST"}, {"State", "LAST"}, {"Qty", "MAX"}, {"Day", "last"}},
       {{"P1", "Springfield", "New York", "3", "2024-01-02"},
        {"P2", "Austin", "Texas", "4", "2024-01-01"},
        {"P3", "Boston", "", "5", "1901-01-01"}}},
  };
  Create({{"Product", "ID"}, {"City", "Text"}, {"State", "Text"}, {"Qty", "Number"}, {"Day", "Date"}});
  options_.aggregate = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options_.aggregations = c.aggregations;
    auto r = Insert({{"P1", "Springfield", "Oregon", "1", "03-01-2024"},
                     {"P2", "Austin", "Texas", "4", "01-01-2024"},
                     {"P1", "Zanesville", "Alabama", "3", "05-01-2024"},
                     {"P1", "Albany", "New York", "2", "02-01-2024"},
                     {"P3", "Boston", "", "5", ""}});
    ASSERT_FALSE(r.error) << r.error.Message();
    EXPECT_EQ(p_.Query("SELECT * FROM RawData ORDER BY Product"), c.expected);
  }
}

TEST_F(RawDataTest, RefusesAggregationsThatDoNotFit) {
  Create({{"Item", "ID"}, {"Qty", "Number"}, {"Name", "Text"}, {"Day", "Date"}});
  ASSERT_FALSE(Insert({{"X", "9", "n", ""}}).error);
  options_.aggregate = true;
  struct Case {
    std::map<std::string, std::string> aggregations;
    std::string error;
  };
  // Each case is refused. A function must come from a known list and fit the column's type: dates
  // allow only MIN or MAX among those tried, Number refuses GROUP_CONCAT, Text refuses AVG, and
  // the named column must exist. Text that is not a function name is refused as a whole.
  for (const Case& c : std::vector<Case>{
           {{{"Qty", "MEDIAN"}}, "unknown aggregation function (MEDIAN) for column (Qty)"},
           {{{"Qty", "SUM(1); DROP TABLE RawData; --"}},
            "unknown aggregation function (SUM(1); DROP TABLE RawData; --) for column (Qty)"},
           {{{"Day", "COUNT"}}, "cannot count the dates of column (Day): choose MIN or MAX"},
           {{{"Day", "SUM"}}, "aggregation SUM does not fit the type of column (Day)"},
           {{{"Qty", "GROUP_CONCAT"}}, "aggregation GROUP_CONCAT does not fit the type of column (Qty)"},
           {{{"Name", "AVG"}}, "aggregation AVG does not fit the type of column (Name)"},
           {{{"Nope", "MIN"}}, "unknown column (Nope) in aggregations"},
       }) {
    options_.aggregations = c.aggregations;
    EXPECT_EQ(Insert({{"A", "1", "a", ""}, {"A", "2", "b", ""}}).error.Message(), c.error);
  }
  // After every refusal the earlier row X is still the only row.
  EXPECT_EQ(Raw(), (Table{{"X", "9", "n", "1901-01-01"}}));
}

TEST_F(RawDataTest, ColumnNamesAreSanitised) {
  Create({{"Item", "ID"}, {"We`ight", "Number"}});
  ASSERT_FALSE(Insert({{"A", "1"}}).error);
  // The backtick in We`ight is replaced, and the table column carries the replaced name, while the
  // data loads normally.
  EXPECT_EQ(p_.Query("SELECT name FROM pragma_table_info('RawData')"), (Table{{"Item"}, {"We\xC2\xB4ight"}}));
  EXPECT_EQ(Raw(), (Table{{"A", "1"}}));
}

TEST_F(RawDataTest, RefusesRepeatedNamesAndUnknownTypes) {
  Create({{"Item", "ID"}, {"Qty", "Number"}});
  names_ = {"Item", "qty", "Qty"};
  // Names are compared without regard to case, and the message lists both spellings.
  EXPECT_EQ(Insert({{"A", "1", "2"}}).error.Message(), "duplicate column names: qty, Qty");
  names_ = {"Item", "Qty"};
  options_.column_types.erase("Qty");
  // A column missing from column_types is refused, and so is a type that the load does not handle.
  EXPECT_EQ(Insert({{"A", "1"}}).error.Message(), "unknown column type for Qty");
  options_.column_types["Qty"] = "Blob";
  EXPECT_EQ(Insert({{"A", "1"}}).error.Message(), "unsupported column type: Blob");
}

TEST_F(RawDataTest, NoRowsMakeAnEmptyTable) {
  Create({{"Item", "ID"}, {"Qty", "Number"}});
  ASSERT_FALSE(Insert({{"A", "1"}}).error);
  // An empty input succeeds with 0 rows and leaves RawData empty.
  auto r = Insert({});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.rows, 0);
  EXPECT_TRUE(Raw().empty());
}

TEST_F(RawDataTest, StreamsAFileAndAFaultLeavesTheTableUnchanged) {
  Create({{"Item", "ID"}, {"Qty", "Number"}});
  const std::string good = (p_.dir() / "good.csv").string();
  const std::string bad = (p_.dir() / "bad.csv").string();
  // Enough rows for several transactions of moved rows before the fault at the end.
  constexpr int kRows = 100'000;
  std::string file = "Item;Qty\r\n";
  for (int i = 0; i < kRows; ++i) file += "I" + std::to_string(i) + ";" + std::to_string(i) + "\r\n";
  testsupport::WriteFile(good, file);
  testsupport::WriteFile(bad, file + "Z;1\"\r\n");

  auto load = [&](const std::string& path) {
    // The header line is read first and used as the column names. The open reader is then passed
    // to InsertRawData.
    auto reader = OpenCSV(path, ";", "UTF-8");
    EXPECT_TRUE(reader);
    std::vector<std::string> header;
    EXPECT_TRUE(*(*reader)->Next(header));
    return InsertRawData(Ctx(), p_.project, **reader, header, settings_, options_);
  };
  const Table tables = p_.Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  auto ok = load(good);
  ASSERT_FALSE(ok.error) << ok.error.Message();
  EXPECT_EQ(ok.rows, kRows);
  // The rows keep the file's order.
  EXPECT_EQ(p_.Query("SELECT count(*) FROM RawData WHERE rowid <> Qty + 1 OR Item <> 'I' || Qty"), (Table{{"0"}}));
  auto failed = load(bad);
  EXPECT_TRUE(failed.error.Message().starts_with("error reading data :: ")) << failed.error.Message();
  // The sum 0 + 1 + … + 99999 = 4999950000 shows the good load is intact.
  EXPECT_EQ(p_.Query("SELECT count(*), sum(Qty) FROM RawData"), (Table{{"100000", "4999950000"}}));
  // Nothing of the failed load is left in the project.
  EXPECT_EQ(p_.Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), tables);
}

TEST_F(RawDataTest, TheConnectionsSettingsAreRestoredAfterALoad) {
  Create({{"Item", "ID"}, {"Qty", "Number"}, {"Total", "Number"}});
  // One connection, so that the load runs on the one queried here.
  p_.project.Db.SetMaxOpenConns(1);
  auto settings = [&] {
    return Table{
        {p_.Query("PRAGMA cache_size")[0][0], p_.Query("PRAGMA temp_store")[0][0], p_.Query("PRAGMA mmap_size")[0][0]}};
  };
  const Table before = settings();
  // The starting values must differ from this triple, so the checks after a load can tell whether
  // the connection was left with it.
  ASSERT_NE(before, (Table{{"-4096", "1", "0"}}));
  ASSERT_FALSE(Insert({{"A", "1", "1"}, {"B", "2", "2"}}).error);
  EXPECT_EQ(settings(), before);
  // A failed aggregated load (its rows gathered in a temporary table) restores them too.
  options_.aggregate = true;
  options_.aggregations = {{"Qty", "SUM"}, {"Total", "MAX"}};
  // "x" in Total fails to convert, so the aggregated load fails, and the settings must still come
  // back.
  auto failed = Insert({{"A", "1", "x"}, {"A", "2", "1"}});
  EXPECT_EQ(failed.error.Message(), "failed to convert data in columns to column type");
  EXPECT_EQ(settings(), before);
  auto aggregated = Insert({{"A", "1", "5"}, {"A", "2", "1"}});
  ASSERT_FALSE(aggregated.error) << aggregated.error.Message();
  // A merges into Qty 1 + 2 = 3 and Total max(5, 1) = 5.
  EXPECT_EQ(Raw(), (Table{{"A", "3", "5"}}));
  EXPECT_EQ(settings(), before);
}

TEST_F(RawDataTest, ACancelledContextLeavesTheTableUnchanged) {
  Create({{"Item", "ID"}, {"Qty", "Number"}});
  ASSERT_FALSE(Insert({{"A", "1"}}).error);
  auto [ctx, cancel] = util::WithCancel(Ctx());
  Progress progress;
  // Cancelling when the progress count reaches 10,000 stops the load partway through 25,000 rows.
  progress.rows = [&, cancel = cancel](std::int64_t n) {
    if (n == 10'000) cancel();
  };
  Rows rows;
  for (int i = 0; i < 25'000; ++i) rows.push_back({std::to_string(i), "1"});
  auto r = InsertRawData(ctx, p_.project, rows, names_, settings_, options_, progress);
  ASSERT_TRUE(r.error);
  // The error is the cancellation, and the earlier row A is still there.
  EXPECT_TRUE(r.error.Is(util::Canceled())) << r.error.Message();
  EXPECT_EQ(Raw(), (Table{{"A", "1"}}));
}

}  // namespace
}  // namespace dataimport
