#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "app/dataimport/xlsx.hpp"
#include "app/features/io/io.hpp"
#include "app/support/app_fixture.hpp"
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

}  // namespace
}  // namespace apptest
