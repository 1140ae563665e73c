/*
 * Tests updating a project's data: renames, retypes, added and removed columns, and rows replaced
 * from a file. Each checks that the data, calculated-column formulas, shown-column and cross-table
 * settings, import columns and categorization notes follow. The fixture imports a small CSV with
 * its own separators, adds a calculated Margin column and settings that name columns, then each
 * test runs an update and reads the result back through SQL helpers. TableDump snapshots every
 * table before and after, down to each cell's storage class, so any refused or failed update must
 * leave the database identical. Further tests cover ISO day parsing, refusal of a second
 * concurrent update, a save that waits for a running update, and the note kept when a
 * categorization's dimension column goes.
 */
#include "app/features/io/data_update.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/features/io/io.hpp"
#include "app/features/io/project_backup.hpp"
#include "app/features/io/raw_readback.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/views.hpp"
#include "app/support/app_fixture.hpp"
#include "support/wait.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Columns = std::vector<legacy::XmlColumn>;

// Every table of a database: its schema, then each row with the storage class of each cell.
std::map<std::string, std::string> TableDump(const app::OpenProject& open) {
  // Maps each table name to its CREATE statement followed by one line per row; a cell reads as
  // "<storage class>:<text>|", so a number stored as text differs from the same number stored as a
  // real.
  std::map<std::string, std::string> out;
  auto tables =
      open.Project->Db.Query(open.projectCtx, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
  EXPECT_TRUE(tables);
  std::vector<std::pair<std::string, std::string>> list;
  while (tables && tables->Next()) list.emplace_back(tables->Text(0), tables->Text(1));
  // The table list is read in full and closed before any table is queried.
  if (tables) tables->Close();
  for (const auto& [name, sql] : list) {
    std::string dump = sql + "\n";
    // Names are quoted with backticks, and ORDER BY rowid makes the row order stable between the
    // two snapshots.
    auto rows = open.Project->Db.Query(open.projectCtx, "SELECT * FROM `" + name + "` ORDER BY rowid");
    EXPECT_TRUE(rows) << name;
    while (rows && rows->Next()) {
      for (int i = 0; i < rows->ColumnCount(); ++i) {
        dump += std::to_string(static_cast<int>(rows->ColumnType(i))) + ":" + rows->Text(i) + "|";
      }
      dump += "\n";
    }
    out[name] = dump;
  }
  return out;
}

class DataUpdateTest : public AppTest {
 protected:
  // The initial import and every update share these separators, so an update never changes how the
  // project's numbers are read.
  static dataimport::ImportSettings Options(Columns columns) { return CsvImportSettings(std::move(columns), ",", "."); }

  // Four columns with ItemID as the ID column; Sales and Cost are numbers and Group is text.
  static Columns Initial() { return {{"ItemID", "ID"}, {"Sales", "Number"}, {"Cost", "Number"}, {"Group", "Text"}}; }

  // A project imported with "." as thousand and "," as decimal separator, a calculated
  // column "Margin" = [Sales] - [Cost], and view documents that name the columns.
  void OpenImported(const std::string& csv = "ItemID;Sales;Cost;Group\nA;1.234,5;0,0000001;x\nB;20;3;y\n",
                    Columns columns = Initial()) {
    // With these separators A's Sales "1.234,5" reads 1234.5 and its Cost "0,0000001" 0.0000001,
    // so Margin is 1234.4999999 for A and 20 - 3 = 17 for B.
    Start();
    host_.AnswerDialog((dir_ / "p.tulx").string());
    util::Error err =
        app::SaveTulxFromImport(*app_, WriteFile("data.csv", csv).string(), Options(columns), false, {}, false, "");
    ASSERT_FALSE(err) << err.Message();
    legacy::XmlElementTypeCalculatedColumn margin;
    margin.Name = "Margin";
    margin.DefaultFormula.FormulaString = "[Sales] - [Cost]";
    ASSERT_TRUE(app::CreateCalculatedColumn(*app_, margin));
    // Evaluates the model so StateTable holds Margin before any update.
    ASSERT_FALSE(app::executeAllNodes(*app_));
    // Shown columns and the cross table name Sales, Cost and Group, so a test can check that
    // renames and removals reach the settings.
    ASSERT_FALSE(
        app::UpdateSetting(*app_, settings::kShownColumnsSettingKey,
                           std::vector<settings::ShownColumnSetting>{{"Sales", "Number"}, {"Cost", "Number"}}));
    settings::CrossTableSettings cross;
    cross.Vertical = "Group";
    cross.Content = "Cost";
    cross.Aggregation = "SUM";
    ASSERT_FALSE(app::UpdateSetting(*app_, settings::kCrossTableSettingsKey, cross));
    // Only events emitted by the update under test remain.
    host_.ClearEvents();
  }

  // An update from the project's own data.
  util::Error Edit(Columns columns, std::map<std::string, std::string> renames = {},
                   std::vector<std::string> removed = {}) {
    // The removed list and the renames go last; Edit and FromFile differ in the path and in the
    // flag just before the removed list, which FromFile sets.
    return app::SaveUpdatedDataSetup(*app_, "data.csv", Options(std::move(columns)), false, {}, false, false, removed,
                                     renames);
  }

  util::Error FromFile(const std::string& csv, Columns columns = Initial()) {
    return app::SaveUpdatedDataSetup(*app_, WriteFile("new.csv", csv).string(), Options(std::move(columns)), false, {},
                                     false, true, {}, {});
  }

  // Item ID to the text of a column of a table.
  std::map<std::string, std::string> Cells(const std::string& table, const std::string& column) {
    // Keyed by ItemID, so the order of rows does not matter.
    std::map<std::string, std::string> out;
    auto open = app_->Current();
    auto rows = open.Project->Db.Query(open.projectCtx, "SELECT ItemID, `" + column + "` FROM `" + table + "`");
    EXPECT_TRUE(rows) << rows.error().Message();
    while (rows && rows->Next()) out[rows->Text(0)] = rows->Text(1);
    return out;
  }

  // Same as Cells, but reads each cell as a real, so a comparison with a number map ignores how
  // the text of the number is written.
  std::map<std::string, double> Numbers(const std::string& table, const std::string& column) {
    std::map<std::string, double> out;
    auto open = app_->Current();
    auto rows = open.Project->Db.Query(open.projectCtx, "SELECT ItemID, `" + column + "` FROM `" + table + "`");
    EXPECT_TRUE(rows) << rows.error().Message();
    while (rows && rows->Next()) out[rows->Text(0)] = rows->Real(1);
    return out;
  }

  // Only calculated-column nodes count, in model order.
  std::vector<std::string> Formulas() {
    std::vector<std::string> out;
    auto model = app::GetModel(*app_);
    EXPECT_TRUE(model);
    for (const auto& n : model->Nodes) {
      if (n.NodeType == "CalculatedColumn") out.push_back(n.Element.CalculatedColumn.DefaultFormula.FormulaString);
    }
    return out;
  }

  // Names only; the types stored beside them are not compared.
  std::vector<std::string> ShownColumns() {
    std::vector<std::string> out;
    auto shown = app::GetShownColumnsSettings(*app_);
    EXPECT_TRUE(shown);
    for (const auto& s : *shown) out.push_back(s.Name);
    return out;
  }
};

TEST_F(DataUpdateTest, SwappedNamesReachDataModelSettingsAndViews) {
  OpenImported();
  const auto margin_before = Numbers("StateTable", "Margin");
  // Sales and Cost swap names in one update, and the column list gives the new order with Cost
  // second.
  util::Error err = Edit({{"ItemID", "ID"}, {"Cost", "Number"}, {"Sales", "Number"}, {"Group", "Text"}},
                         {{"Sales", "Cost"}, {"Cost", "Sales"}});
  ASSERT_FALSE(err) << err.Message();

  // The cells stay put and only their names swap: A's 1234.5 is now under Cost, and its 0.0000001
  // under Sales.
  EXPECT_EQ(Numbers("RawData", "Cost"), (std::map<std::string, double>{{"A", 1234.5}, {"B", 20}}));
  EXPECT_EQ(Numbers("RawData", "Sales"), (std::map<std::string, double>{{"A", 0.0000001}, {"B", 3}}));
  // The formula follows the swap, so Margin still subtracts the same values as before.
  EXPECT_THAT(Formulas(), ElementsAre("[Cost] - [Sales]"));
  // The margin is the same number as before the renames.
  const auto margin = Numbers("StateTable", "Margin");
  EXPECT_EQ(margin, margin_before);
  // For B that is 20 - 3 = 17, as before the swap.
  EXPECT_EQ(margin.at("B"), 17);
  // The shown columns were Sales then Cost; each name is swapped in place, giving Cost then Sales.
  EXPECT_THAT(ShownColumns(), ElementsAre("Cost", "Sales"));
  auto cross = app::GetCrossTableSettings(*app_);
  ASSERT_TRUE(cross);
  // The cross table summed Cost, which now holds under the name Sales.
  EXPECT_EQ(cross->Content, "Sales");
  EXPECT_EQ(cross->Vertical, "Group");
  auto imported = app::GetImportColumns(*app_);
  ASSERT_TRUE(imported);
  ASSERT_EQ(imported->size(), 4u);
  // Index 1 is the second import column, now named Cost.
  EXPECT_EQ((*imported)[1].Name, "Cost");
  EXPECT_TRUE(host_.Find("datasource_updated"));
  EXPECT_TRUE(app_->HasUnsavedChanges());
}

TEST_F(DataUpdateTest, EditingAnotherColumnKeepsNumbersOfAThousandSeparatorProject) {
  OpenImported();
  // Only Group is renamed; the test checks that Sales and Cost are not read again with the wrong
  // separators while the data is rewritten.
  util::Error err =
      Edit({{"ItemID", "ID"}, {"Sales", "Number"}, {"Cost", "Number"}, {"Segment", "Text"}}, {{"Group", "Segment"}});
  ASSERT_FALSE(err) << err.Message();
  // A's "1.234,5" must still be 1234.5 and its Cost 0.0000001, the same numbers the import stored.
  EXPECT_EQ(Numbers("RawData", "Sales"), (std::map<std::string, double>{{"A", 1234.5}, {"B", 20}}));
  EXPECT_EQ(Numbers("RawData", "Cost"), (std::map<std::string, double>{{"A", 0.0000001}, {"B", 3}}));
  EXPECT_EQ(Cells("RawData", "Segment"), (std::map<std::string, std::string>{{"A", "x"}, {"B", "y"}}));
  // The stored separators stay the user's.
  EXPECT_EQ(StoredSetting("ImportThousandSeparator"), ".");
}

TEST_F(DataUpdateTest, AddedColumnsGetTheDefaultOfTheirType) {
  struct Case {
    std::string name, type, expected;
  };
  const std::vector<Case> cases = {// A Decimal column keeps whole numbers as integers.
                                   {"New number", "Number", "0"},
                                   {"New text", "Text", ""},
                                   {"New date", "Date", "1901-01-01"}};
  OpenImported();
  Columns columns = Initial();
  // The three new columns go after the four existing ones, and every row gets its type's default.
  for (const auto& c : cases) columns.push_back({c.name, c.type});
  util::Error err = Edit(columns);
  ASSERT_FALSE(err) << err.Message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cells("RawData", c.name), (std::map<std::string, std::string>{{"A", c.expected}, {"B", c.expected}}));
  }
  // Adding columns leaves the existing numbers untouched.
  EXPECT_EQ(Numbers("RawData", "Sales"), (std::map<std::string, double>{{"A", 1234.5}, {"B", 20}}));
}

