/*
 * Converts log levels to and from text and writes tagged lines, with level_ read atomically and
 * the sink guarded by mu_.
 */
#include "host/logger.hpp"

#include <cctype>
#include <cstdio>

namespace host {

LogLevel ParseLogLevel(std::string_view name) {
  std::string lower;
  // Lowercased first, so "WARNING" and "Warning" both give Warning; unknown names, including an
  // empty one, fall back to Info.
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "trace") return LogLevel::Trace;
  if (lower == "debug") return LogLevel::Debug;
  if (lower == "info") return LogLevel::Info;
  if (lower == "warning") return LogLevel::Warning;
  if (lower == "error") return LogLevel::Error;
  return LogLevel::Info;
}

std::string_view LogLevelTag(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return "TRA";
    case LogLevel::Debug:
      return "DEB";
    case LogLevel::Info:
      return "INF";
    case LogLevel::Warning:
      return "WRN";
    case LogLevel::Error:
      return "ERR";
  }
  return "INF";
}

Logger::Logger(LogLevel level) : level_(level) {}

void Logger::Log(LogLevel level, std::string_view text) {
  // Lines below the set level are dropped before any formatting or locking.
  if (static_cast<int>(level) < static_cast<int>(level_.load())) return;
  std::string line;
  line.reserve(text.size() + 8);
  line.append(LogLevelTag(level)).append(" | ").append(text);
  // Held through the sink call and the write, so lines from this logger on different threads do
  // not interleave.
  std::lock_guard lock(mu_);
  if (sink_) {
    sink_(level, line);
    return;
  }
  // Only the stderr path adds the newline; a sink receives the line without it.
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Logger::SetSink(Sink sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

}  // namespace host
