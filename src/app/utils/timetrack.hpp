#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/context.hpp"

namespace utils {

// A duration with unit letters, largest unit first: "1h0m0s", "2m3.25s", "250ms",
// "1.5µs", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// Logs the information line "<name> took <elapsed>" for the time since start.
void TimeTrack(const util::Context& ctx, std::chrono::steady_clock::time_point start, std::string_view name);

}  // namespace utils
