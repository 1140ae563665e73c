/*
 * Tests the update client against FakeUpdateServer. The first tests cover how FetchManifest builds
 * its request and reports each kind of failure, how Manifest::ArtifactFor picks a build, public
 * key decoding and executable path resolution. The UpdaterTest fixture installs an old script in a
 * temporary bin folder and points Options at it and at a tmp folder. Offer publishes a manifest
 * and its artifact, and Install runs Check and then DownloadAndApply, returning the error text.
 * Failure cases call ExpectUnchanged to show that the program, the bin listing and tmp are as
 * before.
 */
#include "app/update/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/update/manifest.hpp"
#include "fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "test_release.hpp"

namespace update {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;
using updatetest::FakeUpdateServer;

// The key holds +, / , = and a space so the query encoding can be checked. Each error test
// searches for "secret" to show the key never appears in a message.
const char* kKey = "key+with/odd=chars secret";

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  // directory_iterator gives no fixed order, so the names are sorted to make listings comparable.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FetchManifestTest, NoReleaseOnOfferIsNoManifest) {
  FakeUpdateServer server;
  // Both 204 and 404 must give a successful result that holds an empty optional, meaning no
  // release is on offer.
  for (int status : {204, 404}) {
    server.SetManifest(status);
    auto m = FetchManifest(util::Context::Background(), server.BaseUrl(), kKey, "v1.1.1", "linux", "amd64");
    ASSERT_TRUE(m) << m.error().Message();
    EXPECT_FALSE(m->has_value()) << status;
  }
}

TEST(FetchManifestTest, SendsTheQueryInKeyOrderWithoutADoubleSlash) {
  FakeUpdateServer server;
  server.SetManifest(204);
  // The base URL ends in a slash so the test can show that only one slash joins it to the path.
  auto m = FetchManifest(util::Context::Background(), server.BaseUrl() + "/", kKey, "v1.1.1", "linux", "amd64");
  ASSERT_TRUE(m) << m.error().Message();
  // Parameters come in alphabetical order of name, and the key is form-encoded: + becomes %2B, /
  // becomes %2F, = becomes %3D and the space becomes +.
  EXPECT_EQ(server.LastTarget(),
            "/api/vexlor/update-manifest?arch=amd64&license_key=key%2Bwith%2Fodd%3Dchars+secret&platform=linux"
            "&version=v1.1.1");
  EXPECT_EQ(server.LastAccept(), "application/json");
}

TEST(FetchManifestTest, ErrorsOfTheAnswer) {
  FakeUpdateServer server;
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // Each body fails at a different stage: HTTP status, schema version after parsing, JSON parsing,
  // a field type, and the size limit, where the body is kMaxManifestBytes plus 10 bytes. Only
  // prefixes are compared, so parser detail and the limit's figure may vary.
  const std::vector<Case> cases = {
      {500, "", "error requesting update manifest: server returned 500"},
      {200, R"({"schemaVersion": 2, "version": "v9.0.0"})", "update manifest uses unsupported schema version 2"},
      {200, "not json", "error decoding update manifest: "},
      {200, R"({"schemaVersion": "1"})", "error decoding update manifest: field schemaVersion is not an integer"},
      {200, std::string(kMaxManifestBytes + 10, ' '), "error requesting update manifest: answer is larger than"},
  };
  for (const Case& c : cases) {
    server.SetManifest(c.status, c.body);
    auto m = FetchManifest(util::Context::Background(), server.BaseUrl(), kKey, "v1.1.1", "linux", "amd64");
    ASSERT_FALSE(m) << c.error;
    EXPECT_TRUE(m.error().Message().starts_with(c.error)) << m.error().Message();
    EXPECT_EQ(m.error().Message().find("secret"), std::string::npos);
  }
}

