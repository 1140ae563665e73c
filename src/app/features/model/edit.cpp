/*
 * Holds the state of one model edit's transaction. Begin diverts the edit's events and
 * after-commit steps into a holder and, when a project is open, starts an immediate transaction on
 * its database and pins it to the thread. End finishes that transaction and replays what was held,
 * but only after a successful commit. The destructor covers an edit that ends without End being
 * called.
 */
#include "app/features/model/edit.hpp"

#include <optional>
#include <utility>

#include "app/core/project_pin.hpp"
#include "dbtools/pool.hpp"
#include "legacy/project_file.hpp"

namespace app {

std::recursive_mutex& ModelEditMutex() {
  static std::recursive_mutex mu;
  return mu;
}

std::recursive_mutex& RecalculationMutex() {
  static std::recursive_mutex mu;
  return mu;
}

namespace detail {

struct EditTransaction::State {
  App& app;
  ProjectPin pinned;  // every helper of the edit works on the project it began on
  OpenProject open;
  std::optional<dbtools::Tx> tx;
  std::optional<dbtools::ThreadPin> pin;
  HeldUntilCommit held;  // the edit's events and steps, released once it is committed
  HeldUntilCommit* outer = nullptr;
  bool holding = false;

  explicit State(App& a);
};

EditTransaction::EditTransaction(App& app) : state_(std::make_unique<State>(app)) {}

EditTransaction::State::State(App& a) : app(a), pinned(a), open(a.Current()) {}

EditTransaction::~EditTransaction() {
  // The edit never reached End, so the outer holder is put back and what was held is dropped along
  // with the state.
  if (state_->holding) HoldUntilCommit(state_->outer);
  state_->pin.reset();
  state_->tx.reset();  // rolls back when not ended
}

util::Error EditTransaction::Begin() {
  state_->outer = HoldUntilCommit(&state_->held);
  state_->holding = true;
  // Without an open project only the holding is begun, so End has no transaction to finish.
  if (!state_->open.Project) return {};
  auto tx = state_->open.Project->Db.BeginImmediate(state_->open.projectCtx);
  if (!tx) return tx.error();
  state_->tx.emplace(std::move(*tx));
  state_->pin.emplace(state_->open.Project->Db.PinThread(*state_->tx));
  return {};
}

util::Error EditTransaction::End(bool failed) {
  // The thread pin is released before the transaction is committed or rolled back.
  state_->pin.reset();
  util::Error err;
  if (state_->tx) {
    err = failed ? state_->tx->Rollback() : state_->tx->Commit();
    state_->tx.reset();
    // Only a commit's error is reported; the rollback's own error is discarded.
    if (failed) err = {};
  }
  HoldUntilCommit(state_->outer);
  state_->holding = false;
  HeldUntilCommit held = std::exchange(state_->held, {});
  if (!failed && !err) {
    for (auto& [name, data] : held.events) state_->app.EmitEvent(name, std::move(data));
    for (auto& step : held.steps) state_->app.AfterCommit(std::move(step));
  }
  return err;
}

}  // namespace detail

}  // namespace app
