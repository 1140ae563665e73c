#pragma once

#include <chrono>
#include <string>

namespace util {

// A duration with unit letters, largest unit first: "1h0m0s", "2m3.25s", "250ms",
// "1.5µs", "750ns", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace util
