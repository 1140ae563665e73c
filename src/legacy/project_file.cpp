#include "legacy/project_file.hpp"

#include <system_error>

#include "legacy/container.hpp"
#include "util/format.hpp"
#include "util/temp_file.hpp"

namespace legacy {

util::Error ProjectFile::Delete() {
  if (util::Error err = Db.Close()) return util::WrapErr(err, "error closing db (%s)", DbFile);
  std::error_code ec;
  if (!std::filesystem::remove(DbFile, ec) || ec) {
    const int code = ec ? ec.value() : ENOENT;
    return util::WrapErr(util::PathError("remove", DbFile, code), "error deleting db file (%s)", DbFile);
  }
  std::filesystem::remove(DbFile + "-wal", ec);
  std::filesystem::remove(DbFile + "-shm", ec);
  return {};
}

util::Result<std::shared_ptr<ProjectFile>> OpenWithTempDir(const std::filesystem::path& path,
                                                           const std::filesystem::path& folder) {
  auto tmp = util::CreateTemp(folder.empty() ? util::TempDir() : folder, "tul_legacy");
  if (!tmp) return util::Fail(util::WrapErr(tmp.error(), "error creating temporary file"));
  const std::string dbFile = tmp->Path().string();
  std::error_code ec;
  if (util::Error err = tmp->Close()) {
    std::filesystem::remove(dbFile, ec);
    return util::Fail(util::WrapErr(err, "error closing file (%s)", dbFile));
  }
  if (util::Error err = Unpack(path, dbFile)) {
    std::filesystem::remove(dbFile, ec);
    return util::Fail(err);
  }
  auto pool = dbtools::Pool::Open(dbFile);
  if (!pool) {
    std::filesystem::remove(dbFile, ec);
    return util::Fail(util::WrapErr(pool.error(), "error opening db file (%s)", dbFile));
  }
  auto project = std::make_shared<ProjectFile>();
  project->Db = std::move(*pool);
  project->DbFile = dbFile;
  return project;
}

util::Result<std::shared_ptr<ProjectFile>> Open(const std::filesystem::path& path) {
  return OpenWithTempDir(path, util::TempDir());
}

util::Error PackToFile(const ProjectFile& project, util::File& out) { return PackDatabase(project.DbFile, out); }

}  // namespace legacy
