/*
 * Tests the update Controller against a fake update server and a freshly made signing key pair,
 * with a small shell script as the executable to replace. Each test calls Check before
 * DownloadAndInstall, because installing without a check is refused. It then inspects the events,
 * the executable's bytes, the temporary folder and the in-memory log. EventLog keeps each event as
 * text with its JSON payload, so order and content compare exactly.
 */
#include "app/update/controller.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/logger/logger.hpp"
#include "fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "test_release.hpp"

namespace update {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Records emitted events as "name [payload]".
class EventLog {
 public:
  // The emitter captures this, so the EventLog must outlive any call that emits through it. An
  // event is stored as name, a space and the dumped payload, e.g. update_ready ["v1.2.0"].
  Controller::Emitter Emitter() {
    return [this](std::string_view name, nlohmann::ordered_json data) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(name) + " " + data.dump());
    };
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The names in order, consecutive progress events folded into one.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const std::string& e : Events()) {
      std::string name = e.substr(0, e.find(' '));
      if (out.empty() || out.back() != name || name != "update_progress") out.push_back(name);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

class ControllerTest : public ::testing::Test {
 protected:
  // The script is made executable with mode 0755. ctx_ carries log_, so the controller's log lines
  // land in the memory logger.
  void SetUp() override {
    fs::create_directories(dir_ / "tmp");
    exe_ = dir_ / "ombrel-vexlor";
    WriteFile(exe_, kOld);
    fs::permissions(exe_, fs::perms(0755));
    options_.temp_dir = dir_ / "tmp";
    options_.executable = exe_;
    ctx_ = logger::WithHostLogger(util::Context::Background(), log_);
  }

  // Version v1.1.1 is older than the v1.2.0 that Offer publishes, so Check finds an update.
  Config TestConfig() { return Config{server_.BaseUrl(), "the-secret-key", "v1.1.1", key_.public_key}; }

  // The signature always covers the real program. With good_digest false, only the digest is
  // replaced with the hash of other text, so the digest check is what fails.
  void Offer(const std::string& program, bool good_digest = true) {
    nlohmann::json m = updatetest::ManifestFor("v1.2.0", server_.DownloadUrl(), program);
    m["artifacts"][0]["signature"] = updatetest::Sign(key_, program);
    if (!good_digest) m["artifacts"][0]["digest"] = updatetest::Sha256Base64("tampered");
    server_.SetManifest(200, m.dump());
    server_.SetArtifact(program);
  }

  bool LogHas(const std::string& text) {
    for (const auto& line : log_->Lines()) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  static constexpr const char* kOld = "#!/bin/sh\nexit 0\n";
  updatetest::KeyPair key_ = updatetest::NewKeyPair();
  updatetest::FakeUpdateServer server_;
  testsupport::TempDir dir_;
  fs::path exe_;
  Options options_;
  // Debug level, so the error lines the tests search for are kept.
  std::shared_ptr<logger::MemoryLogger> log_ = std::make_shared<logger::MemoryLogger>(logger::Level::Debug);
  util::Context ctx_ = util::Context::Background();
};

TEST_F(ControllerTest, AWrongDigestFailsWithEventsInOrder) {
  Controller c(options_);
  Offer("#!/bin/sh\necho new\n", /*good_digest=*/false);
  auto found = c.Check(ctx_, TestConfig());
  ASSERT_TRUE(found && *found);
  EventLog events;
  util::Error err = c.DownloadAndInstall(ctx_, events.Emitter());
  // After the wrong digest, the executable and the temporary folder stay unchanged and nothing is
  // left installing or ready.
  EXPECT_EQ(err.Message(), "downloaded update does not match its expected checksum");
  EXPECT_EQ(events.Names(), (std::vector<std::string>{"update_download_started", "update_progress", "update_verifying",
                                                      "update_failed"}));
  EXPECT_EQ(events.Events().back(), R"(update_failed ["downloaded update does not match its expected checksum"])");
  EXPECT_EQ(ReadFile(exe_), kOld);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  EXPECT_TRUE(LogHas("error installing Vexlor update: downloaded update does not match its expected checksum"));
  EXPECT_FALSE(c.IsInstalling());
  EXPECT_FALSE(c.IsReady());
  // The kept updater stays for a retry, but nothing waits for a restart.
  EXPECT_EQ(c.Restart(ctx_, false, [] { FAIL(); }).Message(), "no installed update is waiting for a restart");
  // A second attempt downloads again, which makes the request count 2.
  EXPECT_EQ(c.DownloadAndInstall(ctx_, events.Emitter()).Message(),
            "downloaded update does not match its expected checksum");
  EXPECT_EQ(server_.DownloadRequests(), 2);
}

TEST_F(ControllerTest, AGoodInstallIsReadyAndRestartsOnlyWithoutUnsavedChanges) {
  Controller c(options_);
  const fs::path marker = dir_ / "started";
  const std::string program = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  Offer(program);
  ASSERT_TRUE(c.Check(ctx_, TestConfig()));
  EventLog events;
  ASSERT_TRUE(c.DownloadAndInstall(ctx_, events.Emitter()).ok());
  EXPECT_EQ(events.Names(), (std::vector<std::string>{"update_download_started", "update_progress", "update_verifying",
                                                      "update_ready"}));
  EXPECT_EQ(events.Events().back(), R"(update_ready ["v1.2.0"])");
  const auto all = events.Events();
  // The last three events are the final progress, verifying and ready, so all[size - 3] is the
  // final progress, reporting the program's size as both done and total.
  EXPECT_EQ(all[all.size() - 3],
            "update_progress [" + std::to_string(program.size()) + "," + std::to_string(program.size()) + "]");
  EXPECT_EQ(ReadFile(exe_), program);
  EXPECT_EQ(ReadFile(OldPath(exe_)), kOld);
  EXPECT_TRUE(c.IsReady());

  int quits = 0;
  // With unsaved changes Restart refuses and never calls quit. The pause gives any wrongly started
  // program time to create the marker.
  EXPECT_EQ(c.Restart(ctx_, true, [&] { ++quits; }).Message(),
            "save your project before restarting to finish the update");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(quits, 0);

  // Without unsaved changes quit runs once, and the installed script eventually creates the
  // marker.
  EXPECT_TRUE(c.Restart(ctx_, false, [&] { ++quits; }).ok());
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return fs::exists(marker); }));
}

