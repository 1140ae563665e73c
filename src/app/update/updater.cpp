/*
 * Drives an in-place update. Check asks the service for a manifest and stores the artifact and
 * version of a newer release for this platform. DownloadAndApply then streams that artifact to a
 * temporary file, verifies it and hands it to ReplaceExecutable. download and verify both read
 * artifact_, so a Check that finds a release must come first. Each downloaded chunk feeds both a
 * SHA-256 hash and an Ed25519ph prehash, so verification never reads the file again.
 */
#include "app/update/updater.hpp"

#include <sodium.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "app/update/http.hpp"
#include "app/update/version.hpp"
#include "util/ascii.hpp"
#include "util/format.hpp"
#include "util/sha256.hpp"
#include "util/temp_file.hpp"

// The process environment, passed unchanged to the restarted program.
extern char** environ;

namespace update {

namespace {

using Clock = std::chrono::steady_clock;

// Strips ASCII whitespace from both ends; an all-blank input gives an empty view.
std::string_view Trim(std::string_view s) {
  const char* blank = " \t\n\r\f\v";
  size_t start = s.find_first_not_of(blank);
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(blank) - start + 1);
}

// Decodes padded standard Base64 with libsodium, then shrinks the buffer to the decoded length.
// Any input left unparsed counts as failure, and the error reports the offset where decoding
// stopped.
util::Result<std::string> DecodeBase64(std::string_view text) {
  // For 8 input characters this reserves 9 bytes, of which at most 6 are filled.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    size_t at = end ? static_cast<size_t>(end - text.data()) : 0;
    return util::Fail(util::Errorf("illegal base64 data at input byte %d", at));
  }
  out.resize(len);
  return out;
}

