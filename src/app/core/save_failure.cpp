#include "app/core/save_failure.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "app/core/own_files.hpp"
#include "util/file.hpp"
#include "util/format.hpp"

namespace app {

namespace {

namespace fs = std::filesystem;

std::string Cause(const fs::path& target, const util::Error& err) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (err.Is(ErrOwnFileRefused())) return "the chosen file is the open project's working database; choose another name";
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
    case ENOENT: {
      std::error_code ec;
      if (!fs::exists(folder, ec)) return util::Format("the folder %s does not exist", folder.string());
      return util::ErrnoText(errnum);
    }
    default:
      return util::ErrnoText(errnum);
  }
  // SQLite's codes come from reading the project's working database.
  const int code = err.Code() & 0xff;
  if (code == SQLITE_FULL) return "the disk is full";
  if (code != 0) return "the project's working data could not be read";
  return "the project could not be written";
}

}  // namespace

util::Error SaveFailure(const fs::path& project_file, const fs::path& target, const util::Error& err) {
  const std::string name = project_file.has_filename() ? project_file.filename().string() : "the project";
  return util::Error(util::Format("Could not save %s: %s.", name, Cause(target, err)), err);
}

}  // namespace app
