// The simulation's shared state: its context and the active sliced table.

#include "app/core/app.hpp"
#include "app/core/settings_access.hpp"
#include "legacy/sanitize.hpp"
#include "util/format.hpp"

namespace app {

void App::CancelGetSimulationData() {
  util::Context::CancelFunc cancel;
  {
    std::unique_lock lock(sim_all_mu_);
    cancel = std::move(sim_all_cancel_);
    sim_all_ctx_.reset();
    sim_all_cancel_ = nullptr;
  }
  if (cancel) cancel();
  (void)SimulationContext();
}

util::Context App::SimulationContext() {
  const OpenProject open = Current();
  std::unique_lock lock(sim_all_mu_);
  // A project that was replaced or closed has its context cancelled: an operation still
  // on it gets that context, and the shared one is left for the open project.
  if (open.projectCtx.Done()) return open.projectCtx;
  // Made under the lock: two requests that find no context share the one made first.
  if (!sim_all_ctx_) {
    auto [ctx, cancel] = util::WithCancel(open.projectCtx);
    sim_all_ctx_ = ctx;
    sim_all_cancel_ = cancel;
  }
  return *sim_all_ctx_;
}

void App::invalidateSimSlicedTable() {
  std::unique_lock lock(sim_active_mu_);
  const OpenProject open = Current();
  if (!open.Project || sim_active_table_name_.empty()) return;
  // The table name is one the simulation made; it is back-quoted and sanitised all the same.
  // A scratch table going is no change of the project.
  const dbtools::UncountedWrites uncounted;
  (void)open.Project->Db.Exec(
      open.projectCtx, util::Format("DROP TABLE IF EXISTS `%s`", legacy::SanitizeColumn(sim_active_table_name_)));
  sim_active_table_name_.clear();
  sim_active_slicer_hash_.clear();
}

void App::SetSimActiveTable(std::string name, std::string slicer_hash) {
  std::unique_lock lock(sim_active_mu_);
  sim_active_table_name_ = std::move(name);
  sim_active_slicer_hash_ = std::move(slicer_hash);
}

void App::WithSimActiveTable(const std::function<void(std::string&, std::string&)>& fn) {
  std::unique_lock lock(sim_active_mu_);
  fn(sim_active_table_name_, sim_active_slicer_hash_);
}

void App::sweepSimScratchTables(const OpenProject& open) {
  if (!open.Project) return;
  std::vector<std::string> names;
  {
    auto rows = open.Project->Db.Query(
        open.projectCtx,
        "SELECT name FROM sqlite_master WHERE type = 'table' AND (name LIKE 'sim\\_sliced\\_%' ESCAPE '\\' OR "
        "name LIKE 'sim\\_grid\\_%' ESCAPE '\\')");
    if (!rows) return;
    while (rows->Next()) names.push_back(rows->Get(0).AsText());
  }
  const dbtools::UncountedWrites uncounted;
  for (const auto& name : names) {
    (void)open.Project->Db.Exec(open.projectCtx,
                                util::Format("DROP TABLE IF EXISTS `%s`", legacy::SanitizeColumn(name)));
  }
}

std::pair<std::string, std::string> App::SimActiveTable() const {
  std::shared_lock lock(sim_active_mu_);
  return {sim_active_table_name_, sim_active_slicer_hash_};
}

}  // namespace app
