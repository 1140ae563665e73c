#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/context.hpp"
#include "util/duration.hpp"

namespace utils {

using util::FormatDuration;

// Logs the information line "<name> took <elapsed>" for the time since start.
void TimeTrack(const util::Context& ctx, std::chrono::steady_clock::time_point start, std::string_view name);

}  // namespace utils