TEST_F(DataUpdateTest, RemovedColumnTakesItsDependantsAlong) {
  OpenImported();
  // Cost is named in the removed list, so everything that uses it goes too: the Margin formula,
  // which names Cost, and Cost in the shown columns.
  util::Error err =
      app::SaveUpdatedDataSetup(*app_, "data.csv", Options({{"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}}),
                                false, {}, false, false, {"Cost"}, {});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(Formulas().empty());
  EXPECT_THAT(ShownColumns(), ElementsAre("Sales"));
  // The cross table keeps naming the column: it says the column is missing until another is chosen.
  auto cross = app::GetCrossTableSettings(*app_);
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->Content, "Cost");
  auto columns = app_->Current().Project->GetAllColumns("StateTable");
  ASSERT_TRUE(columns);
  // Margin, which depended on Cost, is gone from StateTable as well.
  EXPECT_THAT(*columns, ::testing::Not(::testing::Contains("Margin")));
  EXPECT_EQ(Numbers("RawData", "Sales"), (std::map<std::string, double>{{"A", 1234.5}, {"B", 20}}));
}

TEST_F(DataUpdateTest, UpdateFromFileReplacesRowsAndEvaluates) {
  OpenImported();
  // The file's columns come in another order with an extra one; every old row goes and only C
  // remains, with Sales "2.000,5" read as 2000.5.
  util::Error err = FromFile("ItemID;Extra;Group;Cost;Sales\nC;q;z;1;2.000,5\n");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Numbers("RawData", "Sales"), (std::map<std::string, double>{{"C", 2000.5}}));
  // Margin is evaluated again after the update: 2000.5 - 1 = 1999.5.
  EXPECT_EQ(Numbers("StateTable", "Margin"), (std::map<std::string, double>{{"C", 1999.5}}));
}

// Each case either refuses the update or fails partway; the expected error is a substring of the
// message, and where an event is named it must carry that many arguments.
TEST_F(DataUpdateTest, RefusedOrFailedUpdateLeavesEveryTableAsItWas) {
  struct Case {
    std::string name;
    std::function<util::Error()> run;
    std::string error;
    std::string event;
    std::size_t event_args;
  };
  const Columns retyped = {{"ItemID", "ID"}, {"Turnover", "Number"}, {"Group", "Number"}, {"Extra", "Text"}};
  const std::vector<Case> cases = {
      {"file lacks a column",
       [&] { return app::updateDataFromFile(*app_, WriteFile("short.csv", "ItemID;Sales\nA;1\n").string(), ""); },
       std::string(app::kMissingColumnsRefusal), "", 0},
      {"unconvertible number in the file", [&] { return FromFile("ItemID;Sales;Cost;Group\nA;ten;1;x\n"); }, "convert",
       "column_type_conversion_failed", 6},
      {"repeated item IDs in the file", [&] { return FromFile("ItemID;Sales;Cost;Group\nA;1;1;x\nA;2;2;y\n"); },
       "duplicate", "id_column_contains_duplicate_values", 1},
      // Renames, an added column, a removed column and new table definitions are in
      // place when the retyped text column fails to convert.
      {"failure after the columns changed",
       [&] {
         // Sales is renamed, Cost removed, Extra added and Group retyped to Number in one update;
         // converting "x" and "y" fails only after those changes are under way.
         return app::SaveUpdatedDataSetup(*app_, "data.csv", Options(retyped), false, {}, false, false, {"Cost"},
                                          {{"Sales", "Turnover"}});
       },
       "convert", "column_type_conversion_failed", 6},
      {"columns differing only in letter case",
       [&] {
         // Cost and COST differ only in letter case, which counts as a duplicate name.
         return Edit(
             {{"ItemID", "ID"}, {"Sales", "Number"}, {"Cost", "Number"}, {"COST", "Number"}, {"Group", "Text"}});
       },
       "duplicate column names: Cost, COST", "", 0},
      {"text that is no date",
       [&] {
         // Group holds "x" and "y", which no date reading accepts.
         Columns c = Initial();
         c[3].ColumnType = "Date";
         return Edit(c);
       },
       "parsing time", "", 0},
  };
  OpenImported();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.ClearEvents();
    const auto open = app_->Current();
    // The snapshot is taken before each case; since every case fails, the next one starts from the
    // same state.
    const auto before = TableDump(open);
    const auto model = app::GetModel(*app_);
    ASSERT_TRUE(model);

    util::Error err = c.run();
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr(c.error));
    if (!c.event.empty()) {
      auto event = host_.Find(c.event);
      ASSERT_TRUE(event);
      EXPECT_EQ(event->data.size(), c.event_args);
    }
    EXPECT_EQ(TableDump(open), before);
    // The model must compare equal as well as the tables.
    EXPECT_EQ(*app::GetModel(*app_), *model);
    // The stored delimiter is still the one found by the original import, so the failed update's
    // import settings were not kept.
    EXPECT_EQ(StoredSetting("ImportFieldDelimiter"), ";");
  }
}

