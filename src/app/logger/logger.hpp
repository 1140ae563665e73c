#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/format.hpp"
#include "util/log_level.hpp"

namespace logger {

using Level = util::LogLevel;

std::string_view LevelName(Level level);  // "TRACE", "DEBUG", "INFO", "WARNING", "ERROR"

// The window host's levelled logger. Implementations drop lines below their own
// level and write each accepted line whole; Print may be called from any thread.
class HostLogger {
 public:
  virtual ~HostLogger() = default;
  virtual void Print(Level level, std::string_view line) = 0;
  virtual void SetLevel(Level level) = 0;
  virtual Level GetLevel() const = 0;
};

// Writes "<LEVEL> | <line>\n" to a stream (standard error by default).
class StreamLogger : public HostLogger {
 public:
  explicit StreamLogger(std::ostream* out = nullptr, Level level = Level::Info);
  void Print(Level level, std::string_view line) override;
  void SetLevel(Level level) override { level_.store(level); }
  Level GetLevel() const override { return level_.load(); }

 private:
  std::ostream* out_;
  std::atomic<Level> level_;
  std::mutex mu_;
};

// Keeps the accepted lines in memory; used where the lines are inspected.
class MemoryLogger : public HostLogger {
 public:
  struct Line {
    Level level;
    std::string text;
  };
  explicit MemoryLogger(Level level = Level::Info) : level_(level) {}
  void Print(Level level, std::string_view line) override;
  void SetLevel(Level level) override { level_.store(level); }
  Level GetLevel() const override { return level_.load(); }
  std::vector<Line> Lines() const;
  void Clear();

 private:
  std::atomic<Level> level_;
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

// Hands every line to a function, which does its own level filtering (the window
// host's logger, whose levels have the same numbers as Level).
class CallbackLogger : public HostLogger {
 public:
  using Fn = std::function<void(Level level, std::string_view line)>;
  explicit CallbackLogger(Fn fn) : fn_(std::move(fn)) {}
  void Print(Level level, std::string_view line) override {
    if (fn_) fn_(level, line);
  }
  void SetLevel(Level level) override { level_.store(level); }
  Level GetLevel() const override { return level_.load(); }

 private:
  Fn fn_;
  std::atomic<Level> level_{Level::Info};
};

// The application context carries the host's logger under this key.
inline constexpr std::string_view kHostLoggerKey = "logger.HostLogger";

util::Context WithHostLogger(const util::Context& parent, std::shared_ptr<HostLogger> host);
// The logger of the context; a shared standard-error logger when the context has none.
HostLogger& HostLoggerFrom(const util::Context& ctx);

inline constexpr std::string_view kRed = "\x1b[31m";
inline constexpr std::string_view kYellow = "\x1b[33m";
inline constexpr std::string_view kReset = "\x1b[0m";

// "YYYY-MM-DD hh:mm:ss" of the local time.
std::string FormatLocalTime(std::chrono::system_clock::time_point t);

// The time, " | ", then the text, enclosed in colour and reset when colour is not empty.
std::string LogFormat(std::string_view time, std::string_view text, std::string_view colour);

// Builds the line for the current local time and hands it to the context's logger.
void Emit(const util::Context& ctx, Level level, std::string_view colour, const std::string& message);

// The colour of a level's lines: red for errors, yellow for warnings, none otherwise.
constexpr std::string_view LevelColour(Level level) {
  return level == Level::Error ? kRed : level == Level::Warning ? kYellow : std::string_view();
}

// Emit in the level's colour.
inline void Emit(const util::Context& ctx, Level level, const std::string& message) {
  Emit(ctx, level, LevelColour(level), message);
}

template <typename... Args>
void LogErrorf(const util::Context& ctx, std::string_view format, const Args&... args) {
  Emit(ctx, Level::Error, util::Format(format, args...));
}
template <typename... Args>
void LogWarnf(const util::Context& ctx, std::string_view format, const Args&... args) {
  Emit(ctx, Level::Warning, util::Format(format, args...));
}
template <typename... Args>
void LogInfof(const util::Context& ctx, std::string_view format, const Args&... args) {
  Emit(ctx, Level::Info, util::Format(format, args...));
}
template <typename... Args>
void LogDebugf(const util::Context& ctx, std::string_view format, const Args&... args) {
  Emit(ctx, Level::Debug, util::Format(format, args...));
}

}  // namespace logger
