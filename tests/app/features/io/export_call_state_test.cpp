// An export writes the project as it was when the call answered, whatever another page
// changes, saves, closes or opens while the file is written.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>

#include "app/features/io/io.hpp"
#include "app/support/model_fixture.hpp"
#include "legacy/model_json.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace apptest {
namespace {

using Json = host::Json;

constexpr int kRows = 30'000;

class ExportCallStateTest : public ModelProjectTest {
 protected:
  void SetUp() override {
    ModelProjectTest::SetUp();
    Open(ModelOf({RootNode(), CalcNode("Margin", "[Sales] * 2")}));
    auto open = app_->Current();
    auto filled = open.Project->Db.Exec(
        open.projectCtx, util::Format("INSERT INTO RawData (ItemID, Sales, `Group`) WITH RECURSIVE n(i) AS "
                                      "(SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < %d) "
                                      "SELECT printf('I%%05d', i), i, 'G' || (i %% 7) FROM n",
                                      kRows));
    ASSERT_TRUE(filled) << filled.error().Message();
    page_ = PageDispatcher();
    ASSERT_TRUE(page_);
    auto evaluated = page_->Call("RecalculateAllData", Json::array());
    ASSERT_TRUE(evaluated) << evaluated.error().Message();
    host_.ClearEvents();
  }

  void TearDown() override {
    if (other_page_.valid()) other_page_.wait();
    ModelProjectTest::TearDown();
  }

  // Runs what another page does on a thread of its own once the export emits an overlay
  // text starting with moment; true when it finished while the export waited for it.
  void WhenTheExportShows(const std::string& moment, std::function<void(host::Dispatcher&)> other_page) {
    host_.OnEmit([this, moment, other_page = std::move(other_page)](const RecordedEvent& e) {
      if (e.name != "set_load_text" || e.data[0].get<std::string>().rfind(moment, 0) != 0) return;
      if (fired_.exchange(true)) return;
      other_page_ = std::async(std::launch::async, [&] { other_page(*page_); });
      // Bounded only so that a hang fails the test instead of stopping the suite.
      done_meanwhile_ = other_page_.wait_for(testsupport::kHangBound) == std::future_status::ready;
    });
  }

  // The outcome event of the export: its name and first argument.
  std::pair<std::string, std::string> Outcome() {
    EXPECT_TRUE(host_.WaitUntil([&] { return host_.Find("export_done") || host_.Find("export_failed"); }));
    auto done = host_.Find("export_done");
    auto outcome = done ? done : host_.Find("export_failed");
    if (!outcome) return {"none", ""};
    return {outcome->name, outcome->data[0].get<std::string>()};
  }

  // Exports ItemID, Sales and Margin to out as the page does; the outcome, once what the
  // other page did meanwhile has ended too.
  std::pair<std::string, std::string> ExportAndWait(const fs::path& out) {
    host_.AnswerDialog(out.string());
    auto exported = page_->Call("ExportCSV",
                                Json::array({",", "UTF-8", Json::array({"ItemID", "Sales", "Margin"}), Json::array()}));
    EXPECT_TRUE(exported) << exported.error().Message();
    auto outcome = exported ? Outcome() : std::pair<std::string, std::string>{"none", ""};
    if (other_page_.valid()) other_page_.wait();
    return outcome;
  }

  std::unique_ptr<host::Dispatcher> page_;
  std::future<void> other_page_;
  std::atomic<bool> fired_ = false;
  std::atomic<bool> done_meanwhile_ = false;
};

void Succeeds(const util::Result<Json>& answer) { ASSERT_TRUE(answer) << answer.error().Message(); }

// Every row of the evaluated project, Margin = 2 * Sales, in the ID order; the first
// difference, or "" when there is none.
std::string FirstDifferenceFromTheCallsState(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line) || line != "ItemID,Sales,Margin") return "header: " + line;
  int i = 0;
  for (; std::getline(in, line); ++i) {
    const std::string id = util::Format("I%05d", i);
    const auto first = line.find(',');
    const auto second = line.find(',', first + 1);
    if (first == std::string::npos || second == std::string::npos || line.substr(0, first) != id) {
      return util::Format("row %d: %s", i, line);
    }
    auto sales = util::ParseFloat(line.substr(first + 1, second - first - 1));
    auto margin = util::ParseFloat(line.substr(second + 1));
    if (!sales || !margin || *sales != i || *margin != 2.0 * i) return util::Format("row %d: %s", i, line);
  }
  if (i != kRows) return util::Format("%d rows", i);
  return "";
}

// What another page does right after the export's call answered.
enum class OtherPage { EditEvaluateAndSave, Close, OpenAnotherProject };

struct Round {
  const char* name;
  OtherPage other_page;
  const char* moment;  // the overlay text it starts at
};

void PrintTo(const Round& round, std::ostream* os) { *os << round.name; }

class ExportRoundTest : public ExportCallStateTest, public ::testing::WithParamInterface<Round> {};

