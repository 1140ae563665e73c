#pragma once

// A window host for benchmarks: shows nothing, prints the application's errors and answers
// every save dialog with one fixed path (empty: cancelled).

#include <cstdio>
#include <string>

#include "host/window_host.hpp"

namespace bench {

class QuietHost : public host::WindowHost {
 public:
  explicit QuietHost(std::string save_answer = {}) : save_answer_(std::move(save_answer)) {}
  void Emit(std::string_view, host::EventData) override {}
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
};

}  // namespace bench
