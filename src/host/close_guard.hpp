#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "host/window_host.hpp"

namespace host {

// The check that runs before the window closes. With unsaved changes it
// refuses the close, listens for close_response, asks the page with
// show_close_app_confirmation and starts a watchdog: when the page does not
// answer in time,
// it logs "No response from frontend. Forcing quit.", clears the flag and
// asks the host to quit again.
class CloseGuard {
 public:
  CloseGuard(WindowHost& host, std::function<bool()> has_unsaved_changes, std::function<void()> clear_unsaved_changes,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Ends the watchdogs without quitting and joins them.
  ~CloseGuard();
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;

  // True when the close may go ahead. Returns at once.
  bool AllowClose();
  // Watchdogs still waiting.
  size_t Waiting() const;

 private:
  struct Watch {
    std::mutex mu;
    std::condition_variable cv;
    bool token = false;
    bool abort = false;
    bool done = false;
    std::thread thread;
  };
  void JoinFinishedLocked();

  WindowHost& host_;
  std::function<bool()> has_unsaved_;
  std::function<void()> clear_unsaved_;
  std::chrono::milliseconds timeout_;
  mutable std::mutex mu_;
  std::list<std::shared_ptr<Watch>> watches_;
};

}  // namespace host
