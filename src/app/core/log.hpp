#pragma once

#include <string>
#include <string_view>

#include "util/context.hpp"
#include "util/format.hpp"
#include "util/log_level.hpp"

// The features' logging: levelled lines to the host's logger carried by the context. Only
// core knows how lines are laid out and where they go.
namespace app {

void LogLine(const util::Context& ctx, util::LogLevel level, const std::string& message);

template <typename... Args>
void LogErrorf(const util::Context& ctx, std::string_view format, const Args&... args) {
  LogLine(ctx, util::LogLevel::Error, util::Format(format, args...));
}
template <typename... Args>
void LogWarnf(const util::Context& ctx, std::string_view format, const Args&... args) {
  LogLine(ctx, util::LogLevel::Warning, util::Format(format, args...));
}
template <typename... Args>
void LogInfof(const util::Context& ctx, std::string_view format, const Args&... args) {
  LogLine(ctx, util::LogLevel::Info, util::Format(format, args...));
}
template <typename... Args>
void LogDebugf(const util::Context& ctx, std::string_view format, const Args&... args) {
  LogLine(ctx, util::LogLevel::Debug, util::Format(format, args...));
}

}  // namespace app
