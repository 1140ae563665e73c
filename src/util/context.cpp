/*
 * Copies of a Context share one State. Each derived State keeps its parent alive and registers
 * itself by weak pointer in the parent's children, so cancelling a state walks down the tree
 * without keeping finished children alive. Cancel records the first cause under the state's mutex,
 * wakes waiters, then cancels every live child with the same cause. Deadlines are not timed: Err
 * notices an expired deadline when it is called and cancels then, and WaitFor waits no longer than
 * the deadline.
 */
#include "util/context.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace util {

struct Context::State {
  std::shared_ptr<State> parent;
  // Children of a non-cancellable state are not registered on it.
  bool cancellable = true;  // false only for the root
  std::optional<Clock::time_point> deadline;
  std::string key;
  std::any value;

  // done lets readers test completion without locking; err itself is read and written under mu.
  std::atomic<bool> done{false};
  mutable std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::vector<std::weak_ptr<State>> children;
};

namespace {

using State = Context::State;

void Cancel(const std::shared_ptr<State>& s, const Error& cause) {
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard lock(s->mu);
    // The first cause wins; later cancels do nothing.
    if (s->done.load(std::memory_order_relaxed)) return;
    s->err = cause;
    s->done.store(true, std::memory_order_release);
    // Children are taken out under the lock and cancelled after it is released, so a parent's
    // mutex is never held while a child's is locked.
    children.swap(s->children);
  }
  s->cv.notify_all();
  for (auto& w : children) {
    if (auto child = w.lock()) Cancel(child, cause);
  }
}

std::shared_ptr<State> NewChild(const std::shared_ptr<State>& parent) {
  auto child = std::make_shared<State>();
  child->parent = parent;
  // The child starts with the parent's deadline; WithDeadline can only make it earlier.
  child->deadline = parent->deadline;
  if (!parent->cancellable) return child;
  Error parent_err;
  {
    std::lock_guard lock(parent->mu);
    // A parent that is already done is not joined. The child is cancelled with the parent's cause
    // once the lock is released.
    if (parent->done.load(std::memory_order_relaxed)) {
      parent_err = parent->err;
    } else {
      auto& list = parent->children;
      // Expired entries are pruned on each registration, so the list does not grow with dead
      // children.
      std::erase_if(list, [](const std::weak_ptr<State>& w) { return w.expired(); });
      list.push_back(child);
    }
  }
  if (parent_err) Cancel(child, parent_err);
  return child;
}

Context::CancelFunc CancelFor(const std::shared_ptr<State>& s) {
  std::weak_ptr<State> weak = s;
  // The weak capture keeps the cancel function from holding the state alive; calling it after
  // every context is gone does nothing.
  return [weak] {
    if (auto st = weak.lock()) Cancel(st, Canceled());
  };
}

}  // namespace

const Error& Canceled() {
  static const Error e("context canceled");
  return e;
}

const Error& DeadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

Context Context::Background() {
  // One root is shared by the whole process and built once by the static initializer.
  static const std::shared_ptr<State> root = [] {
    auto s = std::make_shared<State>();
    s->cancellable = false;
    return s;
  }();
  return Context(root);
}

Error Context::Err() const {
  if (!state_) return Error();
  // The acquire load pairs with the release store in Cancel.
  if (state_->done.load(std::memory_order_acquire)) {
    std::lock_guard lock(state_->mu);
    return state_->err;
  }
  // The first Err call after the deadline cancels this context and its children with
  // DeadlineExceeded. If another cancel got there first, its cause is returned instead.
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    Cancel(state_, DeadlineExceeded());
    std::lock_guard lock(state_->mu);
    return state_->err;
  }
  return Error();
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_ ? state_->deadline : std::nullopt; }

bool Context::WaitFor(Clock::duration timeout) const {
  if (!state_ || !state_->cancellable) {
    // Never done: the whole timeout passes.
    std::this_thread::sleep_for(timeout);
    return false;
  }
  auto until = Clock::now() + timeout;
  // The wait is capped at the deadline, so the Done call below, through Err, turns an expired
  // deadline into cancellation and returns true.
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  {
    std::unique_lock lock(state_->mu);
    // The predicate covers spurious wake-ups and a cancel that happened before the wait began.
    state_->cv.wait_until(lock, until, [&] { return state_->done.load(std::memory_order_relaxed); });
  }
  return Done();
}

const std::any* Context::Value(const std::string& key) const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    // Walks up through the parents; contexts made by WithCancel or WithDeadline hold no value and
    // are skipped.
    if (s->value.has_value() && s->key == key) return &s->value;
  }
  return nullptr;
}

std::pair<Context, Context::CancelFunc> WithCancel(const Context& parent) {
  // A parent without state hangs the child off the root.
  auto child = NewChild(parent.state_ ? parent.state_ : Context::Background().state_);
  return {Context(child), CancelFor(child)};
}

std::pair<Context, Context::CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  auto child = NewChild(parent.state_ ? parent.state_ : Context::Background().state_);
  // The earlier of the inherited deadline and the new one is kept.
  if (!child->deadline || deadline < *child->deadline) child->deadline = deadline;
  return {Context(child), CancelFor(child)};
}

std::pair<Context, Context::CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

// No cancel function is returned, but the child is still cancelled with its parent.
Context WithValue(const Context& parent, std::string key, std::any value) {
  auto child = NewChild(parent.state_ ? parent.state_ : Context::Background().state_);
  child->key = std::move(key);
  child->value = std::move(value);
  return Context(child);
}

}  // namespace util
