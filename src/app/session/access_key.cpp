/*
 * Keeps one access key in a file beside the session file, with a mutex-guarded in-memory copy. Get
 * tightens the file's permissions, reads it, trims and checks the content, then caches it; a
 * missing file caches an empty key. Set trims and checks the key. An empty key deletes the file.
 * Otherwise the key goes to a temp file, which is synced and renamed over the old one. The cache
 * changes only on success. HasKey is a successful, non-empty Get.
 */
#include "app/session/access_key.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/session/session.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/temp_file.hpp"

namespace session {

namespace {

std::string_view Trim(std::string_view s) {
  const char* blank = " \t\r\n\f\v";
  size_t start = s.find_first_not_of(blank);
  if (start == std::string_view::npos) return {};
  // " ab \n" gives "ab"; an all-blank input gives an empty view.
  return s.substr(start, s.find_last_not_of(blank) - start + 1);
}

util::Error CheckKey(std::string_view key) {
  if (key.size() > kMaxAccessKeyLength)
    return util::Errorf("access key is longer than %d characters", kMaxAccessKeyLength);
  for (unsigned char c : key) {
    // Bytes below 0x20 and DEL are rejected; bytes above 0x7f pass.
    if (c < 0x20 || c == 0x7f) return util::Error("access key contains a control character");
  }
  return {};
}

}  // namespace

util::Result<std::unique_ptr<AccessKeyStore>> AccessKeyStore::Create() {
  auto session_file = GetSessionFilePath();
  if (!session_file) return util::Fail(session_file.error());
  return std::make_unique<AccessKeyStore>(session_file->parent_path() / std::string(kAccessKeyFileName));
}

util::Result<std::string> AccessKeyStore::Get() {
  std::lock_guard lock(mu_);
  if (cached_) return *cached_;
  auto file = util::File::Open(file_);
  if (!file) {
    if (file.error().Is(util::ErrNotExist())) {
      cached_ = std::string();
      return std::string();
    }
    return util::Fail(util::Errorf("error reading access key: %w", file.error()));
  }
  struct stat st;
  // Any group or other permission bit leads to a chmod to 0600. If fstat fails, the check is
  // skipped and reading goes on.
  if (::fstat(file->Fd(), &st) == 0 && (st.st_mode & 077) != 0) {
    if (::fchmod(file->Fd(), 0600) != 0) {
      return util::Fail(util::Errorf("error reading access key: %w", util::PathError("chmod", file_, errno)));
    }
  }
  std::string bytes;
  std::vector<char> buf(4096);
  for (;;) {
    auto n = file->ReadFull(buf);
    if (!n) return util::Fail(util::Errorf("error reading access key: %w", n.error()));
    bytes.append(buf.data(), *n);
    // Stops at a short read or after more than 2048 bytes, so an oversized file is still rejected
    // by CheckKey without being read whole.
    if (*n < buf.size() || bytes.size() > kMaxAccessKeyLength * 2) break;
  }
  std::string key(Trim(bytes));
  // An invalid stored key is not cached, so the next Get reads the file again.
  if (CheckKey(key)) return util::Fail(util::Error("the stored access key is not valid"));
  cached_ = key;
  return key;
}

bool AccessKeyStore::HasKey() {
  auto key = Get();
  return key && !key->empty();
}

util::Error AccessKeyStore::Set(std::string_view key_text) {
  std::string_view key = Trim(key_text);
  if (util::Error err = CheckKey(key)) return err;
  // Validation happens before the lock; the lock covers the file and the cache together.
  std::lock_guard lock(mu_);
  if (key.empty()) {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
      return util::Errorf("error removing access key: %w", util::PathError("remove", file_, errno));
    }
    cached_ = std::string();
    return {};
  }
  auto tmp = util::CreateTemp(file_.parent_path(), "." + file_.filename().string() + ".tmp");
  if (!tmp) return util::Errorf("error saving access key: %w", tmp.error());
  const std::filesystem::path tmp_path = tmp->Path();
  util::Error err = tmp->Write(std::string(key) + "\n");
  if (!err) err = tmp->Sync();
  // Close always runs, and its error is kept only when no earlier step failed.
  if (util::Error close_err = tmp->Close(); !err) err = close_err;
  if (!err && std::rename(tmp_path.c_str(), file_.c_str()) != 0) err = util::PathError("rename", tmp_path, errno);
  if (err) {
    ::unlink(tmp_path.c_str());
    return util::Errorf("error saving access key: %w", err);
  }
  cached_ = std::string(key);
  return {};
}

}  // namespace session
