/*
 * Calendar helpers over ZonedTime. They do their day arithmetic on the local wall-clock time
 * (instant plus offset) and convert back with the same fixed offset. No time zone rules or
 * daylight saving changes are applied. IsSameMonthMY parses a month name and two-digit year and
 * compares them with given numbers.
 */
#include "app/utils/calendar.hpp"

#include <array>
#include <cctype>

namespace utils {

using namespace std::chrono;

ZonedTime ZonedTime::FromLocal(local_time<nanoseconds> local, seconds offset) {
  // Subtracting the offset turns wall-clock time into the UTC instant: 10:00 local at an offset of
  // 7200 s becomes 08:00 UTC.
  return ZonedTime{sys_time<nanoseconds>(local.time_since_epoch() - offset), offset};
}

ZonedTime NormalizeDate(const ZonedTime& t) {
  local_days day = floor<days>(t.Local());
  return ZonedTime::FromLocal(local_time<nanoseconds>(day), t.offset);
}

bool IsSameDay(const ZonedTime& a, const ZonedTime& b) {
  return year_month_day(floor<days>(a.Local())) == year_month_day(floor<days>(b.Local()));
}

ZonedTime StartOfWeek(const ZonedTime& t) {
  local_days day = floor<days>(t.Local());
  // A Wednesday (3) steps back 2 days, a Monday stays put, and a Sunday (7) steps back 6.
  unsigned iso = weekday(day).iso_encoding();  // Monday 1 ... Sunday 7
  return ZonedTime::FromLocal(local_time<nanoseconds>(day - days(iso - 1)), t.offset);
}

bool IsSameMonthMY(std::string_view text, int month, int year) {
  static constexpr std::array<std::string_view, 12> kMonths = {"january",   "february", "march",    "april",
                                                               "may",       "june",     "july",     "august",
                                                               "september", "october",  "november", "december"};
  auto space = text.find(' ');
  if (space == std::string_view::npos) return false;
  std::string_view name = text.substr(0, space);
  std::string_view yy = text.substr(space + 1);
  int parsedMonth = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    const auto& m = kMonths[i];
    if (m.size() != name.size()) continue;
    bool eq = true;
    for (std::size_t k = 0; k < m.size() && eq; ++k) {
      // The lengths already match, so an abbreviation such as "mar" is not accepted as march.
      eq = std::tolower(static_cast<unsigned char>(name[k])) == m[k];
    }
    if (eq) {
      parsedMonth = static_cast<int>(i) + 1;
      break;
    }
  }
  if (parsedMonth == 0) return false;
  if (yy.size() != 2 || !std::isdigit(static_cast<unsigned char>(yy[0])) ||
      !std::isdigit(static_cast<unsigned char>(yy[1]))) {
    return false;
  }
  int two = (yy[0] - '0') * 10 + (yy[1] - '0');
  // "March 24" with month 3 and year 2024 returns true, because 24 is below 69.
  int parsedYear = two >= 69 ? 1900 + two : 2000 + two;
  return parsedMonth == month && parsedYear == year;
}

}  // namespace utils
