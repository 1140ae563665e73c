/*
 * Installs a checked copy of a file over an existing executable. The copy is written to a hidden
 * sibling, flushed, then swapped in with two renames. WriteCopy streams the source into the
 * sibling while hashing it, and the result is refused unless that hash matches the expected
 * digest. The target is first renamed to its OldPath name, so the second rename can be undone, and
 * a failed undo is reported through rollback_failed. After a successful swap, SyncDir flushes the
 * directory.
 */
#include "app/update/replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "util/format.hpp"
#include "util/sha256.hpp"

namespace update {

namespace {

// Opens the directory itself and fsyncs it, which makes the renames recorded in it durable.
util::Error SyncDir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return util::PathError("open", dir, errno);
  int rc = ::fsync(fd);
  // errno is captured before close, because close may change it and hide the fsync failure reason.
  int err = errno;
  ::close(fd);
  if (rc != 0) return util::PathError("sync", dir, err);
  return {};
}

// Removes a left-over regular file or link; a missing one is fine.
util::Error RemoveStale(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return util::PathError("remove", path, errno);
  return {};
}

// Hashes exactly the bytes it writes, in 64 KiB blocks, so the digest check covers the new file's
// content; out is synced only after the digest matches.
util::Error WriteCopy(util::File& source, util::File& out, const std::string& sha256) {
  util::Sha256 hash;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = source.ReadFull(buf);
    if (!n) return n.error();
    if (*n == 0) break;
    hash.Update(std::string_view(buf.data(), *n));
    if (util::Error err = out.Write(std::string_view(buf.data(), *n))) return err;
    // A read shorter than the buffer is taken as end of input, which saves one more read that
    // would return zero bytes.
    if (*n < buf.size()) break;
  }
  // The file is hashed again here, so any change on disk after download is caught; sha256 must be
  // in the form DigestBytes produces to compare equal.
  if (util::DigestBytes(hash.Final()) != sha256)
    return util::Error("downloaded update changed on disk before it was installed");
  if (util::Error err = out.Sync()) return err;
  return {};
}

}  // namespace

std::filesystem::path OldPath(const std::filesystem::path& target) {
  // For /opt/app/tool this gives /opt/app/.tool.old.
  return target.parent_path() / ("." + target.filename().string() + ".old");
}

std::filesystem::path NewPath(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".new");
}

util::Error ReplaceExecutable(const std::filesystem::path& target, util::File& source, const std::string& sha256,
                              bool& rollback_failed, const RenameFunc& rename) {
  // Reset first so the flag reads false on every early return.
  rollback_failed = false;
  auto move = [&](const std::filesystem::path& from, const std::filesystem::path& to) -> util::Error {
    // errno is read right after the call, so an injected rename must set errno on failure for the
    // message to be meaningful.
    int rc = rename ? rename(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str());
    if (rc != 0) return util::Errorf("rename %s %s: %s", from, to, util::ErrnoText(errno));
    return {};
  };

  struct stat st;
  // The target must exist, and its mode is copied to the new file.
  if (::stat(target.c_str(), &st) != 0) return util::PathError("stat", target, errno);
  const std::filesystem::path fresh = NewPath(target);
  const std::filesystem::path old = OldPath(target);

  // Clears any leftover file at the .new path before creating it.
  if (util::Error err = RemoveStale(fresh)) return err;
  auto out = util::File::CreateNew(fresh, 0700);
  if (!out) return out.error();
  util::Error err = WriteCopy(source, *out, sha256);
  // Only the permission bits (07777) are copied, setuid, setgid and sticky included; until here
  // the file has mode 0700.
  if (!err && ::fchmod(out->Fd(), st.st_mode & 07777) != 0) err = util::PathError("chmod", fresh, errno);
  // Close always runs, but its error is kept only when no earlier step failed.
  if (util::Error close_err = out->Close(); !err) err = close_err;
  if (!err) err = RemoveStale(old);
  // After this rename nothing exists at target until the next move succeeds.
  if (!err) err = move(target, old);
  // Up to this point the target is untouched, so only the partial new file needs removing.
  if (err) {
    ::unlink(fresh.c_str());
    return err;
  }
  if (util::Error moved = move(fresh, target)) {
    // Tries to put the previous executable back; the original move error is still returned, with
    // rollback_failed set if the restore also failed.
    if (util::Error back = move(old, target)) rollback_failed = true;
    ::unlink(fresh.c_str());
    return moved;
  }
  // The rename is in place; a failed directory flush only weakens durability.
  (void)SyncDir(target.parent_path());
  return {};
}

}  // namespace update
