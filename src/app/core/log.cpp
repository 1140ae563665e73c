#include "app/core/log.hpp"

#include "app/logger/logger.hpp"

namespace app {

void LogLine(const util::Context& ctx, util::LogLevel level, const std::string& message) {
  std::string_view colour;
  if (level == util::LogLevel::Error) colour = logger::kRed;
  if (level == util::LogLevel::Warning) colour = logger::kYellow;
  logger::Emit(ctx, level, colour, message);
}

}  // namespace app
