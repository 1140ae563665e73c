/*
 * Guards the window close against unsaved changes. AllowClose either allows the close at once, or
 * refuses it, asks the page and starts one watchdog thread for that refusal. Each watchdog shares
 * a Watch with the close_response listener and with the destructor: its mutex, condition variable
 * and flags. The listener captures the Watch weakly, so an event that arrives after the Watch is
 * gone does nothing. Finished watchdogs are joined and dropped on the next refusal, and the
 * destructor aborts and joins the ones that remain.
 */
#include "host/close_guard.hpp"

namespace host {

CloseGuard::CloseGuard(WindowHost& host, std::function<bool()> has_unsaved_changes,
                       std::function<void()> clear_unsaved_changes, std::chrono::milliseconds timeout)
    : host_(host),
      has_unsaved_(std::move(has_unsaved_changes)),
      clear_unsaved_(std::move(clear_unsaved_changes)),
      timeout_(timeout) {}

// Takes the list out under mu_ and joins the threads after releasing it, so no join happens while
// mu_ is held; setting abort wakes every waiting watchdog and makes it skip the forced quit.
CloseGuard::~CloseGuard() {
  std::list<std::shared_ptr<Watch>> watches;
  {
    std::lock_guard lock(mu_);
    watches.swap(watches_);
  }
  for (auto& w : watches) {
    {
      std::lock_guard lock(w->mu);
      w->abort = true;
    }
    w->cv.notify_all();
  }
  for (auto& w : watches)
    if (w->thread.joinable()) w->thread.join();
}

// Needs mu_ held. Only watchdogs that have set done are joined, so a join waits at most for that
// thread's last unlock; the others stay in the list.
void CloseGuard::JoinFinishedLocked() {
  for (auto it = watches_.begin(); it != watches_.end();) {
    bool done;
    {
      std::lock_guard lock((*it)->mu);
      done = (*it)->done;
    }
    if (done) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
}

bool CloseGuard::AllowClose() {
  if (!has_unsaved_()) return true;

  auto watch = std::make_shared<Watch>();
  // Listening before asking: a page may answer before Emit returns. The listener only
  // records the token; the watchdog never makes it wait.
  CancelFunc cancel = host_.On("close_response", [weak = std::weak_ptr<Watch>(watch)](const EventData&) {
    if (auto w = weak.lock()) {
      {
        std::lock_guard lock(w->mu);
        w->token = true;
      }
      w->cv.notify_all();
    }
  });
  host_.Emit("show_close_app_confirmation");
  std::lock_guard lock(mu_);
  JoinFinishedLocked();
  // The thread owns a copy of cancel and removes the listener itself once it stops waiting,
  // whether it got the token, was aborted or timed out.
  watch->thread = std::thread([this, watch, cancel] {
    bool timed_out;
    {
      std::unique_lock lock(watch->mu);
      timed_out = !watch->cv.wait_for(lock, timeout_, [&] { return watch->token || watch->abort; });
    }
    cancel();
    bool aborted;
    {
      std::lock_guard lock(watch->mu);
      aborted = watch->abort;
    }
    // A token or an abort that comes before the timeout ends the wait with no action; only a
    // timeout without abort clears the flag, so the next close check passes, and quits.
    if (timed_out && !aborted) {
      host_.Log(LogLevel::Error, "No response from frontend. Forcing quit.");
      clear_unsaved_();
      host_.Quit();
    }
    std::lock_guard lock(watch->mu);
    watch->done = true;
  });
  watches_.push_back(watch);
  return false;
}

size_t CloseGuard::Waiting() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& w : watches_) {
    std::lock_guard wl(w->mu);
    if (!w->done) ++n;
  }
  return n;
}

}  // namespace host
