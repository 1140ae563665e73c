/*
 * Decides whether a path names one of the open project's own files, the project file or the
 * working database with its -wal, -shm and -journal companions, and builds the error that refuses
 * a write over one. SameFile first asks the filesystem whether two paths are one file, then
 * compares their resolved spellings, so a companion that does not exist yet still matches. The
 * refusal wraps ErrOwnFileRefused, so callers can test any error's chain for it with Is.
 */
#include "app/core/own_files.hpp"

#include <filesystem>
#include <system_error>

#include "legacy/project_file.hpp"
#include "util/format.hpp"

namespace app {

namespace {

namespace fs = std::filesystem;

// SQLite's companions of a database file.
constexpr std::string_view kCompanions[] = {"-wal", "-shm", "-journal"};

// The path with its symbolic links followed, also where the last link points at
// nothing yet, and its folders resolved.
fs::path Resolved(fs::path path) {
  std::error_code ec;
  // At most 40 links are followed, so a loop of links still ends; a failing status reads as no
  // link and stops the walk.
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
    fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    // A relative target is read from the link's own folder: /a/b pointing at ../c becomes /a/../c,
    // which weakly_canonical then folds.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // equivalent cannot answer true for a path that does not exist, so a missing companion falls
  // through to the resolved comparison.
  if (fs::equivalent(a, b, ec) && !ec) return true;
  return Resolved(a) == Resolved(b);
}

}  // namespace

OwnFile OwnFileAt(const OpenProject& open, const std::string& path) {
  if (path.empty() || !open.Project) return OwnFile::None;
  if (!open.ProjectFilePath.empty() && SameFile(path, open.ProjectFilePath)) return OwnFile::ProjectFile;
  const std::string& db = open.Project->DbFile;
  if (db.empty()) return OwnFile::None;
  if (SameFile(path, db)) return OwnFile::WorkingDatabase;
  for (std::string_view companion : kCompanions) {
    if (SameFile(path, db + std::string(companion))) return OwnFile::WorkingDatabase;
  }
  return OwnFile::None;
}

util::Error OwnFileRefusal(OwnFile file, std::string_view writer) {
  const std::string_view what = file == OwnFile::WorkingDatabase ? "working database" : "file";
  return util::Error(
      util::Format("The open project's %s cannot be overwritten by %s: choose another file name", what, writer),
      ErrOwnFileRefused());
}

const util::Error& ErrOwnFileRefused() {
  static const util::Error e("the open project's own file");
  return e;
}

}  // namespace app