// The failing rows list their cells in the order of the columns the update inserts, which
// is neither the stored order nor the file's: the names of those cells travel with them.
TEST_F(DataUpdateTest, FailingRowsCarryTheNamesOfTheirCells) {
  // Each case lists the names of a failing row's cells in insertion order, the column whose cells
  // failed, and those cells' texts.
  struct Case {
    std::string name;
    std::function<util::Error()> run;
    std::vector<std::string> row_columns;
    std::string failing;  // the column whose cells failed
    std::vector<std::string> failing_cells;
  };
  const std::vector<Case> cases = {
      {"a column removed before the failing one, another renamed, one added",
       [&] {
         // Cost is removed before Group, Sales is renamed Turnover and Extra is added; Group,
         // retyped to Number, fails on "x" and "y".
         return Edit({{"ItemID", "ID"}, {"Turnover", "Number"}, {"Group", "Number"}, {"Extra", "Text"}},
                     {{"Sales", "Turnover"}}, {"Cost"});
       },
       {"ItemID", "Turnover", "Group", "Extra"},
       "Group",
       {"x", "y"}},
      {"a file whose columns are in another order",
       [&] { return FromFile("Group;Cost;ItemID;Sales\nx;1;A;ten\ny;2;B;20\n"); },
       {"ItemID", "Sales", "Cost", "Group"},
       "Sales",
       {"ten"}},
  };
  OpenImported();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.ClearEvents();
    // Both cases must fail on conversion.
    ASSERT_TRUE(c.run());
    auto event = host_.Find("column_type_conversion_failed");
    ASSERT_TRUE(event);
    ASSERT_EQ(event->data.size(), 6u);
    // The sixth event argument has five before it; the fifth names each cell of a failing row, and
    // the first maps the failing column to its failing cells.
    EXPECT_EQ(event->data[4], host::EventData(c.row_columns));
    EXPECT_EQ(event->data[0][c.failing], host::EventData(c.failing_cells));
    // The failing column's position among the row's cells: Group is at 2 in the first case and
    // Sales at 1 in the second.
    const auto at = static_cast<std::size_t>(std::find(c.row_columns.begin(), c.row_columns.end(), c.failing) -
                                             c.row_columns.begin());
    std::vector<std::string> under_failing;
    // Each failing row has one cell per name, and the cell at that position is the failing one; in
    // the second case only A's "ten" fails, since B's 20 converts.
    for (const auto& row : event->data[1]) {
      ASSERT_EQ(row.size(), c.row_columns.size());
      under_failing.push_back(row[at].get<std::string>());
    }
    EXPECT_EQ(under_failing, c.failing_cells);
  }
}

