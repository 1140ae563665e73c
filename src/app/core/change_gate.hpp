#pragma once

// The gate between the changes of the open project and the steps that pack or replace it.
// Every operation that may write the project passes the gate as a change for its whole run,
// all its transactions included; a save, a load, a new project and a close pass it
// exclusively, once every running change has finished, and changes that come later wait
// for them. So a save never packs between two transactions of one change.
//
//   auto change = app.Changes().EnterChange();   // writes of one change
//   auto alone = app.Changes().EnterExclusive();  // a save or a project switch
//
// A thread passes again whatever it already holds: a change inside a change, and a change
// inside an exclusive step, never wait. A thread that holds a change and asks for the
// exclusive pass waits for the other changes only; two threads doing that at once wait
// for each other for ever, so a step that packs or replaces the project never runs inside
// a change.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace app {

class ChangeGate {
 public:
  // Held while it lives; given back when destroyed, on the thread that took it.
  class Pass {
   public:
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    friend class ChangeGate;
    Pass(ChangeGate* gate, bool exclusive) : gate_(gate), exclusive_(exclusive) {}
    ChangeGate* gate_;
    bool exclusive_;
  };

  ChangeGate() = default;
  ChangeGate(const ChangeGate&) = delete;
  ChangeGate& operator=(const ChangeGate&) = delete;

  // Waits while an exclusive step runs or waits, unless this thread already holds a pass.
  Pass EnterChange();
  // Waits until no change of another thread runs and no other exclusive step holds the gate.
  Pass EnterExclusive();

  // Exclusive steps waiting for running changes.
  int ExclusiveWaiting() const;

 private:
  void Leave(bool exclusive);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  int changes_ = 0;    // change passes held, by every thread
  int exclusive_ = 0;  // exclusive passes held by owner_
  std::thread::id owner_;
  int exclusive_waiting_ = 0;
};

}  // namespace app
