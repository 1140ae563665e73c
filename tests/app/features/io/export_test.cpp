#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "app/cache/cache.hpp"
#include "app/dataimport/xlsx.hpp"
#include "app/features/io/io.hpp"
#include "app/support/app_fixture.hpp"
#include "app/support/criteria.hpp"
#include "app/support/own_file_targets.hpp"
#include "project_digest.hpp"

namespace apptest {
namespace {

using ::testing::HasSubstr;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ExportTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    OpenProject();
    host_.ClearEvents();
  }

  // Waits for the background writer's outcome event.
  std::optional<RecordedEvent> Outcome() {
    EXPECT_TRUE(host_.WaitUntil([&] { return host_.Find("export_done") || host_.Find("export_failed"); }));
    auto done = host_.Find("export_done");
    return done ? done : host_.Find("export_failed");
  }
};

// The fixture's whole Sales values are stored as integers and written as digits.
TEST_F(ExportTest, WritesCsvWithTheIdColumnLast) {
  const fs::path out = dir_ / "out.csv";
  host_.AnswerDialog(out.string());
  util::Error err = app::ExportCSV(*app_, ",", "UTF-8 BOM", {"Sales", "Group"}, {});
  ASSERT_FALSE(err) << err.Message();
  auto outcome = Outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->name, "export_done");
  EXPECT_EQ(outcome->data, (host::EventData::array({out.string()})));
  EXPECT_EQ(ReadFile(out),
            "\xEF\xBB\xBFSales,Group,ItemID\n"
            "0,Group0,ItemID0\n"
            "10,Group1,ItemID1\n"
            "20,Group2,ItemID2\n");
  // The overlay spans the writing and ends before the outcome is told.
  auto names = host_.ForegroundEventNames();
  auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("add_load"), pos("load_done"));
  EXPECT_LT(pos("load_done"), pos("export_done"));
}

TEST_F(ExportTest, WritesWorkbookReadableByTheImporter) {
  const fs::path out = dir_ / "out.xlsx";
  host_.AnswerDialog(out.string());
  app::LimitSlicer top;
  top.sort_direction = "desc";
  top.sort_column = {"Sales", "Number"};
  top.limit = 2;
  util::Error err = app::ExportExcelWithLimitSlicer(*app_, {"Group", "Sales"}, {}, top);
  ASSERT_FALSE(err) << err.Message();
  auto outcome = Outcome();
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->name, "export_done") << outcome->data.dump();
  auto sheets = dataimport::GetXLSXSheets(out.string());
  ASSERT_TRUE(sheets) << sheets.error().Message();
  EXPECT_EQ(*sheets, std::vector<std::string>{"Data"});
  auto rows = dataimport::ParseXLSX(out.string(), "Data", -1);
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], (std::vector<std::string>{"Group", "Sales", "ItemID"}));
  std::set<std::string> items = {(*rows)[1][2], (*rows)[2][2]};
  EXPECT_EQ(items, (std::set<std::string>{"ItemID1", "ItemID2"}));
}

TEST_F(ExportTest, RefusedOrFailedExportLeavesNoFile) {
  const std::string before = ProjectDigest(*app_);
  const auto temp_before = TempDatabases(tmp_);
  // An unknown column refuses a delimited export before anything is written.
  const fs::path refused = dir_ / "refused.csv";
  host_.AnswerDialog(refused.string());
  util::Error err = app::ExportCSV(*app_, ",", "UTF-8", {"Sales", "Nope"}, {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid column (Nope)");
  host_.AnswerDialog(refused.string());
  err = app::ExportCSV(*app_, ",", "EBCDIC", {"Sales"}, {});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("invalid encoding (EBCDIC)"));
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_FALSE(host_.Find("add_load"));

  // A cancelled dialog does nothing.
  host_.AnswerDialog(std::string());
  EXPECT_FALSE(app::ExportExcel(*app_, {"Sales"}, {}));
  EXPECT_FALSE(host_.Find("add_load"));

  // A target that cannot be written is reported with its reason; nothing is left.
  const fs::path folder = dir_ / "missing";
  host_.AnswerDialog((folder / "out.xlsx").string());
  ASSERT_FALSE(app::ExportExcel(*app_, {"Sales"}, {}));
  auto outcome = Outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->name, "export_failed");
  EXPECT_FALSE(outcome->data[0].get<std::string>().empty());
  EXPECT_FALSE(fs::exists(folder));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    if (e.path().filename().string().find("out") != std::string::npos) left.push_back(e.path().string());
  }
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(ProjectDigest(*app_), before);
  EXPECT_EQ(TempDatabases(tmp_), temp_before);
}