TEST_F(DataUpdateTest, TextRetypedToNumberReadsTheProjectsSeparatorsAndStoredNumbersKeepTheirValues) {
  Columns columns = Initial();
  columns.push_back({"Price", "Text"});
  // Price is imported as Text, so its cells keep the raw texts "1,5", "2" and "1.234,5".
  OpenImported("ItemID;Sales;Cost;Group;Price\nA;1.234,5;0,0000001;x;1,5\nB;20;3;y;2\nC;1;2,25;z;1.234,5\n", columns);
  // Retyped to Number, Price is read with the project's separators: 1.5, 2 and 1234.5.
  columns[4].ColumnType = "Number";
  util::Error err = Edit(columns);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Numbers("RawData", "Price"), (std::map<std::string, double>{{"A", 1.5}, {"B", 2}, {"C", 1234.5}}));
  EXPECT_EQ(Numbers("RawData", "Sales"), (std::map<std::string, double>{{"A", 1234.5}, {"B", 20}, {"C", 1}}));
  // The numbers stored at import keep their values through the update; C's Cost "2,25" stays 2.25.
  EXPECT_EQ(Numbers("RawData", "Cost"), (std::map<std::string, double>{{"A", 1e-7}, {"B", 3}, {"C", 2.25}}));
}

TEST_F(DataUpdateTest, TextColumnRetypedToDateAcceptsIsoDates) {
  // A holds a plain ISO day, B a time with an offset, and C an empty cell.
  OpenImported("ItemID;Sales;Cost;Group\nA;1;1;2024-03-05\nB;2;2;2024-03-06T23:30:00-02:00\nC;3;3;\n");
  Columns c = Initial();
  c[3].ColumnType = "Date";
  util::Error err = Edit(c);
  ASSERT_FALSE(err) << err.Message();
  // B's 23:30 at offset -02:00 is 01:30 UTC the next day, so its stored day moves forward by one;
  // C's empty cell takes the Date default.
  EXPECT_EQ(Cells("RawData", "Group"),
            (std::map<std::string, std::string>{{"A", "2024-03-05"}, {"B", "2024-03-07"}, {"C", "1901-01-01"}}));
}

