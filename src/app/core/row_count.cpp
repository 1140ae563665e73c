// The stored and cached number of rows of the state table.

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/core/settings_access.hpp"
#include "dbtools/bulk_settings.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace app {

namespace {

util::Result<std::int64_t> CountStateRows(const util::Context& ctx, legacy::ProjectFile& project) {
  // One pass over the table's smallest index, whose pages need not stay mapped.
  std::int64_t count = 0;
  util::Error counted = dbtools::WithBulkSettings(project.Db, ctx, [&](dbtools::Conn& conn) {
    auto row = conn.QueryRow(ctx, util::Format("select count(1) from %s", legacy::kStateTable));
    if (!row) return row.error();
    count = (*row)[0].AsInt();
    return util::Error();
  });
  if (counted) return util::Fail(counted);
  return count;
}

}  // namespace

util::Result<std::int64_t> WriteTotalRowCount(const util::Context& ctx, legacy::ProjectFile& project) {
  auto count = CountStateRows(ctx, project);
  if (!count) return count;
  if (util::Error err = settings::UpdateSettingOnProject(ctx, project, kTotalRowCountKey, std::to_string(*count))) {
    return util::Fail(err);
  }
  return count;
}

util::Result<std::int64_t> StoreTotalRowCount(const util::Context& ctx, legacy::ProjectFile& project) {
  auto count = WriteTotalRowCount(ctx, project);
  if (count) cache::StoreInCache<std::int64_t>(settings::TotalRowCountCacheKey(), *count);
  return count;
}

util::Result<std::int64_t> getTotalRowCountInternal(App& app, bool force) {
  const util::Context ctx = app.Ctx().ctx;
  auto loaded = app.RequireProject("getTotalRowCount");
  if (!loaded) return util::Fail(loaded.error());
  const OpenProject open = std::move(*loaded);
  if (!force) {
    if (auto cached = cache::GetFromCache<std::int64_t>(settings::TotalRowCountCacheKey())) return *cached;
    auto raw = open.Project->GetAllSettingsTx(open.projectCtx);
    if (!raw) {
      LogErrorf(ctx, "error getting raw settings in getTotalRowCount: %v", raw.error());
      return util::Fail(raw.error());
    }
    if (auto it = raw->find(std::string(kTotalRowCountKey)); it != raw->end()) {
      auto stored = util::ParseInt(it->second);
      if (stored && *stored != -1) {
        cache::StoreInCache<std::int64_t>(settings::TotalRowCountCacheKey(), *stored);
        return *stored;
      }
    }
  }
  if (force) {
    // Kept by a change that follows the state table, whose own writes mark the project:
    // storing the count again is no change.
    const dbtools::UncountedWrites uncounted;
    return StoreTotalRowCount(open.projectCtx, *open.Project);
  }
  // A read never writes: the count is kept by the change that makes it (an evaluation) and
  // counted afresh by each read until then, kept in the data cache only.
  auto count = CountStateRows(open.projectCtx, *open.Project);
  if (!count) return count;
  cache::StoreInCache<std::int64_t>(settings::TotalRowCountCacheKey(), *count);
  return count;
}

}  // namespace app
