// The simulation's shared state: its context and the active sliced table.

#include "app/core/app.hpp"
#include "app/core/settings_access.hpp"
#include "legacy/sanitize.hpp"
#include "util/format.hpp"

namespace app {

void App::CancelGetSimulationData() {
  util::Context::CancelFunc cancel;
  {
    std::unique_lock lock(simAllMu);
    cancel = std::move(simAllCancel);
    simAllCtx.reset();
    simAllCancel = nullptr;
  }
  if (cancel) cancel();
  const OpenProject open = Current();
  std::unique_lock lock(simAllMu);
  if (!simAllCtx || !simAllCancel) {
    auto [ctx, c] = util::WithCancel(open.projectCtx);
    simAllCtx = ctx;
    simAllCancel = c;
  }
}

std::optional<util::Context> App::SimulationContext() const {
  std::shared_lock lock(simAllMu);
  return simAllCtx;
}

void App::invalidateSimSlicedTable() {
  std::unique_lock lock(simActiveMu);
  const OpenProject open = Current();
  if (!open.Project || simActiveTableName.empty()) return;
  // The table name is one the simulation made; it is back-quoted and sanitised all the same.
  (void)open.Project->Db.Exec(open.projectCtx,
                              util::Format("DROP TABLE IF EXISTS `%s`", legacy::SanitizeColumn(simActiveTableName)));
  simActiveTableName.clear();
  simActiveSlicerHash.clear();
}

void App::SetSimActiveTable(std::string name, std::string slicer_hash) {
  std::unique_lock lock(simActiveMu);
  simActiveTableName = std::move(name);
  simActiveSlicerHash = std::move(slicer_hash);
}

std::pair<std::string, std::string> App::SimActiveTable() const {
  std::shared_lock lock(simActiveMu);
  return {simActiveTableName, simActiveSlicerHash};
}

}  // namespace app
