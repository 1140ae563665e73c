/*
 * Renders a nanosecond count in the largest fitting unit. Below a second it uses one unit with a
 * trimmed decimal fraction; from a second up it uses hours, minutes and fractional seconds.
 * Negative values get a leading minus.
 */
#include "util/duration.hpp"

#include <cstdint>

namespace util {

namespace {

// Writes v / 10^prec with its fraction, trailing zeros and a bare point left out.
void AppendFrac(std::string& out, std::uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    // Digits come lowest first, so zeros are skipped until the first non-zero one; zeros after
    // that are inner and kept.
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  out += std::to_string(v);
  if (print) out += "." + frac;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  bool negative = n < 0;
  // Negating through n + 1 keeps INT64_MIN from overflowing; its magnitude, 2^63, fits the
  // unsigned type.
  std::uint64_t u = negative ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      AppendFrac(out, u, 3);
      out += "µs";
    } else {
      AppendFrac(out, u, 6);
      out += "ms";
    }
  } else {
    std::string secs;
    // Example: 123.25 s is 123,250,000,000 ns. The part below a minute, 3,250,000,000, prints as
    // 3.25, and minutes is 2, giving 2m3.25s.
    AppendFrac(secs, u % 60'000'000'000ULL, 9);
    std::uint64_t minutes = u / 60'000'000'000ULL;
    if (minutes > 0) {
      std::uint64_t hours = minutes / 60;
      minutes %= 60;
      if (hours > 0) out = std::to_string(hours) + "h";
      out += std::to_string(minutes) + "m";
    }
    out += secs + "s";
  }
  return negative ? "-" + out : out;
}

}  // namespace util
