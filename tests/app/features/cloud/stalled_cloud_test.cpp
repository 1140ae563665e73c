// Cloud requests beside the other operations of the project, called as the page calls
// them: while the service stalls, a save, an open and a read each answer, and what the
// request fetched goes only into the project it was made for.

#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "cloud_fixture.hpp"
#include "support/temp_dir.hpp"

namespace apptest {
namespace {

using Json = host::Json;
using ::testing::ElementsAre;

// Ends a hang only: every wait below is for an event. Shorter than the client's own
// time-outs of a request (30 s and more), so that a call stuck behind a stalled request
// fails as such instead of being let go by the request's failure.
constexpr std::chrono::seconds kBound{25};

class StalledCloudTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    latch_ = std::make_shared<testsupport::FakeLatch>();
  }

  // The service answers again, and every call still running ends before the program goes.
  void TearDown() override {
    latch_->Open();
    for (auto& call : calls_) {
      if (call.valid()) call.wait();
    }
    calls_.clear();
    dispatcher_.reset();
    CloudTest::TearDown();
  }

  void OpenAndBind() {
    OpenConnected("b1");
    dispatcher_ = PageDispatcher();
    ASSERT_TRUE(dispatcher_);
  }

  // An operation called by the page, on a thread of its own; its index in calls_.
  std::size_t Run(const std::string& op, Json args = Json::array()) {
    calls_.push_back(std::async(std::launch::async, [this, op, args] { return dispatcher_->Call(op, args); }));
    return calls_.size() - 1;
  }

  // The answer of a call that must come while the service stalls.
  util::Result<Json> Answer(std::size_t call, const std::string& what) {
    if (calls_[call].wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << what << " did not answer while the service stalled";
      return util::Fail(util::Error("no answer"));
    }
    return calls_[call].get();
  }

  bool Running(std::size_t call) { return calls_[call].wait_for(std::chrono::seconds(0)) != std::future_status::ready; }

  // Serves table b1 of setup s1 with the rows given, and the setup's description.
  void ServeSetup(const std::vector<std::string>& inserts, bool held_table, bool held_description) {
    Cloud().Route("/api/vexlor/lumex/s1/table-list", 200, R"(["b1"])");
    testsupport::TempDir work;
    const auto path = work / "t.db";
    testsupport::WriteTableDatabase(path.string(), "CREATE TABLE b1 (ItemID TEXT, Qty REAL)", inserts);
    testsupport::FakeReply table;
    table.body = testsupport::ReadFile(path);
    if (held_table) table.latch = latch_;
    Cloud().Route("/api/vexlor/lumex/s1/table/b1", table);
    testsupport::FakeReply description;
    description.body = R"({"id":"s1","name":"Setup"})";
    if (held_description) description.latch = latch_;
    Cloud().Route("/api/vexlor/lumex/s1", description);
  }

  std::vector<std::string> LumexRows() {
    auto open = app_->Current();
    auto rows = open.Project->Db.Query(open.projectCtx, "SELECT ItemID FROM lumex_b1 ORDER BY rowid");
    if (!rows) return {"<" + rows.error().Message() + ">"};
    std::vector<std::string> out;
    while (rows->Next()) out.push_back(rows->Text(0));
    return out;
  }

  std::shared_ptr<testsupport::FakeLatch> latch_;
  std::unique_ptr<host::Dispatcher> dispatcher_;
  std::vector<std::future<util::Result<Json>>> calls_;
};