TEST_F(ControllerTest, InstallNeedsACheckAndRunsOnceAtATime) {
  Controller c(options_);
  EventLog events;
  EXPECT_EQ(c.DownloadAndInstall(ctx_, events.Emitter()).Message(), "check for an update before installing one");
  EXPECT_TRUE(events.Events().empty());

  Offer("#!/bin/sh\necho new\n");
  ASSERT_TRUE(c.Check(ctx_, TestConfig()));
  // The closed gate holds the first download, so the second call finds an install in progress and
  // fails without emitting.
  server_.CloseGate();
  auto first = std::async(std::launch::async, [&] { return c.DownloadAndInstall(ctx_, events.Emitter()); });
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server_.DownloadRequests() > 0; }));
  ASSERT_TRUE(c.IsInstalling());
  EventLog second_events;
  EXPECT_EQ(c.DownloadAndInstall(ctx_, second_events.Emitter()).Message(), "an update is already being installed");
  EXPECT_TRUE(second_events.Events().empty());
  server_.OpenGate();
  EXPECT_TRUE(first.get().ok());
  EXPECT_EQ(server_.DownloadRequests(), 1);
}

TEST_F(ControllerTest, CheckErrorsAreLoggedWithoutTheKey) {
  Controller c(options_);
  // A failed config is returned as the error and no manifest is requested.
  auto not_ready = c.Check(ctx_, util::Fail(util::Error("Vexlor is still starting up")));
  ASSERT_FALSE(not_ready);
  EXPECT_EQ(not_ready.error().Message(), "Vexlor is still starting up");
  EXPECT_EQ(server_.ManifestRequests(), 0);

  server_.SetManifest(503);
  auto failed = c.Check(ctx_, TestConfig());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "error requesting update manifest: server returned 503");
  EXPECT_TRUE(LogHas("error checking for Vexlor update: error requesting update manifest: server returned 503"));

  // Status 204 is a successful check that finds no update. No log line contains the key from
  // TestConfig.
  server_.SetManifest(204);
  auto none = c.Check(ctx_, TestConfig());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  for (const auto& line : log_->Lines()) EXPECT_EQ(line.text.find("the-secret-key"), std::string::npos);
}

TEST_F(ControllerTest, ALaterCheckReplacesTheReadyUpdate) {
  Controller c(options_);
  Offer("#!/bin/sh\necho new\n");
  ASSERT_TRUE(c.Check(ctx_, TestConfig()));
  EventLog events;
  ASSERT_TRUE(c.DownloadAndInstall(ctx_, events.Emitter()).ok());
  ASSERT_TRUE(c.IsReady());
  Offer("#!/bin/sh\necho newer\n");
  // The second check clears the ready state of the installed update.
  ASSERT_TRUE(c.Check(ctx_, TestConfig()));
  EXPECT_FALSE(c.IsReady());
}

}  // namespace
}  // namespace update
