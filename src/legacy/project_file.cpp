#include "legacy/project_file.hpp"

#include <system_error>

#include "dbtools/page_snapshot.hpp"
#include "legacy/container.hpp"
#include "legacy/database_bytes.hpp"
#include "util/format.hpp"
#include "util/stale_files.hpp"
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
  // Kept open (and locked) until Delete.
  auto tmp = util::CreateLockedTemp(folder.empty() ? util::TempDir() : folder, "tul_legacy");
  if (!tmp) return util::Fail(util::WrapErr(tmp.error(), "error creating temporary file"));
  const std::string dbFile = tmp->Path().string();
  std::error_code ec;
  if (util::Error err = Unpack(path, dbFile)) {
    std::filesystem::remove(dbFile, ec);
    return util::Fail(err);
  }
  auto pool = dbtools::Pool::Open(dbFile);
  if (!pool) {
    std::filesystem::remove(dbFile, ec);
    return util::Fail(util::WrapErr(pool.error(), "error opening db file (%s)", dbFile));
  }
  pool->SetWorkingCopy();
  return std::make_shared<ProjectFile>(std::move(*pool), dbFile, std::make_shared<util::File>(std::move(*tmp)));
}

util::Result<std::shared_ptr<ProjectFile>> Open(const std::filesystem::path& path) {
  return OpenWithTempDir(path, util::TempDir());
}

namespace {

// Gives the still empty database its page size: set on one connection, made lasting by
// writing the database's first page.
util::Error SetPageSize(dbtools::Pool& pool, int bytes) {
  auto conn = pool.Acquire(util::Context::Background());
  if (!conn) return conn.error();
  for (const std::string& sql : {util::Format("PRAGMA page_size = %d", bytes), std::string("VACUUM")}) {
    if (auto r = conn->Exec(util::Context::Background(), sql); !r) {
      return util::WrapErr(r.error(), "error setting the page size of a new database");
    }
  }
  return {};
}

}  // namespace

util::Result<std::shared_ptr<ProjectFile>> CreateEmpty() {
  auto tmp = util::CreateLockedTemp(util::TempDir(), "tul_legacy");
  if (!tmp) return util::Fail(util::WrapErr(tmp.error(), "error creating temporary file"));
  const std::string dbFile = tmp->Path().string();
  auto pool = dbtools::Pool::Create(dbFile);
  if (pool) pool->SetWorkingCopy();
  util::Error err = pool ? SetPageSize(*pool, kNewDatabasePageSize) : pool.error();
  if (err) {
    if (pool) (void)pool->Close();
    std::error_code ec;
    std::filesystem::remove(dbFile, ec);
    return util::Fail(err);
  }
  return std::make_shared<ProjectFile>(std::move(*pool), dbFile, std::make_shared<util::File>(std::move(*tmp)));
}

util::Error PackToFile(const ProjectFile& project, util::File& out, const PackProgress& progress) {
  // The pages of one read transaction are packed, so that writes made meanwhile neither
  // tear the copy nor wait for it, and long reads of other connections do not hold it up.
  dbtools::Pool pool = project.Db;
  auto snapshot = dbtools::PageSnapshot::Begin(util::Context::Background(), pool);
  if (!snapshot) return util::WrapErr(snapshot.error(), "error taking a snapshot of the database");
  const DatabaseBytes bytes{snapshot->Size(), [&snapshot](std::span<char> buf, std::int64_t offset) {
                              return snapshot->ReadAt(buf, offset);
                            }};
  // Projects opened from a file (with their handle) copy blocks of their last pack.
  util::Error err = PackDatabaseBytes(bytes, out, progress, project.Handle ? project.Memo.get() : nullptr);
  if (util::Error end = snapshot->End(); end && !err) err = end;
  return err;
}

}  // namespace legacy