// An import whose service stalls (on the setups, a table or the setup's description)
// holds nothing the save and the read wait for; once the service answers, it imports.
TEST_F(StalledCloudTest, SaveAndReadAnswerWhileAnImportWaitsForTheService) {
  struct Case {
    const char* name;
    const char* op;
    Json args;
    bool held_setups, held_table, held_description;
  };
  const Json setup = Json::array({Json::object({{"id", "s1"}, {"name", "Setup"}})});
  const std::vector<Case> cases = {
      {"table download", "StartLumexImport", setup, false, true, false},
      {"setup description", "StartLumexImport", setup, false, false, true},
      {"list of setups", "ImportLumexDataFromSkylo", Json::array(), true, false, false},
  };
  OpenAndBind();
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    latch_ = std::make_shared<testsupport::FakeLatch>();
    testsupport::OpenOnExit release(*latch_);
    const std::string item = "I" + std::to_string(++round);
    testsupport::FakeReply setups;
    setups.body = R"([{"id":"s1","name":"Setup"}])";
    if (c.held_setups) setups.latch = latch_;
    Cloud().Route("/api/vexlor/bucket/b1/lumex-setups", setups);
    ServeSetup({"INSERT INTO b1 VALUES ('" + item + "', 1)"}, c.held_table, c.held_description);
    host_.ClearEvents();

    const std::size_t import = Run(c.op, c.args);
    ASSERT_TRUE(latch_->WaitHeld(1, kBound)) << "the service was never asked";
    const std::size_t save = Run("SaveProjectFile");
    auto saved = Answer(save, "SaveProjectFile");
    EXPECT_TRUE(saved) << saved.error().Message();
    const std::size_t read = Run("GetAllColumns");
    auto columns = Answer(read, "GetAllColumns");
    ASSERT_TRUE(columns) << columns.error().Message();
    EXPECT_EQ((*columns)[0]["name"], "ItemID");
    EXPECT_FALSE(host_.Find("lumex_import_done"));

    latch_->Open();
    auto imported = Answer(import, c.op);
    EXPECT_TRUE(imported) << imported.error().Message();
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Find("lumex_import_done").has_value(); }));
    EXPECT_THAT(LumexRows(), ElementsAre(item));
    EXPECT_THAT(StoredSetting("ConnectedLumexSetup"), ::testing::HasSubstr(R"("id":"s1")"));
    EXPECT_TRUE(app_->HasUnsavedChanges());
  }
}

// Another project opened while the tables download: the open answers, and the import
// writes nothing, into neither project.
TEST_F(StalledCloudTest, AnImportWhoseProjectWasReplacedWritesNothing) {
  OpenAndBind();
  const fs::path other = Project("other.tulx", ProjectSpec{.settings = {{"ConnectedBucket", "b1"}}});
  ServeSetup({"INSERT INTO b1 VALUES ('A', 1)"}, true, false);
  testsupport::OpenOnExit release(*latch_);

  const std::size_t import = Run("StartLumexImport", Json::array({Json::object({{"id", "s1"}, {"name", "S"}})}));
  ASSERT_TRUE(latch_->WaitHeld(1, kBound)) << "the download never started";
  const std::size_t load = Run("LoadProjectFile", Json::array({other.string()}));
  auto loaded = Answer(load, "LoadProjectFile");
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), other.string());
  EXPECT_TRUE(Running(import));

  latch_->Open();
  auto imported = Answer(import, "StartLumexImport");
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().Message(), "the project was closed before the E2E data arrived: nothing was imported");
  EXPECT_FALSE(app::HasLumexData(*app_));
  EXPECT_EQ(StoredSetting("E2EImportedDateTime"), "<absent>");
  EXPECT_EQ(StoredSetting("ConnectedLumexSetup"), "<absent>");
  EXPECT_FALSE(app_->HasUnsavedChanges());
  EXPECT_FALSE(host_.Find("lumex_import_done"));
}

// An item history whose answer stalls holds nothing an open or a read waits for.
TEST_F(StalledCloudTest, OpenAndReadAnswerWhileTheItemHistoryWaits) {
  OpenAndBind();
  const fs::path other = Project("other.tulx");
  testsupport::FakeReply history;
  history.body = R"({"A":{"Sales":{"column":"Sales","data":[{"label":"2024-01","value":3.5,"found":true}]}}})";
  history.latch = latch_;
  Cloud().Route("/api/vexlor/multi-item-history", history);
  testsupport::OpenOnExit release(*latch_);

  const std::size_t asked = Run("GetItemsHistoryData", Json::array({Json::array({"A"}), Json::array({"Sales"}), "b1"}));
  ASSERT_TRUE(latch_->WaitHeld(1, kBound)) << "the service was never asked";
  auto loaded = Answer(Run("LoadProjectFile", Json::array({other.string()})), "LoadProjectFile");
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), other.string());
  auto columns = Answer(Run("GetAllColumns"), "GetAllColumns");
  ASSERT_TRUE(columns) << columns.error().Message();
  EXPECT_TRUE(Running(asked));

  latch_->Open();
  auto answer = Answer(asked, "GetItemsHistoryData");
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ((*answer)["A"]["Sales"]["data"][0]["value"], 3.5);
}

}  // namespace
}  // namespace apptest
