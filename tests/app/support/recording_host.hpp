/*
 * Records every call the application makes to its window host under one mutex, and the test side
 * reads copies of those records. Emit records an event, then calls the OnEmit hook outside the
 * lock, so the hook may call back into the host. File dialogs first run the WhileDialogOpen hook,
 * then answer from a queue filled by AnswerDialog, first in first out. Listener registration and
 * Quit do nothing.
 */
#pragma once

// A window host that records what the application asks of it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/window_host.hpp"
#include "support/wait.hpp"

namespace apptest {

struct RecordedEvent {
  std::string name;
  host::EventData data;
};

class RecordingHost : public host::WindowHost {
 public:
  // The hook is copied under the lock and called after it is released. std::mutex is not
  // recursive, so a hook that reads events would deadlock if called while holding mu_.
  void Emit(std::string_view name, host::EventData data) override {
    std::function<void(const RecordedEvent&)> hook;
    RecordedEvent event{std::string(name), std::move(data)};
    {
      std::lock_guard lock(mu_);
      events_.push_back(event);
      hook = on_emit_;
      cv_.notify_all();
    }
    if (hook) hook(event);
  }
  // Returns a cancel function that does nothing; registered listeners are never called.
  host::CancelFunc On(std::string, host::Listener) override {
    return [] {};
  }

  void Log(host::LogLevel level, std::string_view line) override {
    std::lock_guard lock(mu_);
    // Lines whose level is numerically below level_ are dropped.
    if (static_cast<int>(level) < static_cast<int>(level_)) return;
    logs_.push_back({level, std::string(line)});
  }
  void SetLogLevel(host::LogLevel level) override {
    std::lock_guard lock(mu_);
    level_ = level;
  }
  host::LogLevel GetLogLevel() const override {
    std::lock_guard lock(mu_);
    return level_;
  }

  util::Error SetMenu(const host::Menu& menu) override {
    std::lock_guard lock(mu_);
    menus_.push_back(menu);
    cv_.notify_all();
    return {};
  }

  // The hook is copied under the lock and run unlocked, so it can call AnswerDialog or other host
  // methods. Once the queue is empty, each dialog answers with an empty string as a success.
  util::Result<std::string> OpenFileDialog(const host::DialogOptions& options) override {
    std::function<void()> while_open;
    {
      std::lock_guard lock(mu_);
      while_open = while_dialog_open_;
    }
    // A person takes their time: the hook runs while the dialog is open.
    if (while_open) while_open();
    std::lock_guard lock(mu_);
    open_dialogs_.push_back(options);
    if (dialog_answers_.empty()) return std::string();
    auto answer = dialog_answers_.front();
    dialog_answers_.pop_front();
    return answer;
  }
  // Shares the answer queue, the hook and the options record with OpenFileDialog.
  util::Result<std::string> SaveFileDialog(const host::DialogOptions& options) override {
    return OpenFileDialog(options);
  }

  void SetTitle(std::string_view title) override {
    std::lock_guard lock(mu_);
    titles_.emplace_back(title);
    cv_.notify_all();
  }
  void Quit() override {}

  // ---- test side ----
  // Called on the emitting thread for every event, after it was recorded.
  void OnEmit(std::function<void(const RecordedEvent&)> hook) {
    std::lock_guard lock(mu_);
    on_emit_ = std::move(hook);
  }
  // Called on the asking thread each time a file dialog opens, before it is answered.
  void WhileDialogOpen(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    while_dialog_open_ = std::move(hook);
  }
  // An error result is queued too and returned as the dialog's answer.
  void AnswerDialog(util::Result<std::string> answer) {
    std::lock_guard lock(mu_);
    dialog_answers_.push_back(std::move(answer));
  }
  // Getters return copies, so callers iterate without holding mu_.
  std::vector<host::DialogOptions> OpenDialogs() const {
    std::lock_guard lock(mu_);
    return open_dialogs_;
  }
  std::vector<RecordedEvent> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> EventNames() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.name);
    return names;
  }
  // Event names without the ones that arrive from background work at any moment.
  std::vector<std::string> ForegroundEventNames() const {
    // Takes no lock itself; EventNames locks, and locking here as well would deadlock.
    std::vector<std::string> names;
    for (auto& n : EventNames())
      if (n != "lumex_access_checked") names.push_back(n);
    return names;
  }
  // Returns the earliest matching event.
  std::optional<RecordedEvent> Find(std::string_view name) const {
    std::lock_guard lock(mu_);
    for (const auto& e : events_)
      if (e.name == name) return e;
    return std::nullopt;
  }
  void ClearEvents() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  std::vector<std::string> Titles() const {
    std::lock_guard lock(mu_);
    return titles_;
  }
  std::vector<host::Menu> Menus() const {
    std::lock_guard lock(mu_);
    return menus_;
  }
  std::string LogText() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& [level, line] : logs_) out += line + "\n";
    return out;
  }

  // Waits until pred holds; false once the bound (a hang's) has passed.
  bool WaitUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds bound = testsupport::kHangBound) const {
    // Polls pred through testsupport::WaitUntil, with kHangBound as the default bound.
    return testsupport::WaitUntil(pred, bound);
  }

 private:
  // mutable so the const getters can lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  host::LogLevel level_ = host::LogLevel::Trace;
  std::vector<RecordedEvent> events_;
  std::vector<std::pair<host::LogLevel, std::string>> logs_;
  std::vector<host::Menu> menus_;
  std::vector<std::string> titles_;
  std::deque<util::Result<std::string>> dialog_answers_;
  std::vector<host::DialogOptions> open_dialogs_;
  std::function<void()> while_dialog_open_;
  std::function<void(const RecordedEvent&)> on_emit_;
};

// The item of a menu bar at a label path ("File", "Save"); nullptr when absent.
inline const host::MenuItem* MenuItemAt(const host::Menu& bar, std::initializer_list<std::string_view> labels) {
  const host::Menu* menu = &bar;
  const host::MenuItem* found = nullptr;
  for (auto label : labels) {
    if (!menu) return nullptr;
    found = nullptr;
    for (const auto& item : menu->items)
      if (item.label == label) found = &item;
    if (!found) return nullptr;
    menu = found->submenu.get();
  }
  return found;
}

}  // namespace apptest
