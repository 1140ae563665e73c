/*
 * Logs how long a named operation took, measured on the steady clock from a start point the caller
 * took earlier.
 */
#include "app/utils/timetrack.hpp"

#include "app/logger/logger.hpp"

namespace utils {

void TimeTrack(const util::Context& ctx, std::chrono::steady_clock::time_point start, std::string_view name) {
  // The elapsed time is converted to whole nanoseconds before formatting.
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  logger::LogInfof(ctx, "%s took %s\n", name, FormatDuration(elapsed));
}

}  // namespace utils