TEST(FetchManifestTest, AcceptsSchemaZeroAndOneAndIgnoresUnknownKeys) {
  FakeUpdateServer server;
  for (int schema : {0, 1}) {
    // An unknown key, a null notes field and an artifact with only url and size must still decode,
    // for schema 0 as well as 1.
    server.SetManifest(200, nlohmann::json{{"schemaVersion", schema},
                                           {"version", "v2.0.0"},
                                           {"extra", {1, 2}},
                                           {"notes", nullptr},
                                           {"artifacts", {{{"url", "https://x/y"}, {"size", 5}}}}}
                                .dump());
    auto m = FetchManifest(util::Context::Background(), server.BaseUrl(), kKey, "v1.1.1", "linux", "amd64");
    ASSERT_TRUE(m) << m.error().Message();
    ASSERT_TRUE(m->has_value());
    EXPECT_EQ((*m)->version, "v2.0.0");
    ASSERT_EQ((*m)->artifacts.size(), 1u);
    EXPECT_EQ((*m)->artifacts[0].size, 5);
  }
}

// All three inputs are refused before any request, which the zero ManifestRequests count shows.
// Plain http to example.com is refused, while the loopback http used in the other tests is
// accepted.
TEST(FetchManifestTest, RefusesBeforeAnyRequest) {
  FakeUpdateServer server;
  auto ctx = util::Context::Background();
  auto no_url = FetchManifest(ctx, "", kKey, "v1", "linux", "amd64");
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error().Message(), "no Skylo URL configured");
  auto no_key = FetchManifest(ctx, server.BaseUrl(), "", "v1", "linux", "amd64");
  ASSERT_FALSE(no_key);
  EXPECT_TRUE(no_key.error().Is(ErrNoAccessKey()));
  auto plain = FetchManifest(ctx, "http://example.com", kKey, "v1", "linux", "amd64");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(), "error building update manifest request: address must use https");
  EXPECT_EQ(server.ManifestRequests(), 0);
}

TEST(FetchManifestTest, TransportErrorsHideTheKey) {
  // A port that nothing listens on.
  int port;
  {
    // The server is destroyed at the end of this block, so its port is freed and the connection
    // attempt fails.
    FakeUpdateServer gone;
    port = std::stoi(gone.BaseUrl().substr(gone.BaseUrl().rfind(':') + 1));
  }
  auto m = FetchManifest(util::Context::Background(), "http://127.0.0.1:" + std::to_string(port), kKey, "v1", "linux",
                         "amd64");
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Message().starts_with("error requesting update manifest: ")) << m.error().Message();
  EXPECT_EQ(m.error().Message().find("secret"), std::string::npos);
  // Neither the key nor the parameter name appears, so the request URL with its query is not
  // echoed into the error.
  EXPECT_EQ(m.error().Message().find("license_key"), std::string::npos);
}

TEST(ArtifactForTest, FirstMatchIgnoringCaseAndEmptyMatchesAll) {
  auto artifact = [](std::string url, std::string platform, std::string arch) {
    Artifact a;
    a.url = std::move(url);
    a.platform = std::move(platform);
    a.arch = std::move(arch);
    return a;
  };
  Manifest m;
  // For linux/amd64, "win" fails on platform and "arm" fails on arch. "mine" matches with case
  // ignored, and it wins over "any" because it comes first. darwin matches only "any", whose empty
  // fields match everything. An empty arch alone is not enough when the platform differs.
  m.artifacts = {artifact("win", "windows", "amd64"), artifact("arm", "Linux", "arm64"),
                 artifact("mine", "LINUX", "AMD64"), artifact("any", "", "")};
  EXPECT_EQ(m.ArtifactFor("linux", "amd64")->url, "mine");
  EXPECT_EQ(m.ArtifactFor("darwin", "amd64")->url, "any");
  m.artifacts = {artifact("win", "windows", "")};
  EXPECT_FALSE(m.ArtifactFor("linux", "amd64"));
}

TEST(DecodePublicKeyTest, TrimsAndChecksTheLength) {
  auto key = updatetest::NewKeyPair();
  // Surrounding spaces and the newline are trimmed before decoding. "AAAA" is valid Base64 of 3
  // bytes, so it fails only the length check.
  auto ok = decodePublicKey("  " + key.public_key + "\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 32u);
  auto short_key = decodePublicKey("AAAA");
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().Message(), "update public key must be 32 bytes, got 3");
  auto bad = decodePublicKey("not base64!");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("error decoding update public key: ")) << bad.error().Message();
}

