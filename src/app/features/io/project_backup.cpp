#include "app/features/io/project_backup.hpp"

#include <system_error>

#include "dbtools/backup.hpp"
#include "util/temp_file.hpp"

namespace app {

namespace {

util::Error Copy(const util::Context& ctx, dbtools::Pool& from, dbtools::Pool& to) {
  auto source = from.Acquire(ctx);
  if (!source) return source.error();
  auto target = to.Acquire(ctx);
  if (!target) return target.error();
  return dbtools::CopyDatabase(source->Handle(), target->Handle());
}

}  // namespace

util::Result<std::unique_ptr<ProjectBackup>> ProjectBackup::Create(const OpenProject& open) {
  if (!open.Project) return util::Fail(util::Error("project not loaded"));
  auto path = util::TempFileName(util::TempDir(), "tul_backup");
  if (!path) return util::Fail(path.error());
  std::unique_ptr<ProjectBackup> backup(new ProjectBackup());
  backup->path_ = *path;
  auto pool = dbtools::Pool::Create(path->string());
  if (!pool) return util::Fail(pool.error());
  pool->SetWorkingCopy();  // lives only while the update runs
  backup->copy_ = std::move(*pool);
  if (util::Error err = Copy(open.projectCtx, open.Project->Db, backup->copy_)) return util::Fail(err);
  return backup;
}

ProjectBackup::~ProjectBackup() {
  if (copy_.valid()) (void)copy_.Close();
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::remove(path_.string() + suffix, ec);
  }
}

util::Error ProjectBackup::Restore(const OpenProject& open) {
  if (!open.Project) return util::Error("project not loaded");
  // The restore must run even when the update was cancelled.
  util::Error err = Copy(util::Context::Background(), copy_, open.Project->Db);
  // The copy writes pages past every commit hook: the project is told of the write itself,
  // a failed copy included, which may have written part of them.
  open.Project->Db.NoteMainWrite();
  return err;
}

}  // namespace app
