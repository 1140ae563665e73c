#pragma once

// A window host for benchmarks: shows nothing, prints the application's errors and answers
// every save dialog with one fixed path (empty: cancelled).

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "host/window_host.hpp"

namespace bench {

class QuietHost : public host::WindowHost {
 public:
  explicit QuietHost(std::string save_answer = {}) : save_answer_(std::move(save_answer)) {}
  // Set before the calls that open a save dialog.
  void AnswerSaves(std::string path) { save_answer_ = std::move(path); }
  // on_emit is called on the emitting thread with every event from now on.
  void OnEmit(std::function<void(std::string_view name, const host::EventData& data)> on_emit) {
    const std::lock_guard lock(emit_mu_);
    on_emit_ = std::move(on_emit);
  }

  void Emit(std::string_view name, host::EventData data) override {
    const std::lock_guard lock(emit_mu_);
    if (on_emit_) on_emit_(name, data);
  }
  host::CancelFunc On(std::string, host::Listener) override {
    return [] {};
  }
  void Log(host::LogLevel level, std::string_view line) override {
    if (level >= host::LogLevel::Error) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
  void SetLogLevel(host::LogLevel) override {}
  host::LogLevel GetLogLevel() const override { return host::LogLevel::Error; }
  util::Error SetMenu(const host::Menu&) override { return {}; }
  util::Result<std::string> OpenFileDialog(const host::DialogOptions&) override { return std::string(); }
  util::Result<std::string> SaveFileDialog(const host::DialogOptions&) override { return save_answer_; }
  void SetTitle(std::string_view) override {}
  void Quit() override {}

 private:
  std::string save_answer_;
  std::mutex emit_mu_;
  std::function<void(std::string_view, const host::EventData&)> on_emit_;
};

}  // namespace bench