TEST(ResolveExecutablePathTest, AKeptCopyResolvesToTheProgram) {
  // "." and ".." are folded lexically, and both the dotted and plain ".old" copies map back to the
  // program beside them. With no argument, the running test binary itself is resolved.
  EXPECT_EQ(*resolveExecutablePath("/opt/app/./bin/../bin/tool"), fs::path("/opt/app/bin/tool"));
  EXPECT_EQ(*resolveExecutablePath("/opt/app/.tool.old"), fs::path("/opt/app/tool"));
  EXPECT_EQ(*resolveExecutablePath("/opt/app/tool.old"), fs::path("/opt/app/tool"));
  auto self = resolveExecutablePath();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->is_absolute());
  EXPECT_TRUE(fs::exists(*self));
}

// An installed program in a temporary folder, a download folder and a fake service.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "tmp");
    exe_ = dir_ / "bin" / "ombrel-vexlor";
    WriteFile(exe_, kOldProgram);
    // Mode 0755 is set so the test can check that the installed file keeps it.
    fs::permissions(exe_, fs::perms(0755));
  }

  Options TestOptions() {
    Options o;
    o.temp_dir = dir_ / "tmp";
    o.executable = exe_;
    return o;
  }

  Config TestConfig(std::string public_key = "") {
    // The current version is v1.1.1. An empty public key stands for a build with no key, so
    // unsigned updates with a digest are allowed.
    return Config{server_.BaseUrl(), kKey, "v1.1.1", std::move(public_key)};
  }

  // Offers content as v1.2.0 with the given changes to its artifact.
  void Offer(const std::string& content, const std::function<void(nlohmann::json&)>& change = nullptr) {
    nlohmann::json m = updatetest::ManifestFor("v1.2.0", server_.DownloadUrl(), content);
    // Only the first artifact is changed. The served bytes below stay the original content, so
    // changing digest, size or signature creates a mismatch.
    if (change) change(m["artifacts"][0]);
    server_.SetManifest(200, m.dump());
    server_.SetArtifact(content);
  }

  // Checks and installs; the error text, empty on success.
  std::string Install(Updater& u, std::vector<std::pair<std::int64_t, std::int64_t>>* progress = nullptr) {
    auto found = u.Check(util::Context::Background());
    if (!found) return "check: " + found.error().Message();
    // A successful Check holding an empty optional means nothing newer was offered.
    if (!*found) return "check: nothing";
    Callbacks cb;
    if (progress) cb.OnProgress = [&](std::int64_t w, std::int64_t t) { progress->emplace_back(w, t); };
    // On success the returned error has an empty message, so an empty string means the install
    // worked.
    return u.DownloadAndApply(util::Context::Background(), cb).Message();
  }

  void ExpectUnchanged() {
    EXPECT_EQ(ReadFile(exe_), kOldProgram);
    EXPECT_EQ(Listing(dir_ / "bin"), std::vector<std::string>{"ombrel-vexlor"});
    EXPECT_TRUE(Listing(dir_ / "tmp").empty());
  }

  static constexpr const char* kOldProgram = "#!/bin/sh\necho old\n";
  FakeUpdateServer server_;
  testsupport::TempDir dir_;
  fs::path exe_;
};