// An export never replaces the open project's file or its working database, named
// directly, another way or through a link.
TEST_F(ExportTest, TheOpenProjectsOwnFilesAreNeverAnExportTarget) {
  const OwnFileTargets targets(app_->Current(), dir_.path(), ".csv");
  for (const auto& c : targets.Cases()) {
    for (const bool excel : {false, true}) {
      SCOPED_TRACE(c.name + (excel ? ", as a workbook" : ", as CSV"));
      host_.ClearEvents();
      host_.AnswerDialog(c.path.string());
      util::Error err =
          excel ? app::ExportExcel(*app_, {"Sales"}, {}) : app::ExportCSV(*app_, ",", "UTF-8", {"Sales"}, {});
      ASSERT_FALSE(err) << err.Message();
      auto outcome = Outcome();
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->name, "export_failed");
      EXPECT_EQ(outcome->data[0].get<std::string>(),
                c.working_database ? "The open project's working database cannot be overwritten by an export: "
                                     "choose another file name"
                                   : "The open project's file cannot be overwritten by an export: choose another "
                                     "file name");
      EXPECT_FALSE(host_.Find("add_load"));
      targets.ExpectUntouched(3);
    }
  }
}

// While the export's file dialog is open nothing waits for it: a save, a read and a change
// called meanwhile, as the page calls them, all finish before the dialog is answered.
TEST_F(ExportTest, NothingWaitsWhileTheExportsDialogIsOpen) {
  auto page = PageDispatcher();
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->Call("UpdateSetting", host::Json::array({"ExportDelimiter", ";"})));
  std::vector<std::string> done_meanwhile;
  host_.WhileDialogOpen([&] {
    host_.WhileDialogOpen(nullptr);
    auto others = std::async(std::launch::async, [&] {
      if (page->Call("SaveProjectFile", host::Json::array())) done_meanwhile.push_back("save");
      if (page->Call("GetSettings", host::Json::array())) done_meanwhile.push_back("read");
      if (page->Call("UpdateSetting", host::Json::array({"ExportDelimiter", ","}))) done_meanwhile.push_back("change");
    });
    // Bounded only so that a hang fails the test instead of stopping the suite.
    EXPECT_EQ(others.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  });
  const fs::path out = dir_ / "while-open.csv";
  host_.AnswerDialog(out.string());
  auto exported = page->Call(
      "ExportCSV", host::Json::array({",", "UTF-8", host::Json::array({"Sales"}), host::Json::array()}));
  ASSERT_TRUE(exported) << exported.error().Message();
  EXPECT_EQ(done_meanwhile, (std::vector<std::string>{"save", "read", "change"}));
  auto outcome = Outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->name, "export_done");
}

// Exports of a project whose cells hold every kind of stored value, inserted out of the
// ID order.
class ExportContentTest : public ExportTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"}, {"Name", "Text"}, {"Sales", "Number"}, {"Day", "Date"}};
    spec.model = legacy::XmlModel{};
    spec.model.Nodes.push_back(FilteredRoot());
    spec.rows = 0;
    OpenProject(spec);
    auto open = app_->Current();
    const std::string insert = "INSERT INTO StateTable (ItemID, Name, Sales, Day) VALUES ";
    for (const std::string values : {
             "('I3', ' lead', -7, 1709200800)",  // a whole number of seconds in a Date column
             "('I1', 'plain', 3, '2024-02-29')",
             "('I6', 'x', 20, 45000.5)",  // a fraction in a Date column
             "('I2', 'with;delim', 12.5, '2024-02-29 10:00:00')",
             "('I5', 'say \"hi\"', 0.1234567, 'soon')",  // a text that is no date
             "('I4', NULL, NULL, NULL)",
         }) {
      auto r = open.Project->Db.Exec(open.projectCtx, insert + values);
      ASSERT_TRUE(r) << r.error().Message();
    }
    cache::ClearAllCache();
    host_.ClearEvents();
  }

  // The file an export wrote, or the reason it failed.
  util::Result<std::string> Exported(const fs::path& out, const std::function<util::Error()>& run) {
    host_.ClearEvents();
    host_.AnswerDialog(out.string());
    if (util::Error err = run()) return util::Fail(err);
    auto outcome = Outcome();
    if (!outcome) return util::Fail(util::Error("no outcome"));
    if (outcome->name != "export_done") return util::Fail(util::Error(outcome->data.dump()));
    return ReadFile(out);
  }
};

