// The connected bucket's input data replacing the project's data in the background.

#include <gmock/gmock.h>

#include "app/core/settings_access.hpp"
#include "app/features/io/io.hpp"
#include "cloud_fixture.hpp"

namespace apptest {
namespace {

using ::testing::HasSubstr;

// Adds to CloudTest a project whose RawData holds items A (Sales 1) and B (Sales 2), connected to
// bucket "b1", plus helpers that read RawData back and list the download files left in tmp_.
class BucketImportTest : public CloudTest {
 protected:
  // A project imported from a ";" file with ItemID, Sales and Group, connected to "b1".
  void OpenImported() {
    StartCloud();
    const dataimport::ImportSettings o =
        CsvImportSettings({{"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}}, ",", ".");
    // The answer is queued before SaveTulxFromImport so that the file dialog it opens gets p.tulx
    // inside the test directory.
    host_.AnswerDialog((dir_ / "p.tulx").string());
    const fs::path data = WriteText("data.csv", "ItemID;Sales;Group\nA;1;x\nB;2;y\n");
    util::Error err = app::SaveTulxFromImport(*app_, data.string(), o, false, {}, false, "");
    ASSERT_FALSE(err) << err.Message();
    // Setting ConnectedBucket starts background work. The test waits for all tasks to finish, then
    // clears requests and events so that each test sees only what its own call causes.
    ASSERT_FALSE(app::UpdateSetting(*app_, "ConnectedBucket", std::string("b1")));
    ASSERT_TRUE(host_.WaitUntil([&] { return app_->Tasks().Running() == 0; }));
    Cloud().ClearRequests();
    host_.ClearEvents();
  }

  // Maps each ItemID to its Sales text. If the query returns nothing, the map is empty, which
  // would fail every comparison below.
  std::map<std::string, std::string> Sales() {
    std::map<std::string, std::string> out;
    auto open = app_->Current();
    auto rows = open.Project->Db.Query(open.projectCtx, "SELECT ItemID, Sales FROM RawData");
    while (rows && rows->Next()) out[rows->Text(0)] = rows->Text(1);
    return out;
  }

  // Only names with the bucket_import_ prefix count, so other files in tmp_ never change the
  // counts the tests check.
  std::vector<std::string> TempFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("bucket_import_")) out.push_back(name);
    }
    return out;
  }
};

TEST_F(BucketImportTest, InputDataReplacesRawDataAndOnlyItsOwnFileIsDeleted) {
  OpenImported();
  // The user's file has the same prefix but no numeric part. The test then shows that cleanup
  // removes only the file the import wrote.
  const fs::path user_file = tmp_ / "bucket_import_user.csv";
  std::ofstream(user_file) << "keep";
  // The reply uses ";" separators and a decimal comma. The value 3,5 must come out as 3.5 in
  // RawData.
  Cloud().Route("/api/vexlor/bucket/b1/input-data", 200, "ItemID;Sales;Group\nC;3,5;z\n", "text/csv");
  ASSERT_FALSE(app::ImportFromConnectedBucket(*app_));
  // The event is checked right after the call without waiting, so it is raised before
  // ImportFromConnectedBucket returns. Its data holds the downloaded file's path first and a
  // date-time text second.
  auto shown = host_.Find("show_change_data_file");
  ASSERT_TRUE(shown);
  const std::string path = shown->data[0].get<std::string>();
  EXPECT_THAT(fs::path(path).filename().string(), ::testing::MatchesRegex("bucket_import_[0-9]+\\.csv"));
  EXPECT_THAT(shown->data[1].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  // The data update runs in the background, so RawData and the file are checked only after its
  // done event.
  ASSERT_TRUE(host_.WaitUntil([&] { return host_.Find("update_data_from_file_done").has_value(); }));
  EXPECT_EQ(Sales(), (std::map<std::string, std::string>{{"C", "3.5"}}));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(user_file));
}

// Without the Sales column the background update fails and only logs the error. RawData keeps A
// and B, and the downloaded file stays.
TEST_F(BucketImportTest, FileMissingAColumnChangesNothingAndStaysForTheWizard) {
  OpenImported();
  Cloud().Route("/api/vexlor/bucket/b1/input-data", 200, "ItemID;Group\nC;z\n", "text/csv");
  ASSERT_FALSE(app::ImportFromConnectedBucket(*app_));
  ASSERT_TRUE(host_.WaitUntil([&] { return app_->Tasks().Running() == 0; }));
  EXPECT_THAT(host_.LogText(), HasSubstr("error updating data from file in ImportFromConnectedBucket"));
  EXPECT_FALSE(host_.Find("update_data_from_file_done"));
  EXPECT_EQ(Sales(), (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(TempFiles().size(), 1u);
}

// A file kept after a failed update is removed when the app shuts down.
TEST_F(BucketImportTest, TheFileKeptForTheWizardGoesOnShutdown) {
  OpenImported();
  Cloud().Route("/api/vexlor/bucket/b1/input-data", 200, "ItemID;Group\nC;z\n", "text/csv");
  ASSERT_FALSE(app::ImportFromConnectedBucket(*app_));
  ASSERT_TRUE(host_.WaitUntil([&] { return app_->Tasks().Running() == 0; }));
  ASSERT_EQ(TempFiles().size(), 1u);
  app_->Shutdown();
  EXPECT_TRUE(TempFiles().empty());
}

// Download failures come back from the call itself, before any file is kept or any event is
// raised. The truncated case only has its error prefix checked.
TEST_F(BucketImportTest, FailedDownloadsReportAndLeaveNoFile) {
  OpenImported();
  struct Case {
    const char* name;
    testsupport::FakeReply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"status", {403, "denied", "text/plain", {}, false, {}, {}}, "download input data status 403"},
      {"truncated", {200, "ItemID;Sales;Group\nC;3;z\n", "text/csv", {}, true, {}, {}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cloud().Route("/api/vexlor/bucket/b1/input-data", c.reply);
    util::Error err = app::ImportFromConnectedBucket(*app_);
    ASSERT_TRUE(err);
    if (!c.error.empty()) {
      EXPECT_EQ(Text(err), c.error);
    } else {
      EXPECT_THAT(Text(err), ::testing::StartsWith("download input data: "));
    }
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_FALSE(host_.Find("show_change_data_file"));
  }
  // Neither failure touches RawData.
  EXPECT_EQ(Sales(), (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
}

// The drilldown download is handed to the transaction import through the open_transaction_import
// event. No data update follows, and ConnectedOrgID goes into the query as org_id.
TEST_F(BucketImportTest, TransactionDataIsDownloadedForTheTransactionImportAndChangesNothing) {
  OpenImported();
  ASSERT_FALSE(app::UpdateSetting(*app_, "ConnectedOrgID", std::string("42")));
  const std::string csv = "ItemID;Date;Qty\nA;2024-01-05;3\n";
  Cloud().Route("/api/vexlor/bucket/b1/drilldown", 200, csv, "text/csv");
  ASSERT_FALSE(app::ImportTransactionDataFromConnectedBucket(*app_));
  auto opened = host_.Find("open_transaction_import");
  ASSERT_TRUE(opened);
  const std::string path = opened->data[0].get<std::string>();
  EXPECT_THAT(fs::path(path).filename().string(), ::testing::MatchesRegex("drilldown_import_[0-9]+\\.csv"));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), csv);
  // Exactly one request: the drilldown download.
  ASSERT_EQ(Cloud().Requests().size(), 1u);
  EXPECT_THAT(Cloud().Requests()[0].target, HasSubstr("/api/vexlor/bucket/b1/drilldown?license_key="));
  EXPECT_THAT(Cloud().Requests()[0].target, HasSubstr("&org_id=42"));
  // The file waits for the transaction import: no update starts.
  EXPECT_TRUE(host_.WaitUntil([&] { return app_->Tasks().Running() == 0; }));
  EXPECT_FALSE(host_.Find("show_change_data_file"));
  EXPECT_EQ(Sales(), (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  // The test deletes the file itself, since no update step takes ownership of it here.
  fs::remove(path);

  // A non-200 drilldown reply is reported with its status.
  Cloud().Route("/api/vexlor/bucket/b1/drilldown", 404, "gone", "text/plain");
  EXPECT_EQ(Text(app::ImportTransactionDataFromConnectedBucket(*app_)), "download drilldown data status 404");
}

TEST_F(BucketImportTest, WithoutConnectedBucketNothingIsAsked) {
  OpenImported();
  // Clearing the setting makes the import fail before any request is sent.
  ASSERT_FALSE(app::UpdateSetting(*app_, "ConnectedBucket", std::string()));
  EXPECT_EQ(Text(app::ImportFromConnectedBucket(*app_)), "no connected bucket configured");
  EXPECT_TRUE(host_.WaitUntil([&] { return app_->Tasks().Running() == 0; }));
  EXPECT_TRUE(Cloud().Requests().empty());
}

}  // namespace
}  // namespace apptest
