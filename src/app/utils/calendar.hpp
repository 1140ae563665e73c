#pragma once

#include <chrono>
#include <string_view>

namespace utils {

// An instant together with the fixed UTC offset of the zone it is read in.
// A time without a zone has offset 0 (UTC).
struct ZonedTime {
  std::chrono::sys_time<std::chrono::nanoseconds> instant{};
  std::chrono::seconds offset{0};

  // The wall-clock time in the time's own zone.
  std::chrono::local_time<std::chrono::nanoseconds> Local() const {
    return std::chrono::local_time<std::chrono::nanoseconds>(instant.time_since_epoch() + offset);
  }
  // The time at the given wall-clock time of the same zone.
  static ZonedTime FromLocal(std::chrono::local_time<std::chrono::nanoseconds> local, std::chrono::seconds offset);

  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// Midnight at the start of the time's calendar day, same zone.
ZonedTime NormalizeDate(const ZonedTime& t);
// Year, month and day equal, each read in its own zone.
bool IsSameDay(const ZonedTime& a, const ZonedTime& b);
// Midnight at the start of the Monday of the time's week (weeks run Monday to Sunday).
ZonedTime StartOfWeek(const ZonedTime& t);
// text is a full English month name (any letter case), one blank and a two-digit year
// (69-99: 19xx, 00-68: 20xx); true when it names the given month (1-12) and year.
bool IsSameMonthMY(std::string_view text, int month, int year);

}  // namespace utils
