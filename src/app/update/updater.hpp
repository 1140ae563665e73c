#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/update/manifest.hpp"
#include "app/update/replace.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/file.hpp"

namespace update {

struct Config {
  std::string APIURL;           // base URL of the cloud service
  std::string AccessKey;        // the user's cloud access key; never logged
  std::string CurrentVersion;   // version of the running build
  std::string PublicKeyBase64;  // 32-byte Ed25519 key that verifies releases; may be empty
};

struct Callbacks {
  std::function<void(std::int64_t written, std::int64_t total)> OnProgress;
  std::function<void()> OnVerifying;
};

// Where the updater works; the defaults serve the running program.
struct Options {
  std::filesystem::path temp_dir;    // download folder; the system temporary folder when empty
  std::filesystem::path executable;  // the program to replace; the running one when empty
  std::string platform{kPlatform};
  std::string arch{kArch};
  RenameFunc rename;  // file moves of the replacement; rename(2) when empty
};

// Name prefix of the temporary download files.
inline constexpr std::string_view kTempPrefix = "ombrel-vexlor-update-";

// Finds, downloads, verifies and installs one release. One operation at a time.
class Updater {
 public:
  explicit Updater(Config config, Options options = {});
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // A newer release with a build for this platform, nothing when there is none.
  util::Result<std::optional<Available>> Check(const util::Context& ctx);
  // Downloads the release found by the last check, verifies it and replaces the
  // executable with it. The running executable stays as it was on failure.
  util::Error DownloadAndApply(const util::Context& ctx, const Callbacks& callbacks);
  // The version found by the last successful check.
  std::string PendingVersion() const { return version_; }
  // Starts the installed executable without arguments and without waiting for it.
  util::Error Restart();

  const Config& config() const { return config_; }
  // The path that DownloadAndApply replaced (empty before).
  const std::filesystem::path& TargetPath() const { return target_; }

 private:
  struct Download;
  util::Result<Download> download(const util::Context& ctx, const Callbacks& callbacks);
  util::Error verify(Download& d);

  Config config_;
  Options options_;
  std::optional<Artifact> artifact_;
  std::string version_;
  std::filesystem::path target_;
};

// The absolute, cleaned path of the executable to replace: the running one, or
// the given one; a kept ".<name>.old" copy resolves to "<name>" in its folder.
util::Result<std::filesystem::path> resolveExecutablePath(const std::filesystem::path& executable = {});

// Decodes the Base64 update public key: exactly 32 bytes after trimming.
util::Result<std::string> decodePublicKey(std::string_view text);

}  // namespace update