// A file with no path, such as one never created, is left alone; close and removal errors are
// ignored.
void RemoveFile(util::File& file) {
  if (file.Path().empty()) return;
  std::filesystem::path path = file.Path();
  (void)file.Close();
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

// Result of one download: the open temporary file, its SHA-256 in DigestBytes form, the Ed25519ph
// prehash state and the byte count received.
struct Updater::Download {
  util::File file;
  std::string sha256;
  crypto_sign_state prehash;  // SHA-512 of the file's bytes, as Ed25519ph wants it
  std::int64_t size = 0;
};

Updater::Updater(Config config, Options options) : config_(std::move(config)), options_(std::move(options)) {
  if (sodium_init() < 0) {
    // sodium_init only fails when no random source exists; verification does not need one.
  }
}

Updater::~Updater() = default;

// Returns nothing when the service has no manifest or the offered version is not newer. A newer
// release without a build for this platform is an error. Only a successful offer overwrites
// artifact_ and version_, so an empty result keeps any release found earlier.
util::Result<std::optional<Available>> Updater::Check(const util::Context& ctx) {
  auto manifest =
      FetchManifest(ctx, config_.APIURL, config_.AccessKey, config_.CurrentVersion, options_.platform, options_.arch);
  if (!manifest) return util::Fail(manifest.error());
  if (!*manifest) return std::optional<Available>();
  const Manifest& m = **manifest;
  if (!IsUpgrade(m.version, config_.CurrentVersion)) return std::optional<Available>();
  auto artifact = m.ArtifactFor(options_.platform, options_.arch);
  if (!artifact) {
    return util::Fail(util::Errorf("release %s has no build for %s/%s", m.version, options_.platform, options_.arch));
  }
  artifact_ = *artifact;
  version_ = m.version;
  return std::optional<Available>(Available{m.version, m.name, m.notes, m.publishedAt, artifact->size});
}

// Requires artifact_ to be set. Get drives the handlers: on_response creates the temporary file
// only after a 200 status, and on_data writes, hashes and counts each chunk.
util::Result<Updater::Download> Updater::download(const util::Context& ctx, const Callbacks& callbacks) {
  const Artifact& artifact = *artifact_;
  // The artifact URL goes through CheckAddress before any request is made.
  if (util::Error err = CheckAddress(artifact.url)) {
    return util::Fail(util::Errorf("error building update download request: %w", err));
  }
  GetRequest request;
  request.url = artifact.url;
  request.timeout = std::chrono::minutes(15);
  request.secrets = {config_.AccessKey};

  Download d;
  util::Sha256 sha256;
  crypto_sign_init(&d.prehash);
  std::int64_t total = -1;
  std::int64_t written = 0;
  bool reported = false;
  Clock::time_point last_report;

  GetHandlers handlers;
  handlers.on_response = [&](long status, std::int64_t content_length) -> util::Error {
    if (status != 200) return util::Errorf("error downloading update: server returned %d", status);
    auto file = util::CreateTemp(options_.temp_dir, kTempPrefix);
    if (!file) return util::Errorf("error creating temporary file for update: %w", file.error());
    d.file = std::move(*file);
    // Prefers the manifest size when it is positive, otherwise the content length from the
    // response.
    total = artifact.size > 0 ? artifact.size : content_length;
    return {};
  };
  handlers.on_data = [&](std::string_view chunk) -> util::Error {
    if (util::Error err = d.file.Write(chunk)) return util::Errorf("error writing update to disk: %w", err);
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
    sha256.Update(chunk);
    crypto_sign_update(&d.prehash, bytes, chunk.size());
    written += static_cast<std::int64_t>(chunk.size());
    // Stops the transfer once more bytes than the manifest size have arrived; the chunk that went
    // over has already been written to the file.
    if (artifact.size > 0 && written > artifact.size) {
      return util::Errorf("error downloading update: received more than the expected %d bytes", artifact.size);
    }
    if (callbacks.OnProgress) {
      Clock::time_point now = Clock::now();
      // The first chunk always reports, and later ones report only once 200 ms have passed since
      // the last report. Chunks at 0, 50 and 210 ms report at 0 and 210.
      if (!reported || now - last_report >= std::chrono::milliseconds(200)) {
        reported = true;
        last_report = now;
        callbacks.OnProgress(written, total);
      }
    }
    return {};
  };

  GetOutcome out = Get(ctx, request, handlers);
  // A handler error wins over a transport error, so only one of them is reported.
  util::Error err = out.handler_error;
  if (!err && out.transport) err = util::Errorf("error downloading update: %w", out.transport);
  if (!err) {
    // This final call reports the full count even when the last chunks were throttled.
    if (callbacks.OnProgress) callbacks.OnProgress(written, total);
    // With a known size, a short body is also an error, so a truncated transfer is rejected.
    if (artifact.size > 0 && written != artifact.size) {
      err = util::Errorf("error downloading update: received %d bytes, expected %d", written, artifact.size);
    }
  }
  if (err) {
    // On any failure the partial temporary file is closed and removed before returning.
    RemoveFile(d.file);
    return util::Fail(err);
  }
  d.sha256 = util::DigestBytes(sha256.Final());
  d.size = written;
  return d;
}

// An artifact must carry a digest or a signature, and both are required when a public key is
// configured. The digest is the Base64 of a SHA-256 hash. The signature must be Ed25519ph and is
// checked against the prehash built during download.
util::Error Updater::verify(Download& d) {
  const Artifact& a = *artifact_;
  const bool have_key = !Trim(config_.PublicKeyBase64).empty();
  if (a.digest.empty() && a.signature.empty()) {
    return util::Error("downloaded update has neither a checksum nor a signature to verify it with");
  }
  if (have_key && a.signature.empty())
    return util::Error("update is not signed, but this build only installs signed updates");
  if (have_key && a.digest.empty()) {
    return util::Error("update has no checksum, but this build only installs updates that have one");
  }

  if (!a.digest.empty()) {
    if (!util::AsciiEqualFold(a.digestAlgo, "sha256"))
      return util::Errorf("unsupported digest algorithm %q", a.digestAlgo);
    auto expected = DecodeBase64(a.digest);
    if (!expected) return util::Errorf("error decoding expected digest: %w", expected.error());
    // The decoded manifest digest is compared byte for byte with d.sha256.
    if (*expected != d.sha256) return util::Error("downloaded update does not match its expected checksum");
  }
  if (!a.signature.empty()) {
    // Any signature without a configured key fails, even if the digest already matched.
    if (!have_key) return util::Error("update is signed but this build has no public key to verify it with");
    if (!util::AsciiEqualFold(a.signatureAlgo, "ed25519ph")) {
      return util::Errorf("unsupported signature algorithm %q", a.signatureAlgo);
    }
    auto key = decodePublicKey(config_.PublicKeyBase64);
    if (!key) return key.error();
    auto signature = DecodeBase64(a.signature);
    if (!signature) return util::Errorf("error decoding update signature: %w", signature.error());
    // Checked first because crypto_sign_final_verify reads exactly crypto_sign_BYTES from the
    // signature pointer.
    if (signature->size() != crypto_sign_BYTES) {
      return util::Errorf("update signature is not valid: %w",
                          util::Errorf("signature must be %d bytes, got %d", crypto_sign_BYTES, signature->size()));
    }
    if (crypto_sign_final_verify(&d.prehash, reinterpret_cast<const unsigned char*>(signature->data()),
                                 reinterpret_cast<const unsigned char*>(key->data())) != 0) {
      return util::Errorf("update signature is not valid: %w", util::Error("ed25519ph verification failed"));
    }
  }
  return {};
}

// Steps run in order: download, verify, rewind, resolve the target, replace. The Cleanup guard
// removes the temporary file on every return, including success, since ReplaceExecutable has
// already copied it by then.
util::Error Updater::DownloadAndApply(const util::Context& ctx, const Callbacks& callbacks) {
  if (!artifact_) return util::Error("no update has been found to install");
  auto d = download(ctx, callbacks);
  if (!d) return d.error();
  struct Cleanup {
    util::File& file;
    ~Cleanup() { RemoveFile(file); }
  } cleanup{d->file};

  if (callbacks.OnVerifying) callbacks.OnVerifying();
  if (util::Error err = verify(*d)) return err;
  // Writing left the file position at the end, and ReplaceExecutable reads from the current
  // position.
  if (util::Error err = d->file.Seek(0)) return util::Errorf("error rewinding downloaded update: %w", err);
  auto target = resolveExecutablePath(options_.executable);
  if (!target) return target.error();
  // Set before replacing, so TargetPath also names the target after a failed replace.
  target_ = *target;
  bool rollback_failed = false;
  // The digest taken during download is passed on, so the copy is hashed again against it while
  // being written.
  if (util::Error err = ReplaceExecutable(target_, d->file, d->sha256, rollback_failed, options_.rename)) {
    if (rollback_failed) {
      return util::Errorf("error applying update, and rolling back failed - Vexlor may need reinstalling: %w", err);
    }
    return util::Errorf("error applying update: %w", err);
  }
  return {};
}

// Without a prior DownloadAndApply, the executable is resolved again. The child gets only its path
// as argv[0], the current environment and descriptors 0 to 2.
util::Error Updater::Restart() {
  std::filesystem::path target = target_;
  if (target.empty()) {
    auto resolved = resolveExecutablePath(options_.executable);
    if (!resolved) return resolved.error();
    target = *resolved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the standard streams pass to the new program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string arg0 = target.string();
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, which is why rc is passed to
  // PathError.
  int rc = posix_spawn(&pid, target.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return util::Errorf("error restarting Vexlor: %w", util::PathError("start", target, rc));
  return {};
}

// /opt/bin/.tool.old becomes /opt/bin/tool, so running from a kept copy still targets the
// installed file. tool.old also becomes tool, and a bare .old is kept as it is.
util::Result<std::filesystem::path> resolveExecutablePath(const std::filesystem::path& executable) {
  std::filesystem::path path = executable;
  if (path.empty()) {
    std::error_code ec;
    path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      return util::Fail(util::Errorf("error locating Vexlor executable: %w", util::Error(ec.message())));
    }
  }
  std::error_code ec;
  // lexically_normal removes . and .. without touching the file system, so symlinks in a given
  // path are not resolved.
  path = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return util::Fail(util::Errorf("error locating Vexlor executable: %w", util::Error(ec.message())));
  std::string name = path.filename().string();
  if (name.size() > 4 && name.ends_with(".old")) {
    name.resize(name.size() - 4);
    if (name.starts_with('.')) name.erase(0, 1);
    path = path.parent_path() / name;
  }
  return path;
}

// Trimming first lets a key pasted with a trailing newline still decode.
util::Result<std::string> decodePublicKey(std::string_view text) {
  auto key = DecodeBase64(Trim(text));
  if (!key) return util::Fail(util::Errorf("error decoding update public key: %w", key.error()));
  if (key->size() != crypto_sign_PUBLICKEYBYTES) {
    return util::Fail(
        util::Errorf("update public key must be %d bytes, got %d", crypto_sign_PUBLICKEYBYTES, key->size()));
  }
  return std::move(*key);
}

}  // namespace update
