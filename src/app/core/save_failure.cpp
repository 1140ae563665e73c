/*
 * Turns a failed save's error into one sentence naming the project file and a cause. Cause checks
 * err's chain in a fixed order: a refusal to overwrite an own file, then an errno, then a deadline
 * or cancellation of the context, then the primary SQLite code. The first of these that applies
 * picks the wording. The original error stays wrapped as the new error's cause, so callers can
 * still test it with Is.
 */
#include "app/core/save_failure.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "app/core/own_files.hpp"
#include "util/context.hpp"
#include "util/file.hpp"
#include "util/format.hpp"

namespace app {

namespace {

namespace fs = std::filesystem;

std::string Cause(const fs::path& target, const util::Error& err) {
  // A bare name such as out.tulx has no parent, so the current folder "." stands in for it in the
  // messages below.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (err.Is(ErrOwnFileRefused())) return "the chosen file is the open project's working database; choose another name";
  // An errno of 0 means none was recorded, so the switch falls through to the context and SQLite
  // checks.
  switch (const int errnum = err.Errno()) {
    case 0:
      break;
    case ENOSPC:
      return "the disk is full";
    case EDQUOT:
      return "the disk quota is used up";
    case EROFS:
      return "the folder is read-only";
    case EISDIR:
      return util::Format("%s is a folder", target.string());
    case ENOTDIR:
      return util::Format("%s is not a folder", folder.string());
    case EACCES:
    case EPERM:
      return util::Format("you have no permission to write in the folder %s", folder.string());
    case EFBIG:
      return "the file is too large for the disk";
    case ENAMETOOLONG:
      return "the file name is too long";
    // ENOENT blames the folder only when the folder is missing; otherwise the system's text for
    // the errno is used.
    case ENOENT: {
      std::error_code ec;
      if (!fs::exists(folder, ec)) return util::Format("the folder %s does not exist", folder.string());
      return util::ErrnoText(errnum);
    }
    default:
      return util::ErrnoText(errnum);
  }
  if (err.Is(util::DeadlineExceeded())) return "the project's working database did not answer in time";
  if (err.Is(util::Canceled())) return "the save was stopped";
  // SQLite's codes come from reading the project's working database.
  switch (err.Code() & 0xff) {
    case 0:
      return "the project could not be written";
    case SQLITE_FULL:
      return "the disk is full";
    case SQLITE_BUSY:
      return "the project's working database stayed busy";
    case SQLITE_LOCKED:
      return "the project's working database stayed locked";
    case SQLITE_NOMEM:
      return "there was not enough memory";
    case SQLITE_CORRUPT:
      return "the project's working database is damaged";
    case SQLITE_CANTOPEN:
      return "the project's working database could not be opened";
    default:
      return "the project's working data could not be read";
  }
}

}  // namespace

util::Error SaveFailure(const fs::path& project_file, const fs::path& target, const util::Error& err) {
  // A path ending in a separator has no filename, so the sentence then says "the project".
  const std::string name = project_file.has_filename() ? project_file.filename().string() : "the project";
  return util::Error(util::Format("Could not save %s: %s.", name, Cause(target, err)), err);
}

}  // namespace app
