/*
 * Copies a folder tree with POSIX calls. CopyDirectory lists each folder in sorted name order,
 * creates subfolders through CreateIfNotExists and recurses into them. It copies symbolic links as
 * links and other entries by content with CopyFileRaw, then sets each copied entry's permission
 * bits from the source. The first failure stops the copy, and whatever was copied before stays.
 */
#include "util/copy_directory.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "util/file.hpp"
#include "util/format.hpp"

namespace util {

namespace {

Result<std::vector<std::string>> ReadDirNames(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(PathError("open", dir, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on error, so errno is cleared before each call to
  // tell the two apart.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Fail(PathError("readdirent", dir, err));
  std::sort(names.begin(), names.end());
  return names;
}

// mkdir -p with perm on each folder it creates.
Error MkdirAll(const std::filesystem::path& dir, mode_t perm) {
  struct stat st {};
  // An existing folder is success; any other existing entry fails with ENOTDIR.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, ENOTDIR);
  }
  std::filesystem::path p = dir.lexically_normal();
  // A normalized "a/b/" has an empty file name, and its parent_path would be "a/b" itself.
  if (!p.has_filename()) p = p.parent_path();  // trailing separator
  const std::filesystem::path parent = p.parent_path();
  // The parent != p test stops the recursion at a root such as "/", whose parent is itself.
  if (!parent.empty() && parent != p) {
    if (Error err = MkdirAll(parent, perm)) return err;
  }
  if (::mkdir(dir.c_str(), perm) != 0) {
    const int err = errno;
    // Created meanwhile by someone else.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, err);
  }
  return {};
}

}  // namespace

Error CopyDirectory(const std::filesystem::path& src, const std::filesystem::path& dst) {
  auto names = ReadDirNames(src);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    const std::filesystem::path from = src / name;
    const std::filesystem::path to = dst / name;
    struct stat st {};
    // lstat, so a link is seen as a link and not followed.
    if (::lstat(from.c_str(), &st) != 0) return PathError("lstat", from, errno);
    if (S_ISDIR(st.st_mode)) {
      // The folder starts as 0755 and gets the source mode only after its contents are copied.
      // This way, a source folder without write permission does not block writing its contents.
      if (Error err = CreateIfNotExists(to, 0755)) return err;
      if (Error err = CopyDirectory(from, to)) return err;
    } else if (S_ISLNK(st.st_mode)) {
      if (Error err = CopySymLink(from, to)) return err;
    } else {
      if (Error err = CopyFileRaw(from, to)) return err;
    }
    // Links are skipped because chmod would act on the link's target.
    if (!S_ISLNK(st.st_mode) && ::chmod(to.c_str(), st.st_mode & 07777) != 0) return PathError("chmod", to, errno);
  }
  return {};
}

Error CopyFileRaw(const std::filesystem::path& src, const std::filesystem::path& dst) {
  // The new file starts as 0666 filtered by the umask; CopyDirectory sets the source's mode
  // afterwards.
  auto out = File::Create(dst, 0666);
  if (!out) return out.error();
  auto in = File::Open(src);
  if (!in) return in.error();
  std::string buf(1 << 20, '\0');
  for (;;) {
    auto n = in->ReadFull(std::span<char>(buf.data(), buf.size()));
    if (!n) return n.error();
    if (Error err = out->Write(std::string_view(buf.data(), *n))) return err;
    // Fewer bytes than the buffer holds means the end of the source was reached.
    if (*n < buf.size()) break;
  }
  // The result of Close is returned, so a failure while closing fails the copy.
  return out->Close();
}

Error CopySymLink(const std::filesystem::path& src, const std::filesystem::path& dst) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
    if (n < 0) return PathError("readlink", src, errno);
    // readlink neither adds a terminating null nor reports truncation, so a result that fills the
    // buffer may be cut off. The buffer then doubles: for example, a 300-byte target fills 256
    // bytes and is read again into 512.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  if (::symlink(target.c_str(), dst.c_str()) != 0) {
    return Error("symlink " + target + " " + dst.string() + ": " + ErrnoText(errno));
  }
  return {};
}

Error CreateIfNotExists(const std::filesystem::path& dir, mode_t perm) {
  if (DirExists(dir)) return {};
  if (Error err = MkdirAll(dir, perm)) {
    return Error(Format("failed to create directory: '%s', error: '%s'", dir, err.Message()));
  }
  return {};
}

bool DirExists(const std::filesystem::path& path) {
  struct stat st {};
  // Only ENOENT counts as missing; any other stat failure counts as existing, so CreateIfNotExists
  // then returns success without creating anything.
  return !(::stat(path.c_str(), &st) != 0 && errno == ENOENT);
}

}  // namespace util
