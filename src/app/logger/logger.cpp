/*
 * Formats and routes log lines. Emit stamps a message with the current local time and wraps it in
 * a colour code when there is one, then hands it to the logger carried by the context, or to a
 * shared standard-error logger when the context has none. The stream and memory loggers drop lines
 * below their atomic level and take a mutex per line.
 */
#include "app/logger/logger.hpp"

#include <fmt/format.h>

#include <ctime>
#include <iostream>

namespace logger {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warning:
      return "WARNING";
    case Level::Error:
      return "ERROR";
  }
  // Only a value outside the named levels gets here; it prints as INFO.
  return "INFO";
}

// A null stream means standard error.
StreamLogger::StreamLogger(std::ostream* out, Level level) : out_(out ? out : &std::cerr), level_(level) {}

void StreamLogger::Print(Level level, std::string_view line) {
  if (level < level_.load()) return;
  // The whole line is built before locking and written in one call, so lines from different
  // threads never interleave.
  std::string whole = fmt::format("{} | {}\n", LevelName(level), line);
  std::lock_guard lock(mu_);
  out_->write(whole.data(), static_cast<std::streamsize>(whole.size()));
  out_->flush();
}

void MemoryLogger::Print(Level level, std::string_view line) {
  if (level < level_.load()) return;
  std::lock_guard lock(mu_);
  lines_.push_back(Line{level, std::string(line)});
}

std::vector<MemoryLogger::Line> MemoryLogger::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void MemoryLogger::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

util::Context WithHostLogger(const util::Context& parent, std::shared_ptr<HostLogger> host) {
  return util::WithValue(parent, std::string(kHostLoggerKey), std::move(host));
}

HostLogger& HostLoggerFrom(const util::Context& ctx) {
  // Falls back when the key is absent or the stored pointer is empty.
  if (const auto* host = ctx.ValueAs<std::shared_ptr<HostLogger>>(std::string(kHostLoggerKey)); host && *host) {
    return **host;
  }
  // Created once on first use and shared by every context without a logger, at Info level.
  static StreamLogger fallback;
  return fallback;
}

std::string FormatLocalTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string LogFormat(std::string_view time, std::string_view text, std::string_view colour) {
  std::string line;
  line.reserve(time.size() + text.size() + 3 + 2 * colour.size() + kReset.size());
  line.append(time).append(" | ");
  // Without a colour no reset code is added.
  if (colour.empty()) return line.append(text);
  return line.append(colour).append(text).append(kReset);
}

void Emit(const util::Context& ctx, Level level, std::string_view colour, const std::string& message) {
  HostLoggerFrom(ctx).Print(level, LogFormat(FormatLocalTime(std::chrono::system_clock::now()), message, colour));
}

}  // namespace logger
