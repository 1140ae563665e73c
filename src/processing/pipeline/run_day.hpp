#pragma once
// The day a run computes for. A run's processing dates are calendar days, held as midnight
// UTC of that date; without a date named by the caller it is the day of the local clock.

#include <chrono>

namespace processing {

// The calendar day of an instant in the process's time zone (TZ).
std::chrono::sys_days LocalDay(std::chrono::system_clock::time_point instant);

}  // namespace processing
