/*
 * Writes a replacement for a file beside it and swaps it in only once it is complete. Create
 * checks the target's folder and kind and picks the final permissions: the target's own, or 0666
 * less the umask read from /proc. It then makes a locked temporary through CreateLockedTemp.
 * Commit sets those permissions, syncs the data, renames the temporary over the target and then
 * syncs the folder. Discard runs from the destructor and from move assignment, and done_ makes it
 * act once; a moved-from object is marked done, so only the current owner removes the temporary.
 */
#include "util/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "util/format.hpp"
#include "util/stale_files.hpp"
#include "util/temp_file.hpp"

namespace util {

// Reads the octal field after the six-character "Umask:" label, so "Umask:\t0027" parses to 027; a
// missing file, a missing line or an unparsable value falls back to 022.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (...) {
        break;
      }
    }
  }
  return 022;
}

Error SyncDirectory(const std::filesystem::path& folder) {
  // An empty folder, which is what parent_path gives for a bare file name, means the current
  // directory.
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", dir, errno);
  File handle(fd, dir);
  return handle.Sync();
}

// Accepts names such as ".report.txt.writing-12345": a leading dot, then the last ".<tag>-"
// marker, then one or more digits up to the end; a marker at position 0, as in ".writing-1", would
// leave the target name empty and is rejected.
bool IsReplacingTempName(std::string_view file_name, std::string_view tag) {
  if (file_name.size() < 2 || file_name[0] != '.') return false;
  const std::string marker = "." + std::string(tag) + "-";
  const auto at = file_name.rfind(marker);
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view digits = file_name.substr(at + marker.size());
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

Result<ReplacingFile> ReplacingFile::Create(const std::filesystem::path& target, std::string_view tag) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // The error code is swallowed, so any folder that cannot be statted counts as not existing and
  // is reported as ENOENT.
  const auto folder_status = fs::status(folder, ec);
  if (!fs::is_directory(folder_status))
    return Fail(PathError("open", target, fs::exists(folder_status) ? ENOTDIR : ENOENT));
  const auto status = fs::status(target, ec);
  mode_t mode = 0666 & ~CurrentUmask();
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status))
      return Fail(PathError("open", target, fs::is_directory(status) ? EISDIR : EINVAL));
    // An existing target keeps all its permission bits, including setuid, setgid and sticky.
    mode = static_cast<mode_t>(status.permissions()) & 07777;
  }
  // CreateTemp appends digits to this prefix, which gives exactly the form that
  // IsReplacingTempName recognises for the stale-file sweep.
  auto file = CreateLockedTemp(folder, util::Format(".%s.%s-", target.filename().string(), tag));
  if (!file) return Fail(file.error());
  fs::path temp = file->Path();
  return ReplacingFile(std::move(*file), std::move(temp), target, mode);
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : file_(std::move(other.file_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      mode_(other.mode_),
      done_(other.done_) {
  // Marking the source done stops its destructor from unlinking the temporary that this object now
  // owns.
  other.done_ = true;
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    // Any temporary this object still owns is removed before it takes over other's.
    Discard();
    file_ = std::move(other.file_);
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
    mode_ = other.mode_;
    done_ = other.done_;
    other.done_ = true;
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { Discard(); }

void ReplacingFile::Discard() {
  if (done_) return;
  // Set before the cleanup, so a second Discard, or the destructor after a Commit, does nothing.
  done_ = true;
  if (file_.IsOpen()) (void)file_.Close();
  ::unlink(temp_.c_str());
}

Error ReplacingFile::Commit() {
  if (done_) return Error("the file was already committed or discarded");
  if (!file_.IsOpen()) {
    // Written by path: opened again to flush it.
    auto reopened = File::Open(temp_);
    // When the temporary cannot be reopened, it is removed and the open error is returned.
    if (!reopened) {
      Discard();
      return reopened.error();
    }
    file_ = std::move(*reopened);
  }
  Error err;
  // The mode is applied through the descriptor before the sync, so it reaches disk along with the
  // data; each later step runs only while err is still empty.
  if (::fchmod(file_.Fd(), mode_) != 0) err = PathError("chmod", temp_, errno);
  if (!err) err = file_.Sync();
  // Renamed while still open and locked; closed only afterwards.
  if (!err && std::rename(temp_.c_str(), target_.c_str()) != 0) err = PathError("rename", target_, errno);
  // Any failure up to and including the rename removes the temporary and leaves the target as it
  // was.
  if (err) {
    Discard();
    return err;
  }
  // After the rename the temporary name no longer exists, so done_ keeps Discard from unlinking.
  // Errors from the close or the folder sync are still returned, but the replacement stays in
  // place.
  done_ = true;
  err = file_.Close();
  if (!err) err = SyncDirectory(target_.parent_path());
  return err;
}

}  // namespace util
