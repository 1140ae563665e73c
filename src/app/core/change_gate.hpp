#pragma once

// The gate between the operations on the open project. Three kinds pass it:
//
//   auto read = app.Changes().EnterRead();      // reads: run beside everything but a switch
//   auto change = app.Changes().EnterChange();  // writes and saves: one at a time, in order
//   auto alone = app.Changes().EnterSwitch();   // opening, creating or closing a project
//
// Changes (every operation that writes the project, and a save, which packs it) run one
// at a time, in the order they arrive, each for its whole run with all its transactions:
// no change writes between two transactions of another, and a save packs whole changes
// only. Reads run beside a change; a save only reads the project, so reads run beside it
// too. A switch replaces the project under everyone: it waits for the running reads and
// changes, and everything that comes after it waits for it.
//
// A thread passes again whatever it holds already: a read or a change inside a change or
// a switch, a read inside a read. A thread that holds a read and asks for a change waits
// for the running change only, never for a waiting switch (which waits for its read).
// A thread that holds a change or a read and asks for a switch waits for the others only;
// two threads doing that at once would wait for each other for ever, so no operation
// opens or closes a project inside a read or a change of another thread's kind.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace app {

class ChangeGate {
 public:
  enum class Kind { Read, Change, Switch };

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
    Pass(ChangeGate* gate, Kind kind) : gate_(gate), kind_(kind) {}
    ChangeGate* gate_;
    Kind kind_;
  };

  ChangeGate() = default;
  ChangeGate(const ChangeGate&) = delete;
  ChangeGate& operator=(const ChangeGate&) = delete;

  // Waits while a switch runs or waits, unless this thread holds a pass already.
  Pass EnterRead();
  // Waits for its turn: the changes that arrived before it, and a switch.
  Pass EnterChange();
  // Waits until no read or change of another thread runs.
  Pass EnterSwitch();

  // Changes and switches waiting for their turn.
  int Waiting() const;
  // Whether the calling thread holds a pass of any kind.
  bool HeldByThisThread() const;

 private:
  void Leave(Kind kind);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  int reads_ = 0;    // read passes held, by every thread
  int changes_ = 0;  // change passes held by change_owner_
  std::thread::id change_owner_;
  std::uint64_t next_ticket_ = 0;  // changes take tickets and enter in their order
  std::uint64_t serving_ = 0;
  int switches_ = 0;  // switch passes held by switch_owner_
  std::thread::id switch_owner_;
  int switches_waiting_ = 0;
  int changes_waiting_ = 0;
};

}  // namespace app
