/*
 * Converts an instant to its calendar day in the local time zone, returned as midnight UTC of that
 * date.
 */
#include "processing/pipeline/run_day.hpp"

#include "dates/dates.hpp"

namespace processing {

std::chrono::sys_days LocalDay(std::chrono::system_clock::time_point instant) {
  const auto local = dates::ToLocal(std::chrono::floor<std::chrono::seconds>(instant));
  return std::chrono::sys_days(std::chrono::floor<std::chrono::days>(local).time_since_epoch());
}

}  // namespace processing
