#pragma once

// A read operation's pass at the gate, reading the open project in one transaction: every
// statement of the thread sees the project as one snapshot, so no read meets a change
// half made. A thread that already holds a pass (a read, a change or a switch) or a pinned
// transaction adds nothing: it reads as its outer pass does.
//
//   const ReadPass read(app);  // for the whole read
//
// Work a read hands to another thread reads the same snapshot through ReadBeside:
//
//   auto totals = ReadBeside(app, [&] { return CountAndTotals(...); });  // a std::future

#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/project_pin.hpp"
#include "dbtools/pool.hpp"

namespace app {

class ReadPass {
 public:
  explicit ReadPass(App& app);
  ~ReadPass();
  ReadPass(const ReadPass&) = delete;
  ReadPass& operator=(const ReadPass&) = delete;

 private:
  struct Snapshot;
  bool nested_;  // the thread held a pass already
  ChangeGate::Pass pass_;
  std::unique_ptr<Snapshot> snapshot_;  // ended before the pass
};

namespace detail {

// How work handed to another thread reads what the calling thread reads.
struct BesideSnapshot {
  enum class Way { Alone, Here, Beside } way = Way::Alone;
  OpenProject open;
  std::optional<dbtools::Tx> tx;  // Beside: the other thread's transaction, at the caller's snapshot
  cache::ReadSnapshot::Mark caches;
};

// Alone: the calling thread reads no snapshot of its own (the work reads as it is). Here: it
// does, but another connection cannot read the same one now (a commit came since it began,
// the thread has changes of its own, or no connection is free). Beside: tx reads it.
BesideSnapshot SnapshotBeside(App& app);

// Reads beside's snapshot on the calling thread while it lives.
class BesideReader {
 public:
  BesideReader(App& app, BesideSnapshot& beside);
  ~BesideReader();
  BesideReader(const BesideReader&) = delete;
  BesideReader& operator=(const BesideReader&) = delete;

 private:
  BesideSnapshot& beside_;
  cache::ReadSnapshot caches_;
  std::optional<dbtools::ThreadPin> pin_;
  std::optional<ProjectPin> project_;
};

}  // namespace detail

// Runs fn on another thread that reads what the calling thread reads; where that cannot be
// had, fn runs on the calling thread when its result is asked for.
template <typename F>
std::future<std::invoke_result_t<F&>> ReadBeside(App& app, F fn) {
  detail::BesideSnapshot beside = detail::SnapshotBeside(app);
  switch (beside.way) {
    case detail::BesideSnapshot::Way::Alone:
      return std::async(std::launch::async, std::move(fn));
    case detail::BesideSnapshot::Way::Here:
      return std::async(std::launch::deferred, std::move(fn));
    case detail::BesideSnapshot::Way::Beside:
      break;
  }
  return std::async(std::launch::async, [&app, beside = std::move(beside), fn = std::move(fn)]() mutable {
    const detail::BesideReader reading(app, beside);
    return fn();
  });
}

}  // namespace app
