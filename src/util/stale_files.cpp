/*
 * Sweeps a folder for leftover temporary files, and creates temporaries that such a sweep cannot
 * take while they are in use. A name counts as ours when it is a database prefix plus digits, a
 * ReplacingFile temporary for one of the given tags, or a data file's prefix, digits and suffix.
 * Such a file is removed only if it is a regular file of the effective user and a non-blocking
 * exclusive flock on it succeeds. Databases take their side files with them, and a side file is
 * also removed on its own once its database is gone. CreateLockedTemp keeps each new file either
 * under a "~" name or locked.
 */
#include "util/stale_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/replace_file.hpp"
#include "util/temp_file.hpp"

namespace util {

namespace {

// Side-file endings, used both to find a database's companions and to remove them along with it.
constexpr std::string_view kSideSuffixes[] = {"-wal", "-shm", "-journal"};

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// With a prefix "tmpdb", "tmpdb42" matches but "tmpdb" and "tmpdb4x" do not, because AllDigits
// rejects an empty or non-numeric rest.
bool IsDatabaseName(std::string_view name, const StaleNames& names) {
  for (std::string_view prefix : names.database_prefixes)
    if (name.starts_with(prefix) && AllDigits(name.substr(prefix.size()))) return true;
  return false;
}

// The database name a side file belongs to, or empty.
std::string SideFileOwner(std::string_view name, const StaleNames& names) {
  for (std::string_view suffix : kSideSuffixes) {
    if (!name.ends_with(suffix)) continue;
    std::string_view main = name.substr(0, name.size() - suffix.size());
    if (IsDatabaseName(main, names)) return std::string(main);
  }
  return {};
}

bool IsDataFileName(std::string_view name, const StaleNames& names) {
  for (const DataFileName& d : names.data_files) {
    // The size check requires at least one character between prefix and suffix, so with prefix "d"
    // and suffix ".bin", "d7.bin" matches while "d.bin" fails.
    if (name.size() > d.prefix.size() + d.suffix.size() && name.starts_with(d.prefix) && name.ends_with(d.suffix) &&
        AllDigits(name.substr(d.prefix.size(), name.size() - d.prefix.size() - d.suffix.size()))) {
      return true;
    }
  }
  return false;
}

bool IsReplacingName(std::string_view name, const StaleNames& names) {
  for (std::string_view tag : names.replacing_tags)
    if (IsReplacingTempName(name, tag)) return true;
  return false;
}

// A regular file of the current user, not a link.
bool IsOwnRegularFile(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is never seen as a regular file here.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Removes path (and its side files) when no process locks it.
bool RemoveIfUnlocked(const std::filesystem::path& path, bool with_side_files) {
  // O_NOFOLLOW makes the open fail if a symbolic link has replaced the file since the lstat check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  File handle(fd, path);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;  // held by a running instance
  // The unlink happens while this descriptor still holds the exclusive lock.
  if (::unlink(path.c_str()) != 0) return false;
  if (with_side_files) {
    // A failure to remove a side file is ignored; the main file still counts as removed.
    for (std::string_view suffix : kSideSuffixes) ::unlink((path.string() + std::string(suffix)).c_str());
  }
  return true;
}

}  // namespace

Result<File> CreateLockedTemp(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix) {
  // The file is made under a name no sweep of stale files matches ("~" first), locked, and only
  // then linked under its own name: a sweep never finds it unlocked.
  Error last;
  // Up to 100 rounds, and a new round starts only when the visible name already exists (EEXIST); a
  // CreateTemp failure returns at once, and any other error ends the loop.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto hidden = CreateTemp(dir, "~" + std::string(prefix), suffix);
    if (!hidden) return hidden;
    const std::filesystem::path hidden_path = hidden->Path();
    // Drops the leading "~" so the file gets its real name in the same folder, e.g.
    // "~.a.writing-123" becomes ".a.writing-123".
    const std::filesystem::path path = hidden_path.parent_path() / hidden_path.filename().string().substr(1);
    int code = 0;
    if (::flock(hidden->Fd(), LOCK_EX | LOCK_NB) != 0) {
      code = errno;
      last = PathError("lock", path, code);
    } else if (::link(hidden_path.c_str(), path.c_str()) != 0) {
      code = errno;
      last = PathError("link", path, code);
    }
    if (code == 0) {
      // The duplicate shares the open file and its lock.
      const int fd = ::dup(hidden->Fd());
      code = fd < 0 ? errno : 0;
      if (fd >= 0) {
        (void)hidden->Close();
        ::unlink(hidden_path.c_str());
        return File(fd, path);
      }
      ::unlink(path.c_str());
      last = PathError("dup", path, code);
    }
    (void)hidden->Close();
    ::unlink(hidden_path.c_str());
    if (code != EEXIST) break;
  }
  return Fail(last);
}

std::vector<std::filesystem::path> RemoveStaleFiles(const std::filesystem::path& folder, const StaleNames& names) {
  namespace fs = std::filesystem;
  std::vector<fs::path> removed;
  std::vector<fs::path> side_files;
  std::error_code ec;
  // An iteration error ends the scan quietly, and the paths removed so far are still returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    const bool database = IsDatabaseName(name, names);
    // Side files are set aside until every main file has been handled, so that a database removed
    // in this pass counts as gone.
    if (!database && !IsReplacingName(name, names) && !IsDataFileName(name, names)) {
      if (!SideFileOwner(name, names).empty()) side_files.push_back(path);
      continue;
    }
    if (!IsOwnRegularFile(path)) continue;
    // Only a database takes its side files with it.
    if (RemoveIfUnlocked(path, database)) removed.push_back(path);
  }
  // Side files whose database is gone.
  for (const fs::path& path : side_files) {
    // A side file stays while its database file still exists, whether that database is locked or
    // could not be removed.
    if (fs::exists(folder / SideFileOwner(path.filename().string(), names), ec)) continue;
    // A side file alone is removed without a lock check, only after the ownership and regular-file
    // test.
    if (IsOwnRegularFile(path) && ::unlink(path.c_str()) == 0) removed.push_back(path);
  }
  return removed;
}

}  // namespace util
