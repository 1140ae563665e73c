/*
 * Formats and orders times of day, and measures the span from one time of day to the next
 * occurrence of another, which gives a schedule's processing window from data arrival to deadline.
 */
#include "setup/records.hpp"
#include "util/format.hpp"

namespace setup {

std::string HourMinute::String() const { return util::Format("%02d:%02d", Hour, Minute); }

bool HourMinute::Before(const HourMinute& other) const {
  return Hour < other.Hour || (Hour == other.Hour && Minute < other.Minute);
}

util::Result<std::chrono::nanoseconds> HourMinute::TimeBetweenAt(const HourMinute& other,
                                                                 std::chrono::system_clock::time_point now) const {
  // Example from 22:50 to 01:10: hours = 1 - 22 + 24 = 3, minutes = 10 - 50 + 60 = 20, hours drop
  // to 2, giving 2h20m; 07:30 to 07:10 gives 23h40m, and equal times give a zero span.
  std::int64_t hours = other.Hour - Hour;
  if (hours < 0) hours += 24;
  std::int64_t minutes = other.Minute - Minute;
  if (minutes < 0) {
    minutes += 60;
    hours = hours == 0 ? 23 : hours - 1;
  }
  if (minutes < 0 || hours < 0) {
    return util::Fail(util::Errorf("time: invalid duration \"%dh%dm\"", hours, minutes));
  }
  const auto span = std::chrono::hours(hours) + std::chrono::minutes(minutes);
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // At 12:00:45 the 45 seconds already gone are subtracted, so a 2h span yields 1h59m15s.
  const auto elapsed = since_epoch % std::chrono::minutes(1);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(span) - elapsed;
}

util::Result<std::chrono::nanoseconds> HourMinute::TimeBetween(const HourMinute& other) const {
  return TimeBetweenAt(other, std::chrono::system_clock::now());
}

util::Result<std::chrono::nanoseconds> Schedule::AvailableProcessingTime() const {
  return DataAvailable.TimeBetween(Deadline);
}

}  // namespace setup
