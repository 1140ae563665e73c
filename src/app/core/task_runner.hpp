#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace app {

// Background work of the application: every task runs on its own thread, and
// Join waits for all of them (tasks posted while joining included). Nothing is
// detached. Tasks that wait use SleepFor, which Stop cuts short.
class TaskRunner {
 public:
  TaskRunner() = default;
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts the task on a new thread; after Join has finished it runs on the caller's thread.
  void Post(std::function<void()> task);

  // Sleeps for d; false when Stop was called (before or during the sleep).
  bool SleepFor(std::chrono::milliseconds d);
  bool Stopping() const;

  // Wakes the sleepers; later sleeps return at once.
  void Stop();
  // Stop, then wait until every task has finished.
  void Join();

  // Tasks started and not yet finished.
  std::size_t Running() const;

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  void ReapLocked(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::list<Task> tasks_;
  bool stopping_ = false;
  bool joined_ = false;
};

}  // namespace app