TEST(IsoDayTest, ReadsIsoDatesAndDateTimesInUtc) {
  struct Case {
    std::string text, day;  // an empty day: refused
  };
  // Offsets are accepted with or without a colon and move the day into UTC: 01:00 at +02:00 falls
  // on the previous UTC day, and 23:00 at -0130 on the next; refused are a day past the month's
  // end, unpadded fields, day-first order, hour 24, a one-digit offset, trailing text and the
  // empty string.
  const std::vector<Case> cases = {
      {"2024-03-05", "2024-03-05"},
      {"2024-03-05T10:15", "2024-03-05"},
      {"2024-03-05 10:15:30", "2024-03-05"},
      {"2024-03-05T10:15:30.123456789Z", "2024-03-05"},
      {"1901-01-01T00:00:00+0000", "1901-01-01"},
      {"2024-03-05T01:00:00+02:00", "2024-03-04"},
      {"2024-12-31T23:00:00-0130", "2025-01-01"},
      {"2024-02-30", ""},
      {"2024-3-5", ""},
      {"05-03-2024", ""},
      {"2024-03-05T24:00", ""},
      {"2024-03-05T10:15:30+2", ""},
      {"2024-03-05x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto day = app::IsoDay(c.text);
    // An empty expected day means the text must be refused.
    if (c.day.empty()) {
      EXPECT_FALSE(day);
    } else {
      ASSERT_TRUE(day) << day.error().Message();
      EXPECT_EQ(*day, c.day);
    }
  }
}

TEST_F(DataUpdateTest, UpdateFromFileDeletesOnlyTheProgramsOwnTemporaryFile) {
  OpenImported();
  const std::string csv = "ItemID;Sales;Cost;Group\nD;5;1;x\n";
  // Both files hold the same rows; only "ours" is registered as a temporary file of the program.
  const fs::path ours = tmp_ / "bucket_import_1.csv";
  const fs::path theirs = tmp_ / "user.csv";
  std::ofstream(ours) << csv;
  std::ofstream(theirs) << csv;
  // The registered path carries a "." segment, so the update must recognise it under another
  // spelling of the same path.
  app::RegisterTemporaryDataFile((tmp_ / "." / "bucket_import_1.csv").string());

  // The user's file is used first, then the registered one; both updates must succeed.
  for (const auto& path : {theirs, ours}) {
    host_.ClearEvents();
    util::Error err = app::updateDataFromFile(*app_, path.string(), "01/02/2024 10:00:00");
    ASSERT_FALSE(err) << err.Message();
    EXPECT_TRUE(host_.Find("update_data_from_file_done"));
  }
  // The user's file stays; only the registered temporary file is deleted after its update.
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(Numbers("RawData", "Sales"), (std::map<std::string, double>{{"D", 5}}));
  // The modified time passed to the update is stored as given.
  EXPECT_EQ(StoredSetting("ImportedFileModifiedDateTime"), "01/02/2024 10:00:00");
}

TEST_F(DataUpdateTest, MenuCommandOpensTheWizardAndUpdatesInTheBackground) {
  struct Case {
    std::string name, csv;
    bool done;
    std::string failed;  // the text of update_data_from_file_failed; empty: none
  };
  const std::vector<Case> cases = {
      {"good file", "ItemID;Sales;Cost;Group\nE;7;1;x\n", true, ""},
      {"file lacking a column", "ItemID;Sales\nE;7\n", false, ""},
      {"repeated IDs", "ItemID;Sales;Cost;Group\nE;7;1;x\nE;8;1;x\n", false, "id column contains duplicate values"},
  };
  OpenImported();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.ClearEvents();
    const fs::path path = WriteFile("menu.csv", c.csv);
    // The dialog answer is the file the menu command picks.
    host_.AnswerDialog(path.string());
    ASSERT_FALSE(app::UpdateDataFromFileMenuHandler(*app_));
    // The wizard is shown with the picked file's path as its first argument.
    auto shown = host_.Find("show_change_data_file");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->data[0], path.string());
    // The background update ends with the overlay's last load_done.
    ASSERT_TRUE(host_.WaitUntil([&] {
      return host_.Find("update_data_from_file_done") || host_.Find("update_data_from_file_failed") ||
             host_.LogText().find("missing columns in updateDataFromFile") != std::string::npos;
    }));
    ASSERT_TRUE(host_.WaitUntil([&] { return app_->Tasks().Running() == 0; }));
    // The file lacking a column ends with neither event, and repeated IDs give the failed event
    // with its text.
    EXPECT_EQ(host_.Find("update_data_from_file_done").has_value(), c.done);
    auto failed = host_.Find("update_data_from_file_failed");
    EXPECT_EQ(failed ? failed->data[0].get<std::string>() : "", c.failed);
  }
  // Only the first case's row E, with Sales 7, remains, since both later updates left the data
  // alone.
  EXPECT_EQ(Numbers("RawData", "Sales"), (std::map<std::string, double>{{"E", 7}}));
}

TEST_F(DataUpdateTest, RenamedAndRetypedColumnKeepsItsDependants) {
  OpenImported("ItemID;Sales;Cost;Group\nA;10;4;1\nB;20;3;2\n");
  // Group is shown, so its rename must reach the shown columns.
  ASSERT_FALSE(app::UpdateSetting(*app_, settings::kShownColumnsSettingKey,
                                  std::vector<settings::ShownColumnSetting>{{"Group", "Text"}, {"Sales", "Number"}}));
  // Group is renamed Class and retyped from Text to Number in one update; its texts "1" and "2"
  // become 1 and 2.
  util::Error err =
      Edit({{"ItemID", "ID"}, {"Sales", "Number"}, {"Cost", "Number"}, {"Class", "Number"}}, {{"Group", "Class"}});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Numbers("RawData", "Class"), (std::map<std::string, double>{{"A", 1}, {"B", 2}}));
  EXPECT_THAT(ShownColumns(), ElementsAre("Class", "Sales"));
  auto cross = app::GetCrossTableSettings(*app_);
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->Vertical, "Class");
  EXPECT_THAT(Formulas(), ElementsAre("[Sales] - [Cost]"));
  // Margin is recomputed from this import: 10 - 4 = 6 for A and 20 - 3 = 17 for B.
  EXPECT_EQ(Numbers("StateTable", "Margin"), (std::map<std::string, double>{{"A", 6}, {"B", 17}}));
  auto imported = app::GetImportColumns(*app_);
  ASSERT_TRUE(imported);
  ASSERT_EQ(imported->size(), 4u);
  EXPECT_EQ((*imported)[3].Name, "Class");
  EXPECT_EQ((*imported)[3].Type, "Number");
}

