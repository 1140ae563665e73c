#pragma once

// Model edits one at a time and all or nothing: an edit passes the project's change gate
// (before any lock of its own), runs under the one model-edit lock, on the project open
// when it began (pinned, project_pin.hpp), inside one transaction on that project's
// database that every helper it calls on this thread shares (model document, table
// definitions, node and state tables, settings); it commits when the edit succeeds and
// rolls back when it fails. What it emits, and the steps it leaves to App::AfterCommit,
// follow the commit, and are dropped with a rollback.
//
//   bind("RenameCalculatedColumn", ModelEdit<RenameCalculatedColumn>::Call);

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/project_pin.hpp"
#include "util/error.hpp"

namespace app {

// Held by every model edit; recursive, as edits call one another.
std::recursive_mutex& ModelEditMutex();
// Held by every evaluation of the model into the project's tables.
std::recursive_mutex& RecalculationMutex();

namespace detail {

inline bool Failed(const util::Error& err) { return static_cast<bool>(err); }
template <typename T>
bool Failed(const util::Result<T>& result) {
  return !result.has_value();
}
inline util::Error Failure(util::Error err) { return err; }
template <typename T>
util::Result<T> Failure(util::Error err) {
  return util::Fail(std::move(err));
}

// The project's transaction around one edit; without an open project nothing is begun.
class EditTransaction {
 public:
  explicit EditTransaction(App& app);
  ~EditTransaction();
  util::Error Begin();
  // Commits, or rolls back when failed; the commit's error when it fails.
  util::Error End(bool failed);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace detail

template <typename R>
R RunModelEdit(App& app, const std::function<R()>& edit) {
  const ChangeGate::Pass change = app.Changes().EnterChange();
  std::lock_guard lock(ModelEditMutex());
  detail::EditTransaction tx(app);
  if (util::Error err = tx.Begin()) {
    if constexpr (std::is_same_v<R, util::Error>) {
      return err;
    } else {
      return util::Fail(std::move(err));
    }
  }
  R result = edit();
  if (util::Error err = tx.End(detail::Failed(result))) {
    if constexpr (std::is_same_v<R, util::Error>) {
      return err;
    } else {
      return util::Fail(std::move(err));
    }
  }
  return result;
}

// An edit under the model-edit lock, without the transaction: for an edit whose own
// failure must not undo what it evaluated (the evaluation commits in one transaction of
// its own). It too stays on the project it began on.
template <auto F>
struct ModelLocked;

template <typename R, typename... A, R (*F)(App&, A...)>
struct ModelLocked<F> {
  static R Call(App& app, A... args) {
    const ChangeGate::Pass change = app.Changes().EnterChange();
    ProjectPin pin(app);
    std::lock_guard lock(ModelEditMutex());
    return F(app, std::forward<A>(args)...);
  }
};

template <auto F>
struct ModelEdit;

template <typename R, typename... A, R (*F)(App&, A...)>
struct ModelEdit<F> {
  static R Call(App& app, A... args) {
    return RunModelEdit<R>(app, [&]() -> R { return F(app, std::forward<A>(args)...); });
  }
};

}  // namespace app
