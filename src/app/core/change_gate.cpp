#include "app/core/change_gate.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace app {

namespace {

// The change passes this thread holds, per gate.
thread_local std::vector<std::pair<const ChangeGate*, int>> t_changes;

int& ChangesOfThisThread(const ChangeGate* gate) {
  for (auto& [g, n] : t_changes) {
    if (g == gate) return n;
  }
  return t_changes.emplace_back(gate, 0).second;
}

void ForgetIfNone(const ChangeGate* gate) {
  std::erase_if(t_changes, [gate](const auto& entry) { return entry.first == gate && entry.second == 0; });
}

}  // namespace

ChangeGate::Pass::Pass(Pass&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), exclusive_(other.exclusive_) {}

ChangeGate::Pass::~Pass() {
  if (gate_ != nullptr) gate_->Leave(exclusive_);
}

ChangeGate::Pass ChangeGate::EnterChange() {
  std::unique_lock lock(mu_);
  int& mine = ChangesOfThisThread(this);
  const bool owner = exclusive_ > 0 && owner_ == std::this_thread::get_id();
  if (!owner && mine == 0) {
    cv_.wait(lock, [this] { return exclusive_ == 0 && exclusive_waiting_ == 0; });
  }
  ++changes_;
  ++mine;
  return Pass(this, false);
}

ChangeGate::Pass ChangeGate::EnterExclusive() {
  std::unique_lock lock(mu_);
  const std::thread::id self = std::this_thread::get_id();
  if (exclusive_ > 0 && owner_ == self) {
    ++exclusive_;
    return Pass(this, true);
  }
  const int mine = ChangesOfThisThread(this);
  ForgetIfNone(this);
  ++exclusive_waiting_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return exclusive_ == 0 && changes_ == mine; });
  --exclusive_waiting_;
  exclusive_ = 1;
  owner_ = self;
  return Pass(this, true);
}

int ChangeGate::ExclusiveWaiting() const {
  std::lock_guard lock(mu_);
  return exclusive_waiting_;
}

void ChangeGate::Leave(bool exclusive) {
  {
    std::lock_guard lock(mu_);
    if (exclusive) {
      if (--exclusive_ == 0) owner_ = std::thread::id();
    } else {
      --changes_;
      --ChangesOfThisThread(this);
      ForgetIfNone(this);
    }
  }
  cv_.notify_all();
}

}  // namespace app