// One update at a time: while an update from a file waits for its data, every other
// way of changing the data is refused, and the first one still completes.
TEST_F(DataUpdateTest, SecondUpdateIsRefusedWhileOneRuns) {
  OpenImported();
  // A named pipe stands in for the data file, so the first update blocks reading it until the test
  // writes.
  const fs::path pipe = dir_ / "slow.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  util::Error first_error;
  // The first update runs on its own thread and stays inside its lock while the read blocks.
  std::thread first([&] { first_error = app::updateDataFromFile(*app_, pipe.string(), ""); });
  // The writing end opens once the update has opened the file, inside its lock.
  int writer = -1;
  // A non-blocking write open of a FIFO fails until a reader has it open, so this polls up to 2000
  // times 10 ms, about 20 s, for the update to open the pipe.
  for (int i = 0; i < 2000 && writer < 0; ++i) {
    writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (writer < 0) {
    // The thread is joined before failing, since destroying a joinable std::thread ends the
    // program.
    first.join();
    FAIL() << "the update never opened its file: " << first_error.Message();
  }

  const std::string running(app::kUpdateRunning);
  // All three ways of changing the data are refused with the same message while the first holds
  // the lock.
  EXPECT_EQ(Edit(Initial()).Message(), running);
  EXPECT_EQ(FromFile("ItemID;Sales;Cost;Group\nZ;1;1;x\n").Message(), running);
  EXPECT_EQ(app::updateDataFromFile(*app_, WriteFile("other.csv", "ItemID;Sales;Cost;Group\nZ;1;1;x\n").string(), "")
                .Message(),
            running);

  // The writer is made blocking again before writing so the whole row text goes in with one write,
  // and closing it then ends the file for the reader.
  const std::string rows = "ItemID;Sales;Cost;Group\nF;9;2;x\n";
  ::fcntl(writer, F_SETFL, 0);
  EXPECT_EQ(::write(writer, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
  ::close(writer);
  first.join();
  ASSERT_FALSE(first_error) << first_error.Message();
  // The first update completed with the piped row F.
  EXPECT_EQ(Numbers("RawData", "Sales"), (std::map<std::string, double>{{"F", 9}}));
  // The lock is free again.
  ASSERT_FALSE(Edit(Initial()));
}

// The backup is written back past every commit hook, and a failed update wrote before it
// failed: either way the project is left unsaved.
TEST_F(DataUpdateTest, RestoredProjectIsUnsaved) {
  OpenImported();
  // The backup is taken before the save, so restoring it changes the saved project.
  auto backup = app::ProjectBackup::Create(app_->Current());
  ASSERT_TRUE(backup) << backup.error().Message();
  ASSERT_FALSE(app_->SaveProjectFile());
  ASSERT_FALSE(app_->HasUnsavedChanges());
  ASSERT_FALSE((*backup)->Restore(app_->Current()));
  EXPECT_TRUE(app_->HasUnsavedChanges());

  ASSERT_FALSE(app_->SaveProjectFile());
  ASSERT_FALSE(app_->HasUnsavedChanges());
  // This update fails on "ten" after it has written, and the project is still left unsaved.
  ASSERT_TRUE(FromFile("ItemID;Sales;Cost;Group\nA;ten;1;x\n"));
  EXPECT_TRUE(app_->HasUnsavedChanges());
}

// An update is many transactions (settings, table definitions, rows, evaluation). A save
// asked for while one runs waits for all of it: the file never holds an update half done.
TEST_F(DataUpdateTest, SaveWaitsForARunningUpdateAndPacksItWhole) {
  OpenImported();
  const fs::path file = dir_ / "p.tulx";
  ASSERT_FALSE(app_->SaveProjectFile());
  auto dispatcher = PageDispatcher();
  ASSERT_TRUE(dispatcher);

  // The update is held once its settings and tables are written, before its rows go in,
  // until the save waits for it (or, were it not to wait, has finished).
  std::promise<void> held;
  // Set once the save has returned, so the held update goes on even if the save never waited.
  std::atomic<bool> saved{false};
  // The hook runs on the updating thread at the "Inserting data" step: it signals the test, then
  // holds the update there until a save is waiting for changes to end or has finished.
  host_.OnEmit([&](const RecordedEvent& e) {
    if (e.name == "set_load_text" && e.data == host::EventData::array({"Inserting data"})) {
      held.set_value();
      testsupport::WaitUntil([&] { return saved.load() || app_->Changes().Waiting() > 0; });
    }
  });
  const std::string csv = WriteFile("new.csv", "ItemID;Extra;Group;Cost;Sales\nC;q;z;1;2.000,5\n").string();
  auto updated = std::async(std::launch::async, [&] {
    return dispatcher->Call("SaveUpdatedDataSetup",
                            host::Json::array({csv, host::Json(Options(Initial())), false, host::Json::object(), false,
                                               true, host::Json::array(), host::Json::object()}));
  });
  // The test thread saves only once the update is held with its settings and tables written but no
  // rows yet.
  held.get_future().wait();
  util::Error save_error = app_->SaveProjectFile();
  saved = true;
  auto result = updated.get();
  // The hook is removed before any assertion can end the test, so no later event calls a lambda
  // bound to this test's locals.
  host_.OnEmit(nullptr);
  ASSERT_FALSE(save_error) << save_error.Message();
  ASSERT_TRUE(result) << result.error().Message();
  // The save covered the whole update, so nothing is left unsaved.
  EXPECT_FALSE(app_->HasUnsavedChanges());

  // Reloading the saved file shows the update complete: row C and its Margin of 2000.5 - 1 =
  // 1999.5.
  Load(file);
  EXPECT_EQ(Numbers("RawData", "Sales"), (std::map<std::string, double>{{"C", 2000.5}}));
  EXPECT_EQ(Numbers("StateTable", "Margin"), (std::map<std::string, double>{{"C", 1999.5}}));
}

// The page's call when the user renames a used Number column and makes it Text in one save,
// and agrees to delete what depends on it: the removed column carries its stored name.
TEST_F(DataUpdateTest, RenamedAndRetypedUsedColumnLosesTheDependantsTheUserAgreedToDelete) {
  // X is a used Number column with "1,5" and "2"; Double X is calculated from it.
  OpenImported("ItemID;Sales;Cost;X\nA;1;1;1,5\nB;2;2;2\n",
               {{"ItemID", "ID"}, {"Sales", "Number"}, {"Cost", "Number"}, {"X", "Number"}});
  legacy::XmlElementTypeCalculatedColumn twice;
  twice.Name = "Double X";
  twice.DefaultFormula.FormulaString = "[X] * 2";
  ASSERT_TRUE(app::CreateCalculatedColumn(*app_, twice));
  ASSERT_FALSE(app::executeAllNodes(*app_));

  auto bound = PageDispatcher();
  ASSERT_TRUE(bound);
  host::Dispatcher& d = *bound;
  using Json = host::Json;
  // The options are written as the page sends them, with X renamed Y and retyped to Text.
  const Json options = {{"filename", "data.csv"},
                        {"file_modified_date_time", "01/02/2024 10:00:00"},
                        {"import_columns",
                         {{{"Name", "ItemID"}, {"ColumnType", "ID"}},
                          {{"Name", "Sales"}, {"ColumnType", "Number"}},
                          {{"Name", "Cost"}, {"ColumnType", "Number"}},
                          {{"Name", "Y"}, {"ColumnType", "Text"}}}},
                        {"date_format", "yyyy-mm-dd"},
                        {"decimal_separator", ","},
                        {"encoding", "UTF-8"},
                        {"file_type", "CSV"},
                        {"sheet_name", ""},
                        {"text_qualifier", "\""},
                        {"thousand_separator", "."},
                        {"field_delimiter", ";"}};
  // The removed list names X, its stored name, while the renames map it to Y.
  auto saved = d.Call("SaveUpdatedDataSetup", {"data.csv", options, false, Json::object(), false, false,
                                               Json::array({"X"}), Json{{"X", "Y"}}});
  ASSERT_TRUE(saved) << saved.error().Message();

  // Double X is gone and only Margin is left.
  EXPECT_THAT(Formulas(), ElementsAre("[Sales] - [Cost]"));
  auto imported = app::GetImportColumns(*app_);
  ASSERT_TRUE(imported);
  ASSERT_EQ(imported->size(), 4u);
  EXPECT_EQ((*imported)[3].Name, "Y");
  EXPECT_EQ((*imported)[3].Type, "Text");
  // Y keeps the numbers as text written with "." as decimal separator: 1.5 becomes "1.5".
  EXPECT_EQ(Cells("StateTable", "Y"), (std::map<std::string, std::string>{{"A", "1.5"}, {"B", "2"}}));
  auto open = app_->Current();
  auto gone = open.Project->Db.Query(open.projectCtx,
                                     "SELECT count(*) FROM pragma_table_info('StateTable') WHERE name = 'Double X'");
  ASSERT_TRUE(gone && gone->Next());
  EXPECT_EQ(gone->Int(0), 0);
}

// A column is never named with nothing but white space, whether by a rename or by the
// import columns; the refusal comes before anything changes.
TEST_F(DataUpdateTest, BlankColumnNamesAreRefusedBeforeAnythingChanges) {
  struct Case {
    std::string name;
    Columns columns;
    std::map<std::string, std::string> renames;
  };
  // A rename to nothing, a rename to spaces, and an import column that is a single no-break space:
  // each counts as blank.
  const std::vector<Case> cases = {
      {"renamed to nothing",
       {{"ItemID", "ID"}, {"Sales", "Number"}, {"Cost", "Number"}, {"", "Text"}},
       {{"Group", ""}}},
      {"renamed to spaces", Initial(), {{"Group", "  "}}},
      {"an import column of a no-break space",
       {{"ItemID", "ID"}, {"Sales", "Number"}, {"Cost", "Number"}, {"Group", "Text"}, {"\u00a0", "Text"}},
       {}},
  };
  OpenImported();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto open = app_->Current();
    const auto before = TableDump(open);
    util::Error err = Edit(c.columns, c.renames);
    EXPECT_EQ(err.Message(), "column names cannot be empty");
    // The refusal comes before any write, so the snapshot is unchanged.
    EXPECT_EQ(TableDump(open), before);
  }
  // A rename of no column of the data, blank or not, is refused as well.
  for (const std::string& unknown : {std::string(), std::string("Nothing")}) {
    SCOPED_TRACE(unknown);
    const auto open = app_->Current();
    const auto before = TableDump(open);
    util::Error err =
        Edit({{"ItemID", "ID"}, {"Sales", "Number"}, {"Cost", "Number"}, {"Group", "Text"}, {"Segment", "Text"}},
             {{unknown, "Segment"}});
    // An empty old name is refused like any name no column carries, and the message ends with that
    // name.
    EXPECT_EQ(err.Message(), "something went wrong while renaming column " + unknown);
    EXPECT_EQ(TableDump(open), before);
  }
}

// What a categorization whose dimension was on Sales says after each road of updates and
// saves: a column the data no longer has is missing; one it has (kept with another type, or
// back in a later update) is only no longer a dimension; a save that leaves it without
// dimensions keeps the note, one that gives it dimensions again ends it.
enum class Step { kDrop, kRetype, kBack, kBackFromFile, kColourSave, kDimensionOnSales, kDimensionOnCost };

// missing and former are the expected MissingDimensionColumns and FormerDimensionColumns settings,
// keyed by categorization name.
struct NoteCase {
  std::string name;
  std::vector<Step> steps;
  app::MissingDimensionColumns missing, former;
};

class LostDimensionNoteTest : public DataUpdateTest, public ::testing::WithParamInterface<NoteCase> {
 protected:
  static legacy::XmlCategorizationDimension DimensionOn(const std::string& column) {
    return {{column, "Number"}, "Percentage", {80, 15, 5}, "_ABC", 0};
  }

  // ABC's only dimension is on Sales, and a custom category on Group keeps it something to save
  // once Sales is gone.
  void OpenWithCategorization() {
    OpenImported("ItemID;Sales;Cost;Group\nA;10;4;x\nB;20;3;y\n");
    legacy::XmlElementTypeCategorization abc;
    abc.Name = "ABC";
    abc.Dimensions = {DimensionOn("Sales")};
    legacy::XmlCustomCategory group;
    group.Name = "Group x";
    group.Color = {0, 0, 0};
    group.Criteria = {{"AND", {"Group", "Text"}, "Equal", {"x"}}};
    group.Position = {0, 1};
    abc.CustomCategories = {group};
    ASSERT_FALSE(app::CreateMultipleCategorizations(*app_, {abc}));
    ASSERT_FALSE(app::executeAllNodes(*app_));
  }

  legacy::XmlElementTypeCategorization Stored() {
    auto abc = app::GetCategorizationByName(*app_, "ABC");
    EXPECT_TRUE(abc) << abc.error().Message();
    return abc ? *abc : legacy::XmlElementTypeCategorization{};
  }

  util::Error Save(const legacy::XmlElementTypeCategorization& abc) {
    auto saved = app::UpdateCategorization(*app_, abc);
    return saved ? util::Error() : saved.error();
  }

  void Run(Step step) {
    const Columns without_sales = {{"ItemID", "ID"}, {"Cost", "Number"}, {"Group", "Text"}};
    const Columns sales_as_text = {{"ItemID", "ID"}, {"Sales", "Text"}, {"Cost", "Number"}, {"Group", "Text"}};
    util::Error err;
    // Read fresh before each step, so a save builds on what the earlier steps stored.
    auto abc = Stored();
    switch (step) {
      case Step::kDrop:
        err = Edit(without_sales, {}, {"Sales"});
        break;
      case Step::kRetype:  // the page names a used column it retypes among the removed ones
        err = Edit(sales_as_text, {}, {"Sales"});
        break;
      case Step::kBack:
        err = Edit(Initial());
        break;
      case Step::kBackFromFile:
        err = FromFile("ItemID;Sales;Cost;Group\nA;10;4;x\n");
        break;
      case Step::kColourSave:
        // An ASSERT here returns only from Run, which is why the test checks HasFatalFailure after
        // each step.
        ASSERT_FALSE(abc.CustomCategories.empty());
        abc.CustomCategories[0].Color = {255, 90, 0};
        err = Save(abc);
        break;
      case Step::kDimensionOnSales:
        abc.Dimensions = {DimensionOn("Sales")};
        err = Save(abc);
        break;
      case Step::kDimensionOnCost:
        abc.Dimensions = {DimensionOn("Cost")};
        err = Save(abc);
        break;
    }
    ASSERT_FALSE(err) << err.Message();
  }
};

TEST_P(LostDimensionNoteTest, SaysWhetherTheDataStillHasTheColumn) {
  const NoteCase& c = GetParam();
  OpenWithCategorization();
  for (Step step : c.steps) {
    Run(step);
    // Stops at the first step that failed, so later steps do not run on a wrong state.
    if (HasFatalFailure()) return;
  }
  auto settings = app::GetSettings(*app_);
  ASSERT_TRUE(settings) << settings.error().Message();
  EXPECT_EQ(settings->MissingDimensionColumns, c.missing);
  EXPECT_EQ(settings->FormerDimensionColumns, c.former);
}

// The note that ABC's dimension on Sales is affected.
const app::MissingDimensionColumns kSales = {{"ABC", {"Sales"}}};

// Each case's name becomes the test's name, so it must be letters, digits or underscores; the
// cases trace the roads, for example a drop marks Sales missing, a later return moves it to
// former, and a new dimension on Sales clears both.
INSTANTIATE_TEST_SUITE_P(
    Roads, LostDimensionNoteTest,
    ::testing::Values(NoteCase{"Dropped", {Step::kDrop}, kSales, {}},
                      NoteCase{"RetypedAndKept", {Step::kRetype}, {}, kSales},
                      NoteCase{"DroppedThenBack", {Step::kDrop, Step::kBack}, {}, kSales},
                      NoteCase{"DroppedThenBackFromAFile", {Step::kDrop, Step::kBackFromFile}, {}, kSales},
                      NoteCase{"ColourSavedWhileMissing", {Step::kDrop, Step::kColourSave}, kSales, {}},
                      NoteCase{"ColourSavedAfterItCameBack", {Step::kDrop, Step::kBack, Step::kColourSave}, {}, kSales},
                      NoteCase{"BackAndADimensionAgain", {Step::kDrop, Step::kBack, Step::kDimensionOnSales}, {}, {}},
                      NoteCase{"DimensionOnAnotherColumn", {Step::kDrop, Step::kDimensionOnCost}, {}, {}},
                      NoteCase{"DroppedAfterARetype", {Step::kRetype, Step::kDrop}, kSales, {}}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return info.param.name; });

// A column an older version imported with a blank name can be renamed; its data and the
// import columns follow.
TEST_F(DataUpdateTest, BlankNamedColumnCanBeRenamed) {
  OpenImported("ItemID;Sales;Cost;Group\nA;10;4;x\nB;20;3;y\n");
  const auto open = app_->Current();
  // The blank name is set directly in both tables, so the project holds a column the update itself
  // would never create.
  for (const char* table : {"RawData", "StateTable"}) {
    ASSERT_TRUE(
        open.Project->Db.Exec(open.projectCtx, std::string("ALTER TABLE ") + table + " RENAME COLUMN `Group` TO `  `"));
  }
  // The import columns and the data source table are brought in line with the blank name.
  ASSERT_FALSE(open.Project->SetImportColumnsTx(
      open.projectCtx, {{"ItemID", "ID"}, {"Sales", "Number"}, {"Cost", "Number"}, {"  ", "Text"}}));
  ASSERT_FALSE(open.Project->GenerateDataSourceTableNewTx(open.projectCtx));

  util::Error err =
      Edit({{"ItemID", "ID"}, {"Sales", "Number"}, {"Cost", "Number"}, {"Segment", "Text"}}, {{"  ", "Segment"}});
  ASSERT_FALSE(err) << err.Message();
  // The cells follow the rename in both tables.
  EXPECT_EQ(Cells("RawData", "Segment"), (std::map<std::string, std::string>{{"A", "x"}, {"B", "y"}}));
  EXPECT_EQ(Cells("StateTable", "Segment"), (std::map<std::string, std::string>{{"A", "x"}, {"B", "y"}}));
  auto imported = app::GetImportColumns(*app_);
  ASSERT_TRUE(imported);
  ASSERT_EQ(imported->size(), 4u);
  EXPECT_EQ((*imported)[3].Name, "Segment");
}

TEST_F(DataUpdateTest, NoProjectIsRefused) {
  Start();
  // Both entry points refuse with the same message when no project is open.
  util::Error err = Edit(Initial());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "project not loaded");
  EXPECT_EQ(app::updateDataFromFile(*app_, "x.csv", "").Message(), "project not loaded");
}

}  // namespace
}  // namespace apptest
