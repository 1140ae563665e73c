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
//
// Work that goes on after the read has answered (an export's writing) takes the snapshot
// with it:
//
//   auto kept = read.Keep();
//   app.Tasks().Post([&app, kept = std::move(*kept)]() mutable { KeptReader reading(app, kept); ... });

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

// A snapshot of a project begun on one thread and read on another.
struct KeptRead {
  OpenProject open;
  std::optional<dbtools::Tx> tx;
  cache::ReadSnapshot::Mark caches;  // where the caches were when the snapshot began
};

class ReadPass {
 public:
  explicit ReadPass(App& app);
  ~ReadPass();
  ReadPass(const ReadPass&) = delete;
  ReadPass& operator=(const ReadPass&) = delete;

  // Hands the pass's snapshot to work that reads it after the pass ends, on another thread
  // (KeptReader); this thread reads statement by statement from here on. Fails when the
  // pass has no snapshot of its own.
  util::Result<KeptRead> Keep();

 private:
  struct Snapshot;
  bool nested_;  // the thread held a pass already
  ChangeGate::Pass pass_;
  std::unique_ptr<Snapshot> snapshot_;  // ended before the pass
};

// Reads a kept snapshot on the calling thread while it lives: the thread's requests on the
// project run in its transaction, and App::Current() answers its project, whatever is
// opened or closed meanwhile. The transaction is rolled back when the reader ends.
class KeptReader {
 public:
  KeptReader(App& app, KeptRead& read);
  ~KeptReader();
  KeptReader(const KeptReader&) = delete;
  KeptReader& operator=(const KeptReader&) = delete;

 private:
  KeptRead& read_;
  cache::ReadSnapshot caches_;
  std::optional<dbtools::ThreadPin> pin_;
  std::optional<ProjectPin> project_;
};

namespace detail {

// How work handed to another thread reads what the calling thread reads.
struct BesideSnapshot {
  enum class Way { Alone, Here, Beside } way = Way::Alone;
  KeptRead read;  // Beside: the other thread's transaction, at the caller's snapshot
};

// Alone: the calling thread reads no snapshot of its own (the work reads as it is). Here: it
// does, but another connection cannot read the same one now (a commit came since it began,
// the thread has changes of its own, or no connection is free). Beside: tx reads it.
BesideSnapshot SnapshotBeside(App& app);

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
    const KeptReader reading(app, beside.read);
    return fn();
  });
}

}  // namespace app
