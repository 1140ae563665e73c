// The one write path for a project setting and the stored total row count.

#include "app/core/settings_access.hpp"

#include "app/features/cloud/cloud.hpp"
#include "app/features/simulation/transactions.hpp"

namespace app {

// Fails with RequireProject's error when no project is loaded. After a successful write, two keys
// have follow-ups: the connected bucket starts checkLumexAccessAsync, and the transaction settings
// key re-indexes the drilldown tables.
util::Error UpdateSetting(App& app, std::string_view key, settings::SettingValue value) {
  auto loaded = app.RequireProject("UpdateSetting");
  if (!loaded) return loaded.error();
  const OpenProject open = std::move(*loaded);
  if (util::Error err = settings::UpdateSettingOnProject(open.projectCtx, *open.Project, key, std::move(value))) {
    return err;
  }
  if (key == kConnectedBucketKey) checkLumexAccessAsync(app);
  if (key == settings::kE2ETransactionSettingsKey) IndexDrilldownTables(app);
  return {};
}

// Like UpdateSetting, this fails with RequireProject's error when no project is loaded and leaves
// the write itself to the settings helper.
util::Error setTotalRowCount(App& app, std::int64_t count) {
  auto loaded = app.RequireProject("setTotalRowCount");
  if (!loaded) return loaded.error();
  const OpenProject open = std::move(*loaded);
  return settings::SetTotalRowCount(open.projectCtx, count, *open.Project);
}

// Clears the stored count on the open project, failing the same way when none is loaded.
util::Error clearSavedTotalRowCount(App& app) {
  auto loaded = app.RequireProject("clearSavedTotalRowCount");
  if (!loaded) return loaded.error();
  const OpenProject open = std::move(*loaded);
  return settings::ClearTotalRowCount(open.projectCtx, *open.Project);
}

}  // namespace app