// Columns as the data grid prepares them, the ID column appended unless shown, criteria
// without targets dropped, the limit slicer's rows chosen under the criteria, rows in the
// ID order, and each kind of value in its written form.
TEST_F(ExportContentTest, CsvHoldsTheRowsAndValuesTheGridShows) {
  app::LimitSlicer top2;
  top2.sort_direction = "desc";
  top2.sort_column = {"Sales", "Number"};
  top2.limit = 2;
  app::LimitSlicer bottom3;
  bottom3.sort_direction = "asc";
  bottom3.sort_column = {"Sales", "Number"};
  bottom3.limit = 3;
  const legacy::XmlCriterion untouched = Criterion("AND", "Name", "Text", "Equal", {});
  struct Case {
    std::string name;
    std::vector<std::string> columns;
    std::vector<legacy::XmlCriterion> criteria;
    std::optional<app::LimitSlicer> slicer;
    std::string expected;
  };
  const Case cases[] = {
      {"chosen columns, the ID column appended",
       {"Sales", "Name", "Day"},
       {},
       std::nullopt,
       "Sales;Name;Day;ItemID\n"
       "3;plain;2024-02-29;I1\n"
       "12.500000;\"with;delim\";2024-02-29;I2\n"
       "-7;\" lead\";2024-02-29;I3\n"
       ";;;I4\n"
       "0.123457;\"say \"\"hi\"\"\";0001-01-01;I5\n"
       "20;x;45000.500000;I6\n"},
      {"no columns: the state table's first columns",
       {},
       {},
       std::nullopt,
       "ItemID;Name;Sales;Day\n"
       "I1;plain;3;2024-02-29\n"
       "I2;\"with;delim\";12.500000;2024-02-29\n"
       "I3;\" lead\";-7;2024-02-29\n"
       "I4;;;\n"
       "I5;\"say \"\"hi\"\"\";0.123457;0001-01-01\n"
       "I6;x;20;45000.500000\n"},
      {"a criterion without targets restricts nothing",
       {"Name"},
       {untouched, Criterion("AND", "Sales", "Number", "Greater", {"0"})},
       std::nullopt,
       "Name;ItemID\n"
       "plain;I1\n"
       "\"with;delim\";I2\n"
       "\"say \"\"hi\"\"\";I5\n"
       "x;I6\n"},
      {"limit slicer: the top rows under the criteria",
       {"Sales"},
       {Criterion("AND", "Sales", "Number", "Less", {"20"})},
       top2,
       "Sales;ItemID\n"
       "3;I1\n"
       "12.500000;I2\n"},
      {"limit slicer with the ID column shown",
       {"ItemID", "Day"},
       {untouched},
       bottom3,
       "ItemID;Day\n"
       "I3;2024-02-29\n"
       "I4;\n"
       "I5;0001-01-01\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_ / ("case" + std::to_string(++n) + ".csv");
    auto got = Exported(out, [&] {
      return c.slicer ? app::ExportCSVWithLimitSlicer(*app_, ";", "UTF-8", c.columns, c.criteria, *c.slicer)
                      : app::ExportCSV(*app_, ";", "UTF-8", c.columns, c.criteria);
    });
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.expected);
  }
}

// A workbook leaves out names it does not find, writes numbers as numbers and dates as
// dates.
TEST_F(ExportContentTest, WorkbookHoldsTheRowsAndValuesTheGridShows) {
  const fs::path out = dir_ / "out.xlsx";
  auto got = Exported(out, [&] {
    return app::ExportExcel(*app_, {"Day", "Nope", "Sales"}, {Criterion("AND", "Sales", "Number", "Greater", {"1"})});
  });
  ASSERT_TRUE(got) << got.error().Message();
  auto rows = dataimport::ParseXLSX(out.string(), "Data", -1);
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(*rows, (dataimport::Rows{
                       {"Day", "Sales", "ItemID"},
                       {"2024-02-29", "3", "I1"},
                       {"2024-02-29 10:00:00", "12.5", "I2"},
                       {"45000.5", "20", "I6"},
                   }));
}

// The workbook's row limit is read from a count: rows that would not fit are refused
// before any is read. Here they could not even be read, since a column of the table's
// definition is missing from the table, while the count needs none.
TEST_F(ExportTest, WorkbookRowLimitIsCountedWithoutReadingTheRows) {
  auto open = app_->Current();
  for (const std::string sql : {
           "ALTER TABLE StateTable DROP COLUMN `Group`",
           "DELETE FROM StateTable",
           "INSERT INTO StateTable (ItemID, Sales) SELECT 'I' || i, i FROM (WITH RECURSIVE n(i) AS "
           "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1048576) SELECT i FROM n)",
       }) {
    auto r = open.Project->Db.Exec(open.projectCtx, sql);
    ASSERT_TRUE(r) << r.error().Message();
  }
  cache::ClearAllCache();
  app::LimitSlicer all;
  all.sort_column = {"Sales", "Number"};
  all.limit = 2'000'000;
  const fs::path out = dir_ / "big.xlsx";
  for (const bool sliced : {false, true}) {
    SCOPED_TRACE(sliced ? "with the limit slicer" : "without");
    host_.ClearEvents();
    host_.AnswerDialog(out.string());
    util::Error err = sliced ? app::ExportExcelWithLimitSlicer(*app_, {"Sales", "Group"}, {}, all)
                             : app::ExportExcel(*app_, {"Sales", "Group"}, {});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "too many rows for a workbook: 1048576 (at most 1048575)");
    EXPECT_FALSE(host_.Find("add_load"));
    EXPECT_FALSE(host_.Find("export_failed"));
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace apptest
