#include "app/core/read_pass.hpp"

#include "app/core/log.hpp"
#include "legacy/project_file.hpp"

namespace app {

struct ReadPass::Snapshot {
  cache::ReadSnapshot::Mark mark = cache::ReadSnapshot::Now();
  cache::ReadSnapshot caches{mark};  // made before the transaction's snapshot starts
  OpenProject open;
  std::optional<dbtools::Tx> tx;
  std::optional<dbtools::ThreadPin> pin;
};

ReadPass::ReadPass(App& app) : nested_(app.Changes().HeldByThisThread()), pass_(app.Changes().EnterRead()) {
  if (nested_) return;
  OpenProject open = app.Current();
  // A thread in a transaction of its own reads in it.
  if (!open.Project || open.Project->Db.Pinned()) return;
  snapshot_ = std::make_unique<Snapshot>();
  snapshot_->open = std::move(open);
  auto tx = snapshot_->open.Project->Db.BeginSnapshot(snapshot_->open.projectCtx);
  if (!tx) {
    // The read goes on statement by statement, as it would without the transaction.
    LogWarnf(app.Ctx().ctx, "error beginning the read transaction: %v", tx.error());
    snapshot_.reset();
    return;
  }
  // Begun while a commit was under way, it may see a commit the caches have not heard of.
  if (!tx->SnapshotMark()) snapshot_->caches.Bypass();
  snapshot_->tx.emplace(std::move(*tx));
  snapshot_->pin.emplace(snapshot_->open.Project->Db.PinThread(*snapshot_->tx));
}

util::Result<KeptRead> ReadPass::Keep() {
  if (!snapshot_ || !snapshot_->tx) return util::Fail(util::Error("the read has no snapshot of its own to keep"));
  snapshot_->pin.reset();
  KeptRead kept{std::move(snapshot_->open), std::move(snapshot_->tx), snapshot_->mark};
  snapshot_.reset();
  return kept;
}

ReadPass::~ReadPass() {
  if (!snapshot_) return;
  snapshot_->pin.reset();
  if (snapshot_->tx) (void)snapshot_->tx->Rollback();
  snapshot_.reset();
}

namespace detail {

BesideSnapshot SnapshotBeside(App& app) {
  BesideSnapshot out;
  KeptRead& read = out.read;
  read.open = app.Current();
  if (!read.open.Project) return out;
  dbtools::Pool& db = read.open.Project->Db;
  if (!db.Pinned()) return out;
  out.way = BesideSnapshot::Way::Here;
  auto own = db.Acquire(read.open.projectCtx);
  if (!own) return out;
  const std::optional<std::int64_t> mark = own->SnapshotMark();
  own->Release();
  if (!mark) return out;
  // Taken before the other snapshot begins: a commit after it keeps that thread's stores out.
  read.caches = cache::ReadSnapshot::Now();
  auto other = db.TryAcquire();
  if (!other) return out;
  auto tx = db.BeginSnapshot(read.open.projectCtx, std::move(*other));
  if (!tx || tx->SnapshotMark() != mark) return out;
  read.tx.emplace(std::move(*tx));
  out.way = BesideSnapshot::Way::Beside;
  return out;
}

}  // namespace detail

KeptReader::KeptReader(App& app, KeptRead& read) : read_(read), caches_(read.caches) {
  // Begun while a commit was under way, it may see a commit the caches have not heard of.
  if (!read.tx->SnapshotMark()) caches_.Bypass();
  pin_.emplace(read.open.Project->Db.PinThread(*read.tx));
  project_.emplace(app, read.open);
}

KeptReader::~KeptReader() {
  project_.reset();
  pin_.reset();
  (void)read_.tx->Rollback();
}

}  // namespace app
