#include "app/core/read_pass.hpp"

#include <optional>

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "dbtools/pool.hpp"
#include "legacy/project_file.hpp"

namespace app {

struct ReadPass::Snapshot {
  cache::ReadSnapshot caches;  // made before the transaction's snapshot starts
  OpenProject open;
  std::optional<dbtools::Tx> tx;
  std::optional<dbtools::ThreadPin> pin;
};

ReadPass::ReadPass(App& app) : nested_(app.Changes().HeldByThisThread()), pass_(app.Changes().EnterRead()) {
  if (nested_) return;
  OpenProject open = app.Current();
  if (!open.Project) return;
  snapshot_ = std::make_unique<Snapshot>();
  snapshot_->open = std::move(open);
  auto tx = snapshot_->open.Project->Db.BeginSnapshot(snapshot_->open.projectCtx);
  if (!tx) {
    // The read goes on statement by statement, as it would without the transaction.
    LogWarnf(app.Ctx().ctx, "error beginning the read transaction: %v", tx.error());
    snapshot_.reset();
    return;
  }
  snapshot_->tx.emplace(std::move(*tx));
  snapshot_->pin.emplace(snapshot_->open.Project->Db.PinThread(*snapshot_->tx));
}

ReadPass::~ReadPass() {
  if (!snapshot_) return;
  snapshot_->pin.reset();
  if (snapshot_->tx) (void)snapshot_->tx->Rollback();
  snapshot_.reset();
}

}  // namespace app