TEST_F(UpdaterTest, CheckOffersANewerReleaseOnly) {
  Updater u(TestConfig(), TestOptions());
  // The same version as the current one is not offered. "1.2.0" without the v still counts as
  // newer than v1.1.1, and its size is 5 from "12345".
  server_.SetManifest(200, updatetest::ManifestFor("v1.1.1", server_.DownloadUrl(), "x").dump());
  auto same = u.Check(util::Context::Background());
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_FALSE(*same);

  server_.SetManifest(200, updatetest::ManifestFor("1.2.0", server_.DownloadUrl(), "12345").dump());
  auto newer = u.Check(util::Context::Background());
  ASSERT_TRUE(newer) << newer.error().Message();
  ASSERT_TRUE(*newer);
  EXPECT_EQ((*newer)->version, "1.2.0");
  EXPECT_EQ((*newer)->name, "Release 1.2.0");
  EXPECT_EQ((*newer)->notes, "Faster imports.\nFewer clicks.");
  EXPECT_EQ((*newer)->published_at, "2026-12-01T10:00:00Z");
  EXPECT_EQ((*newer)->size, 5);
  EXPECT_EQ(u.PendingVersion(), "1.2.0");
  // An empty optional serializes to null. Available serializes its fields in this order, with
  // published_at in snake case.
  EXPECT_EQ(nlohmann::ordered_json(std::optional<Available>()).dump(), "null");
  EXPECT_EQ(nlohmann::ordered_json(*newer).dump(),
            R"({"version":"1.2.0","name":"Release 1.2.0","notes":"Faster imports.\nFewer clicks.",)"
            R"("published_at":"2026-12-01T10:00:00Z","size":5})");

  nlohmann::json windows_only = updatetest::ManifestFor("v2.0.0", server_.DownloadUrl(), "x");
  windows_only["artifacts"][0]["platform"] = "windows";
  server_.SetManifest(200, windows_only.dump());
  auto none = u.Check(util::Context::Background());
  ASSERT_FALSE(none);
  // A newer release without a linux/amd64 build is an error, not an empty result.
  EXPECT_EQ(none.error().Message(), "release v2.0.0 has no build for linux/amd64");
}

TEST_F(UpdaterTest, InstallsASignedReleaseAndKeepsTheOldProgram) {
  auto key = updatetest::NewKeyPair();
  const std::string program = "#!/bin/sh\necho new\n";
  Offer(program, [&](nlohmann::json& a) { a["signature"] = updatetest::Sign(key, program); });
  Updater u(TestConfig(key.public_key), TestOptions());
  ASSERT_EQ(Install(u), "");
  EXPECT_EQ(ReadFile(exe_), program);
  // The old program is kept as a dot-prefixed ".old" file beside the new one, the mode stays 0755,
  // and tmp is emptied.
  EXPECT_EQ(ReadFile(dir_ / "bin" / ".ombrel-vexlor.old"), kOldProgram);
  EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(u.TargetPath(), exe_);
  EXPECT_TRUE(Listing(dir_ / "tmp").empty());
  EXPECT_EQ(Listing(dir_ / "bin"), (std::vector<std::string>{".ombrel-vexlor.old", "ombrel-vexlor"}));
}

