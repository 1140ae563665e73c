/*
 * Implements the gate's three passes with one mutex and one condition variable over counters of
 * reads, changes and switches, owner threads for changes and switches, and a ticket pair that
 * admits changes in arrival order. A thread-local list counts each thread's read passes per gate,
 * which lets a thread enter again and lets a switch discount its own reads. Every Leave wakes all
 * waiters, and each rechecks its own condition.
 */
#include "app/core/change_gate.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace app {

namespace {

// The read passes this thread holds, per gate (changes and switches have one owner).
thread_local std::vector<std::pair<const ChangeGate*, int>> t_reads;

// The returned reference is valid only until t_reads next grows or shrinks, so callers use it at
// once.
int& ReadsOfThisThread(const ChangeGate* gate) {
  for (auto& [g, n] : t_reads) {
    if (g == gate) return n;
  }
  return t_reads.emplace_back(gate, 0).second;
}

int ReadsHeld(const ChangeGate* gate) {
  for (const auto& [g, n] : t_reads) {
    if (g == gate) return n;
  }
  return 0;
}

// Drops zero entries so the list holds only gates this thread still reads.
void ForgetIfNone(const ChangeGate* gate) {
  std::erase_if(t_reads, [gate](const auto& entry) { return entry.first == gate && entry.second == 0; });
}

}  // namespace

ChangeGate::Pass::Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), kind_(other.kind_) {}

ChangeGate::Pass::~Pass() {
  if (gate_ != nullptr) gate_->Leave(kind_);
}

ChangeGate::Pass ChangeGate::EnterRead() {
  std::unique_lock lock(mu_);
  const std::thread::id self = std::this_thread::get_id();
  // A thread holding any pass enters at once, since waiting for a switch that waits on its own
  // read would never end.
  const bool holds = ReadsHeld(this) > 0 || (changes_ > 0 && change_owner_ == self) ||
                     (switches_ > 0 && switch_owner_ == self);
  // Reads also wait for waiting switches, so a steady flow of reads cannot hold a switch off.
  if (!holds) cv_.wait(lock, [this] { return switches_ == 0 && switches_waiting_ == 0; });
  ++reads_;
  ++ReadsOfThisThread(this);
  return Pass(this, Kind::Read);
}

ChangeGate::Pass ChangeGate::EnterChange() {
  std::unique_lock lock(mu_);
  const std::thread::id self = std::this_thread::get_id();
  if ((changes_ > 0 && change_owner_ == self) || (switches_ > 0 && switch_owner_ == self)) {
    // Inside its own change, or inside its own switch, which keeps every other change out.
    ++changes_;
    change_owner_ = self;
    return Pass(this, Kind::Change);
  }
  ++changes_waiting_;
  if (ReadsHeld(this) > 0) {
    // A waiting switch waits for this thread's read: only the running change is waited for.
    cv_.wait(lock, [this] { return changes_ == 0 && switches_ == 0; });
  } else {
    // Changes enter first come, first served: with tickets 3 and 4 waiting, 4 cannot enter until 3
    // has entered and raised serving_ to 4.
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [this, ticket] {
      return serving_ == ticket && changes_ == 0 && switches_ == 0 && switches_waiting_ == 0;
    });
    ++serving_;
  }
  --changes_waiting_;
  changes_ = 1;
  change_owner_ = self;
  // The next ticket may now wait for this change to end.
  cv_.notify_all();
  return Pass(this, Kind::Change);
}

ChangeGate::Pass ChangeGate::EnterSwitch() {
  std::unique_lock lock(mu_);
  const std::thread::id self = std::this_thread::get_id();
  if (switches_ > 0 && switch_owner_ == self) {
    ++switches_;
    return Pass(this, Kind::Switch);
  }
  // The caller's own reads and changes are counted out: holding one read, the switch enters when
  // reads_ is 1.
  const int my_reads = ReadsHeld(this);
  const int my_changes = changes_ > 0 && change_owner_ == self ? changes_ : 0;
  ++switches_waiting_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return switches_ == 0 && reads_ == my_reads && changes_ == my_changes; });
  --switches_waiting_;
  switches_ = 1;
  switch_owner_ = self;
  return Pass(this, Kind::Switch);
}

int ChangeGate::Waiting() const {
  std::lock_guard lock(mu_);
  return changes_waiting_ + switches_waiting_;
}

bool ChangeGate::HeldByThisThread() const {
  std::lock_guard lock(mu_);
  const std::thread::id self = std::this_thread::get_id();
  return ReadsHeld(this) > 0 || (changes_ > 0 && change_owner_ == self) || (switches_ > 0 && switch_owner_ == self);
}

void ChangeGate::Leave(Kind kind) {
  {
    std::lock_guard lock(mu_);
    switch (kind) {
      case Kind::Read:
        --reads_;
        --ReadsOfThisThread(this);
        ForgetIfNone(this);
        break;
      case Kind::Change:
        // The owner is reset once the last nested pass goes, so no later thread is taken as the
        // holder.
        if (--changes_ == 0) change_owner_ = std::thread::id();
        break;
      case Kind::Switch:
        if (--switches_ == 0) switch_owner_ = std::thread::id();
        break;
    }
  }
  // Waking all is needed because reads, changes and switches wait on different conditions.
  cv_.notify_all();
}

}  // namespace app
