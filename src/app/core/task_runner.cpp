/*
 * Runs each posted task on its own thread and keeps it in a list; each entry marks itself done
 * under mu_ when its task returns. Post and Join reap the finished entries. Join sets stopping_,
 * waits until the list is empty and then sets joined_, so later Posts run inline.
 */
#include "app/core/task_runner.hpp"

#include <vector>

namespace app {

TaskRunner::~TaskRunner() { Join(); }

// Finished threads are joined with mu_ released, so other tasks can still mark themselves done
// meanwhile.
void TaskRunner::ReapLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> finished;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      finished.push_back(std::move(it->thread));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  if (finished.empty()) return;
  lock.unlock();
  for (auto& t : finished) t.join();
  lock.lock();
}

void TaskRunner::Post(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (joined_) {
    lock.unlock();
    task();
    return;
  }
  ReapLocked(lock);
  tasks_.emplace_back();
  auto it = std::prev(tasks_.end());
  // The captured iterator stays valid because std::list never moves its elements. The entry is
  // erased only after done is set.
  it->thread = std::thread([this, it, task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
      // A background task never takes the program down.
    }
    // Destroys the callable and its captures before done is set, so Join cannot return while they
    // are still alive.
    task = nullptr;
    std::lock_guard done_lock(mu_);
    it->done = true;
    cv_.notify_all();
  });
}

bool TaskRunner::SleepFor(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

bool TaskRunner::Stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

void TaskRunner::Stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  cv_.notify_all();
}

void TaskRunner::Join() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  while (!tasks_.empty()) {
    cv_.wait(lock, [this] {
      for (const auto& t : tasks_)
        if (t.done) return true;
      return tasks_.empty();
    });
    ReapLocked(lock);
  }
  joined_ = true;
}

std::size_t TaskRunner::Running() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& t : tasks_)
    if (!t.done) ++n;
  return n;
}

}  // namespace app