TEST_F(UpdaterTest, VerificationFailuresLeaveTheProgramAlone) {
  auto key = updatetest::NewKeyPair();
  auto other = updatetest::NewKeyPair();
  const std::string program = "#!/bin/sh\necho new\n";
  struct Case {
    std::string name;
    std::string public_key;
    std::function<void(nlohmann::json&)> change;
    std::string error;
  };
  // The program is 19 bytes long. With a size of 5, the download stops once more than 5 bytes
  // arrive; with 500, it fails after all 19 arrive. Key cases show that a built-in key requires
  // both a signature and a digest. Without a key, a digest alone is enough but a signature is
  // refused.
  const std::vector<Case> cases = {
      {"wrong digest", "", [](nlohmann::json& a) { a["digest"] = updatetest::Sha256Base64("something else"); },
       "downloaded update does not match its expected checksum"},
      {"bad signature", key.public_key, [&](nlohmann::json& a) { a["signature"] = updatetest::Sign(other, program); },
       "update signature is not valid: ed25519ph verification failed"},
      {"signature of other bytes", key.public_key,
       [&](nlohmann::json& a) { a["signature"] = updatetest::Sign(key, program + " "); },
       "update signature is not valid: ed25519ph verification failed"},
      {"short signature", key.public_key, [&](nlohmann::json& a) { a["signature"] = "AAAA"; },
       "update signature is not valid: signature must be 64 bytes, got 3"},
      {"signature not base64", key.public_key, [&](nlohmann::json& a) { a["signature"] = "@@@@"; },
       "error decoding update signature: illegal base64 data at input byte 0"},
      {"signed, no key built in", "", [&](nlohmann::json& a) { a["signature"] = updatetest::Sign(key, program); },
       "update is signed but this build has no public key to verify it with"},
      {"unsigned while a key is built in", key.public_key, nullptr,
       "update is not signed, but this build only installs signed updates"},
      {"no digest while a key is built in", key.public_key,
       [&](nlohmann::json& a) {
         a["digest"] = "";
         a["signature"] = updatetest::Sign(key, program);
       },
       "update has no checksum, but this build only installs updates that have one"},
      {"neither digest nor signature", "", [](nlohmann::json& a) { a["digest"] = ""; },
       "downloaded update has neither a checksum nor a signature to verify it with"},
      {"md5", "", [](nlohmann::json& a) { a["digestAlgo"] = "md5"; }, "unsupported digest algorithm \"md5\""},
      {"other signature algorithm", key.public_key,
       [&](nlohmann::json& a) {
         a["signature"] = updatetest::Sign(key, program);
         a["signatureAlgo"] = "rsa";
       },
       "unsupported signature algorithm \"rsa\""},
      {"size too small", "", [](nlohmann::json& a) { a["size"] = 5; },
       "error downloading update: received more than the expected 5 bytes"},
      {"size too large", "", [](nlohmann::json& a) { a["size"] = 500; },
       "error downloading update: received 19 bytes, expected 500"},
      {"plain http elsewhere", "", [](nlohmann::json& a) { a["url"] = "http://example.com/download"; },
       "error building update download request: address must use https"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh Updater, and the trace names the case in any failure.
    SCOPED_TRACE(c.name);
    Offer(program, c.change);
    Updater u(TestConfig(c.public_key), TestOptions());
    EXPECT_EQ(Install(u), c.error);
    ExpectUnchanged();
  }
}

TEST_F(UpdaterTest, DigestAlgorithmNameIgnoresCase) {
  const std::string program = "#!/bin/sh\necho new\n";
  // The upper-case algorithm name must be accepted.
  Offer(program, [](nlohmann::json& a) { a["digestAlgo"] = "SHA256"; });
  Updater u(TestConfig(), TestOptions());
  EXPECT_EQ(Install(u), "");
  EXPECT_EQ(ReadFile(exe_), program);
}

TEST_F(UpdaterTest, DownloadFailuresLeaveNoTemporaryFile) {
  const std::string program = "#!/bin/sh\necho new\n";
  Offer(program);
  // The manifest succeeds but the download answers 404, so nothing may be written.
  server_.SetArtifact(program, 404);
  Updater u(TestConfig(), TestOptions());
  EXPECT_EQ(Install(u), "error downloading update: server returned 404");
  ExpectUnchanged();

  // The temporary folder does not exist, so creating the download file fails before any byte is
  // kept.
  Updater missing_folder(TestConfig(), [&] {
    Options o = TestOptions();
    o.temp_dir = dir_ / "nowhere";
    return o;
  }());
  server_.SetArtifact(program);
  EXPECT_TRUE(Install(missing_folder).starts_with("error creating temporary file for update: open "));
  ExpectUnchanged();

  Updater never_checked(TestConfig(), TestOptions());
  // DownloadAndApply without a successful Check has nothing to install.
  EXPECT_EQ(never_checked.DownloadAndApply(util::Context::Background(), {}).Message(),
            "no update has been found to install");
}

TEST_F(UpdaterTest, ReportsProgressAndTheFinalCount) {
  const std::string ten = "0123456789";
  // A size of 0 leaves the length unknown to the manifest, so the final total comes from the
  // server's answer instead.
  Offer(ten, [](nlohmann::json& a) { a["size"] = 0; });
  Updater u(TestConfig(), TestOptions());
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  ASSERT_EQ(Install(u, &progress), "");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{10, 10}));  // the length the server announced

  // At 300 KiB the body is expected to arrive in several reads, giving at least two progress
  // reports. The written count must never go down.
  const std::string big(300 * 1024, 'x');
  Offer(big);
  Updater large(TestConfig(), TestOptions());
  progress.clear();
  ASSERT_EQ(Install(large, &progress), "");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{big.size(), big.size()}));
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
}