TEST_P(ExportRoundTest, TheFileHoldsEveryRowAsItWasAtTheCall) {
  const Round& round = GetParam();
  const fs::path other_project = Project("other.tulx");
  const std::string working_db = app_->Current().Project->DbFile;
  const Json changed = Json(CalcNode("Margin", "[Sales] * 3").Element.CalculatedColumn);
  WhenTheExportShows(round.moment, [&](host::Dispatcher& page) {
    switch (round.other_page) {
      case OtherPage::EditEvaluateAndSave:
        Succeeds(page.Call("UpdateCalculatedColumn", Json::array({changed})));
        Succeeds(page.Call("RecalculateAllData", Json::array()));
        Succeeds(page.Call("SaveProjectFile", Json::array()));
        break;
      case OtherPage::Close:
        Succeeds(page.Call("UnLoadProjectFile", Json::array({false})));
        break;
      case OtherPage::OpenAnotherProject:
        Succeeds(page.Call("LoadProjectFile", Json::array({other_project.string()})));
        break;
    }
  });
  const fs::path out = dir_ / "out.csv";
  const auto [outcome, detail] = ExportAndWait(out);
  EXPECT_TRUE(fired_);
  EXPECT_TRUE(done_meanwhile_) << "the other page waited for the export";
  EXPECT_EQ(outcome, "export_done") << detail;
  EXPECT_EQ(FirstDifferenceFromTheCallsState(out), "");
  if (round.other_page == OtherPage::EditEvaluateAndSave) {
    // The change itself went through.
    auto open = app_->Current();
    auto margin = open.Project->Db.QueryRow(open.projectCtx, "SELECT Margin FROM StateTable WHERE ItemID = 'I00010'");
    ASSERT_TRUE(margin) << margin.error().Message();
    EXPECT_EQ((*margin)[0].AsReal(), 30.0);
  } else {
    // The closed project's working database goes once the export no longer reads it.
    EXPECT_TRUE(host_.WaitUntil([&] { return !fs::exists(working_db); }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AfterTheCall, ExportRoundTest,
    ::testing::Values(Round{"EditBeforeTheFirstRow", OtherPage::EditEvaluateAndSave, "Exporting data to"},
                      Round{"EditWhileWriting", OtherPage::EditEvaluateAndSave, "Exporting data ("},
                      Round{"CloseBeforeTheFirstRow", OtherPage::Close, "Exporting data to"},
                      Round{"CloseWhileWriting", OtherPage::Close, "Exporting data ("},
                      Round{"OpenBeforeTheFirstRow", OtherPage::OpenAnotherProject, "Exporting data to"},
                      Round{"OpenWhileWriting", OtherPage::OpenAnotherProject, "Exporting data ("}),
    [](const ::testing::TestParamInfo<Round>& info) { return std::string(info.param.name); });

// Nothing of the export at or beside the target: no file, no part of one.
std::vector<std::string> LeftBeside(const fs::path& target) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(target.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.find(target.filename().string()) != std::string::npos) left.push_back(name);
  }
  return left;
}

// A close, or another project, that lands while the export's file dialog is open: the
// export says why it wrote nothing.
TEST_F(ExportCallStateTest, AProjectClosedOrReplacedWhileTheDialogIsOpenIsNotExported) {
  struct Case {
    const char* name;
    std::function<util::Result<Json>()> other_page;
    std::string answer;
  };
  const fs::path other_project = Project("other.tulx");
  const std::string changed = "the project changed while the file was chosen; nothing was exported";
  const std::vector<Case> cases = {
      {"closed", [&] { return page_->Call("UnLoadProjectFile", Json::array({false})); }, "project not loaded"},
      {"another opened", [&] { return page_->Call("LoadProjectFile", Json::array({other_project.string()})); },
       changed},
      {"its file opened again", [&] { return page_->Call("LoadProjectFile", Json::array({(dir_ / "p.tulx").string()})); },
       changed},
  };
  for (const auto& c : cases) {
    for (const bool excel : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (excel ? ", workbook" : ", CSV"));
      Load(dir_ / "p.tulx");
      host_.ClearEvents();
      host_.WhileDialogOpen([&] {
        host_.WhileDialogOpen(nullptr);
        Succeeds(std::async(std::launch::async, c.other_page).get());
      });
      const fs::path out = dir_ / (excel ? "out.xlsx" : "out.csv");
      host_.AnswerDialog(out.string());
      const Json columns = Json::array({"ItemID", "Sales"});
      auto exported = excel ? page_->Call("ExportExcel", Json::array({columns, Json::array()}))
                            : page_->Call("ExportCSV", Json::array({",", "UTF-8", columns, Json::array()}));
      ASSERT_FALSE(exported);
      EXPECT_EQ(exported.error().Message(), c.answer);
      for (const auto& e : host_.Events()) {
        EXPECT_FALSE(e.name == "set_load_text" && e.data[0].get<std::string>().starts_with("Exporting")) << e.data;
        EXPECT_NE(e.name, "export_failed");
      }
      EXPECT_EQ(LeftBeside(out), std::vector<std::string>{});
    }
  }
}

// A quit while the rows are written stops the export and says so in words; nothing is left
// at the user's path.
TEST_F(ExportCallStateTest, AQuitWhileWritingIsToldInWords) {
  std::future<void> quitting;
  WhenTheExportShows("Exporting data (", [&](host::Dispatcher&) {
    quitting = std::async(std::launch::async, [&] { app_->Shutdown(); });
    ASSERT_TRUE(host_.WaitUntil([&] { return app_->BackgroundCtx().Done(); }));
  });
  const fs::path out = dir_ / "out.csv";
  const auto [outcome, detail] = ExportAndWait(out);
  ASSERT_TRUE(quitting.valid());
  quitting.wait();
  EXPECT_EQ(outcome, "export_failed");
  EXPECT_EQ(detail, "The export was stopped because Ombrel Vexlor is closing; no file was written.");
  EXPECT_EQ(LeftBeside(out), std::vector<std::string>{});
}

}  // namespace
}  // namespace apptest
