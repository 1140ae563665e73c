/*
 * Tests the update operations against a fake update server and a fresh signing key pair.
 * CheckForUpdate needs a started app and a stored access key. DownloadAndInstallUpdate needs an
 * earlier offer and replaces the executable only when the artifact matches its signature.
 * RestartForUpdate needs a finished install and a saved project. The fixture points the update
 * cycle at a small executable written into the test directory, and the last test drives the same
 * operations through a dispatcher bound from the bridge contract.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "app/features/project/project.hpp"
#include "app/session/access_key.hpp"
#include "app/support/app_fixture.hpp"
#include "app/update/fake_server.hpp"
#include "app/update/test_release.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = host::Json;

class UpdateOpsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    exe_ = dir_ / "bin" / "ombrel-vexlor";
    fs::create_directories(exe_.parent_path());
    // Known contents make it possible to check that an install replaces the file and keeps the old
    // copy.
    testsupport::WriteFile(exe_, "old program");
    fs::permissions(exe_, fs::perms(0755));
    update::Options options;
    options.executable = exe_;
    app_->updates.cycle.SetOptions(options);
  }

  // Passes the fake server's address, the running version v1.1.1 and the public key that
  // signatures are checked against.
  void StartAgainstServer() { Start({server_.BaseUrl(), "v1.1.1", "", key_.public_key}); }

  void OfferSigned(const std::string& program) {
    nlohmann::json m = updatetest::ManifestFor("v1.2.0", server_.DownloadUrl(), program);
    // Signs exactly the program given, so serving any other artifact fails verification.
    m["artifacts"][0]["signature"] = updatetest::Sign(key_, program);
    server_.SetManifest(200, m.dump());
    server_.SetArtifact(program);
  }

  std::vector<std::string> UpdateEvents() {
    std::vector<std::string> names;
    for (const auto& n : host_.EventNames()) {
      // Drops consecutive repeats, so any run of progress events counts as one update_progress.
      if (n.starts_with("update_") && (names.empty() || names.back() != n)) names.push_back(n);
    }
    return names;
  }

  updatetest::KeyPair key_ = updatetest::NewKeyPair();
  updatetest::FakeUpdateServer server_;
  fs::path exe_;
};

TEST_F(UpdateOpsTest, ChecksNeedAStartedAppAndAnAccessKey) {
  auto early = CheckForUpdate(*app_);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Message(), "Vexlor is still starting up");

  StartAgainstServer();
  EXPECT_FALSE(HasAccessKey(*app_));
  auto no_key = CheckForUpdate(*app_);
  ASSERT_FALSE(no_key);
  EXPECT_TRUE(no_key.error().Is(update::ErrNoAccessKey()));
  // Without a key no manifest request reaches the server.
  EXPECT_EQ(server_.ManifestRequests(), 0);

  ASSERT_FALSE(SetAccessKey(*app_, "user-key-1"));
  EXPECT_TRUE(HasAccessKey(*app_));
  const fs::path file = home_ / ".config" / "ombrel-vexlor" / "access_key";
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The stored key file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A 404 manifest is answered as success with no offer.
  server_.SetManifest(404);
  auto none = CheckForUpdate(*app_);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(*none);
  EXPECT_THAT(server_.LastTarget(), HasSubstr("license_key=user-key-1&platform=linux&version=v1.1.1"));
  // The key travels in the request query but never appears in the log.
  EXPECT_EQ(host_.LogText().find("user-key-1"), std::string::npos);
}

TEST_F(UpdateOpsTest, InstallsTheOfferAndRestartsOnlyWhenTheProjectIsSaved) {
  StartAgainstServer();
  ASSERT_FALSE(SetAccessKey(*app_, "user-key-1"));
  EXPECT_EQ(DownloadAndInstallUpdate(*app_).Message(), "check for an update before installing one");

  const fs::path marker = dir_ / "restarted";
  // The new program is a shell script that creates the marker file, so the marker proves that the
  // installed program ran after the restart.
  const std::string program = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  OfferSigned(program);
  auto offer = CheckForUpdate(*app_);
  ASSERT_TRUE(offer) << offer.error().Message();
  ASSERT_TRUE(*offer);
  EXPECT_EQ(json(*offer)["version"], "v1.2.0");

  host_.ClearEvents();
  ASSERT_FALSE(DownloadAndInstallUpdate(*app_));
  EXPECT_THAT(UpdateEvents(),
              ElementsAre("update_download_started", "update_progress", "update_verifying", "update_ready"));
  EXPECT_EQ(host_.Find("update_ready")->data, host::EventData::array({"v1.2.0"}));
  EXPECT_EQ(testsupport::ReadFile(exe_), program);
  EXPECT_EQ(testsupport::ReadFile(exe_.parent_path() / ".ombrel-vexlor.old"), "old program");

  Load(Project("stock.tulx"));
  app_->SetUnsavedChanges(true);
  EXPECT_EQ(RestartForUpdate(*app_).Message(), "save your project before restarting to finish the update");
  // The pause shows that no restart was started after the refusal.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(app_->IsProjectLoaded());

  app_->SetUnsavedChanges(false);
  ASSERT_FALSE(RestartForUpdate(*app_));
  EXPECT_TRUE(host_.WaitUntil([&] { return fs::exists(marker); }));
  // Once saved, the restart launches the new program and shuts the application down.
  EXPECT_FALSE(app_->IsProjectLoaded());  // the application was shut down
}

TEST_F(UpdateOpsTest, AFailedInstallIsReportedAndCannotRestart) {
  StartAgainstServer();
  ASSERT_FALSE(SetAccessKey(*app_, "user-key-1"));
  OfferSigned("new program");
  // The served artifact no longer matches the signed program, so verification fails.
  server_.SetArtifact("tampered program");
  ASSERT_TRUE(CheckForUpdate(*app_));
  host_.ClearEvents();
  util::Error err = DownloadAndInstallUpdate(*app_);
  ASSERT_TRUE(err);
  EXPECT_EQ(UpdateEvents().back(), "update_failed");
  EXPECT_EQ(host_.Find("update_failed")->data, host::EventData::array({err.Message()}));
  EXPECT_THAT(host_.LogText(), HasSubstr("error installing Vexlor update: " + err.Message()));
  // The failed install leaves the running executable untouched.
  EXPECT_EQ(testsupport::ReadFile(exe_), "old program");
  EXPECT_EQ(RestartForUpdate(*app_).Message(), "no installed update is waiting for a restart");
}

TEST_F(UpdateOpsTest, TheOperationsTravelAsTheContractSays) {
  std::ifstream in(std::string(OV_FIXTURES_DIR) + "/../../contract/bridge.json");
  auto contract = host::Contract::Parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(contract) << contract.error().Message();
  host::Dispatcher d(*contract);
  // Operations are bound before the app starts, since only the calls below need it running.
  ASSERT_FALSE(app::BindProjectOperations(d, *app_));
  StartAgainstServer();

  EXPECT_EQ(d.Call("HasAccessKey", json::array())->dump(), "false");
  auto refused = d.Call("SetAccessKey", json::array({"bad\x01key"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "access key contains a control character");
  EXPECT_EQ(d.Call("SetAccessKey", json::array({"user-key-1"}))->dump(), "null");
  EXPECT_EQ(d.Call("HasAccessKey", json::array())->dump(), "true");

  server_.SetManifest(204);
  EXPECT_EQ(d.Call("CheckForUpdate", json::array())->dump(), "null");
  OfferSigned("new program");
  auto offer = d.Call("CheckForUpdate", json::array());
  ASSERT_TRUE(offer) << offer.error().Message();
  EXPECT_EQ((*offer)["version"], "v1.2.0");
  // The size is the artifact's byte length: "new program" has 11 characters.
  EXPECT_EQ((*offer)["size"], 11);
  EXPECT_EQ(d.Call("DownloadAndInstallUpdate", json::array())->dump(), "null");
  app_->SetUnsavedChanges(true);
  auto restart = d.Call("RestartForUpdate", json::array());
  ASSERT_FALSE(restart);
  EXPECT_EQ(restart.error().Message(), "save your project before restarting to finish the update");
}

}  // namespace
}  // namespace apptest