TEST_F(UpdaterTest, AFolderThatCannotTakeTheNewFileKeepsTheOldProgram) {
  const std::string program = "#!/bin/sh\necho new\n";
  Offer(program);
  // A directory where the new file would be written.
  fs::create_directories(NewPath(exe_) / "blocker");
  Updater u(TestConfig(), TestOptions());
  std::string err = Install(u);
  // A non-empty directory at the new file's path cannot be removed, so applying stops before the
  // program is moved. No old copy is left behind.
  EXPECT_TRUE(err.starts_with("error applying update: remove ")) << err;
  EXPECT_EQ(ReadFile(exe_), kOldProgram);
  EXPECT_FALSE(fs::exists(OldPath(exe_)));
  EXPECT_TRUE(Listing(dir_ / "tmp").empty());
}

TEST_F(UpdaterTest, AFailedMoveIsRolledBack) {
  const std::string program = "#!/bin/sh\necho new\n";
  // The first rename moves the program to its kept copy, and the second moves the new file in. The
  // expectations show that a third is the move back. With 1 failing call only the second fails and
  // the rollback restores the program; with 2 the rollback fails too, leaving the old program only
  // at OldPath.
  for (int failing_calls : {1, 2}) {
    SCOPED_TRACE(failing_calls);
    Offer(program);
    int calls = 0;
    Options o = TestOptions();
    // The first move (program to its kept copy) works; then failing_calls moves fail.
    o.rename = [&](const char* from, const char* to) {
      if (++calls >= 2 && calls < 2 + failing_calls) {
        // errno is set as a real failed rename would set it, so the message can carry the reason.
        errno = EACCES;
        return -1;
      }
      return ::rename(from, to);
    };
    Updater u(TestConfig(), o);
    std::string err = Install(u);
    if (failing_calls == 1) {
      EXPECT_TRUE(err.starts_with("error applying update: rename ")) << err;
      EXPECT_EQ(ReadFile(exe_), kOldProgram);
      EXPECT_EQ(Listing(dir_ / "bin"), std::vector<std::string>{"ombrel-vexlor"});
    } else {
      EXPECT_TRUE(err.starts_with("error applying update, and rolling back failed - Vexlor may need reinstalling: "))
          << err;
      EXPECT_EQ(ReadFile(OldPath(exe_)), kOldProgram);
      EXPECT_FALSE(fs::exists(NewPath(exe_)));
      // The program is put back by hand so the next iteration starts from the old state.
      fs::rename(OldPath(exe_), exe_);
    }
    EXPECT_TRUE(Listing(dir_ / "tmp").empty());
  }
}

TEST_F(UpdaterTest, RestartStartsTheInstalledProgram) {
  const fs::path marker = dir_ / "started";
  // The new script writes its argument count to the marker file.
  const std::string program = "#!/bin/sh\necho \"$#\" > '" + marker.string() + "'\n";
  Offer(program);
  Updater u(TestConfig(), TestOptions());
  ASSERT_EQ(Install(u), "");
  ASSERT_TRUE(u.Restart().ok());
  // Restart starts the program without waiting for it, so the test polls until the marker appears.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ReadFile(marker) == "0\n"; }))  // started without arguments
      << ReadFile(marker);

  Options gone = TestOptions();
  gone.executable = dir_ / "bin" / "missing";
  Updater nothing(TestConfig(), gone);
  // With a missing executable, Restart must fail with its own error.
  EXPECT_TRUE(nothing.Restart().Message().starts_with("error restarting Vexlor: ")) << nothing.Restart().Message();
}

}  // namespace
}  // namespace update

namespace update {
namespace {

TEST_F(UpdaterTest, ACancelledDownloadStopsAndCleansUp) {
  Offer(std::string(1000, 'x'));
  Updater u(TestConfig(), TestOptions());
  ASSERT_TRUE(u.Check(util::Context::Background()));
  // With the gate closed, the download is held at the server. The canceller waits until the server
  // has counted the request and then cancels, so the cancel lands mid-download. The gate is
  // reopened afterwards so the held handler can end.
  server_.CloseGate();
  auto [ctx, cancel] = util::WithCancel(util::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    while (server_.DownloadRequests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel();
  });
  util::Error err = u.DownloadAndApply(ctx, {});
  canceller.join();
  server_.OpenGate();
  EXPECT_EQ(err.Message(), "error downloading update: context canceled");
  // Cancelling also removes the partial download from tmp.
  ExpectUnchanged();
}

}  // namespace
}  // namespace update
