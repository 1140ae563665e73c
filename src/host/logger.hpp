#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "host/window_host.hpp"

namespace host {

// The host's levelled logger: drops lines below its level and writes the
// others whole, each with its level tag ("ERR | text"), to standard error
// unless another sink is set.
class Logger {
 public:
  using Sink = std::function<void(LogLevel level, std::string_view line)>;

  explicit Logger(LogLevel level = LogLevel::Info);

  void Log(LogLevel level, std::string_view text);
  void SetLevel(LogLevel level) { level_.store(level); }
  LogLevel Level() const { return level_.load(); }
  // Replaces the sink (tests record lines); the sink gets the tagged line.
  void SetSink(Sink sink);

 private:
  std::atomic<LogLevel> level_;
  std::mutex mu_;
  Sink sink_;
};

}  // namespace host
