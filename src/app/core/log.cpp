/*
 * Forwards each already formatted line, with its context and level, to the logger.
 */
#include "app/core/log.hpp"

#include "app/logger/logger.hpp"

namespace app {

void LogLine(const util::Context& ctx, util::LogLevel level, const std::string& message) {
  logger::Emit(ctx, level, message);
}

}  // namespace app
