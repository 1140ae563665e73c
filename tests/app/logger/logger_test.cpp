/*
 * Checks the layout of a log line: the time, a bar, then the message, with an optional colour
 * escape wrapped around the message only. Also checks that local time follows the TZ zone, and how
 * three receivers treat levels. The memory logger filters by its own level, the stream logger tags
 * lines and filters, and the callback logger passes every line on. The zone tests set TZ and call
 * tzset, and the zone test puts UTC back at its end so later tests see a fixed zone.
 */
#include "app/logger/logger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

namespace {

TEST(LoggerTest, ErrorLineLayoutAtFixedTime) {
  // 2024-03-05 14:07:09 in the zone set for this test.
  setenv("TZ", "UTC0", 1);
  // tzset makes the C library reread TZ after setenv; without it local time could still be worked
  // out in the old zone.
  tzset();
  auto t = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{14} + std::chrono::minutes{7} +
           std::chrono::seconds{9} + std::chrono::milliseconds{870};
  // The 870 milliseconds are cut off, not rounded, as the expected whole seconds show.
  std::string time = logger::FormatLocalTime(t);
  EXPECT_EQ(time, "2024-03-05 14:07:09");
  std::string msg = util::Format("error deleting project tmp db on shutdown: %v", util::Error("access denied"));
  // kRed wraps the message alone in the colour escape and a reset; the time and the bar stay
  // plain.
  EXPECT_EQ(logger::LogFormat(time, msg, logger::kRed),
            "2024-03-05 14:07:09 | \x1b[31merror deleting project tmp db on shutdown: access denied\x1b[0m");
  // An empty colour adds no escape at all.
  EXPECT_EQ(logger::LogFormat(time, "x", ""), "2024-03-05 14:07:09 | x");
}

TEST(LoggerTest, LocalTimeFollowsZone) {
  setenv("TZ", "IST-5:30", 1);  // +05:30 as a POSIX rule: no zone files needed
  tzset();
  auto t = std::chrono::sys_days{std::chrono::year{2024} / 12 / 31} + std::chrono::hours{20};
  // 20:00 UTC plus 5:30 is 01:30, which crosses into the next day and the next year.
  EXPECT_EQ(logger::FormatLocalTime(t), "2025-01-01 01:30:00");
  setenv("TZ", "UTC0", 1);
  tzset();
}

TEST(LoggerTest, LevelsColoursAndFiltering) {
  auto mem = std::make_shared<logger::MemoryLogger>();  // default level: info
  util::Context ctx = logger::WithHostLogger(util::Context::Background(), mem);
  logger::LogErrorf(ctx, "error %s in %s: %v", "opening (a.tulx)", "LoadProjectFile", util::Error("boom"));
  logger::LogWarnf(ctx, "project not loaded in %s", "GetSettings");
  logger::LogInfof(ctx, "%s took %s", "sum", "1.5s");
  // Debug is below the default info level, so four of the five calls below produce a line.
  logger::LogDebugf(ctx, "hidden %d", 1);
  // A value holding '%' is written unchanged.
  logger::LogInfof(ctx, "value %s", "100%d");

  auto lines = mem->Lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::regex time_re(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| )");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l.text, time_re)) << l.text;

  EXPECT_EQ(lines[0].level, logger::Level::Error);
  // The first 22 characters are the 19 of the time plus the 3 of the bar with its blanks; errors
  // get the red escape and warnings their own.
  EXPECT_EQ(lines[0].text.substr(22), "\x1b[31merror opening (a.tulx) in LoadProjectFile: boom\x1b[0m");
  EXPECT_EQ(lines[1].level, logger::Level::Warning);
  EXPECT_EQ(lines[1].text.substr(22), "\x1b[33mproject not loaded in GetSettings\x1b[0m");
  EXPECT_EQ(lines[2].level, logger::Level::Info);
  EXPECT_EQ(lines[2].text.substr(22), "sum took 1.5s");
  EXPECT_EQ(lines[2].text.find('\x1b'), std::string::npos);
  EXPECT_EQ(lines[3].text.substr(22), "value 100%d");

  mem->Clear();
  // Lowering the threshold to Debug lets the next debug call through.
  mem->SetLevel(logger::Level::Debug);
  logger::LogDebugf(ctx, "shown %d", 2);
  ASSERT_EQ(mem->Lines().size(), 1u);
  EXPECT_EQ(mem->Lines()[0].level, logger::Level::Debug);
  EXPECT_EQ(mem->Lines()[0].text.substr(22), "shown 2");
}

TEST(LoggerTest, StreamLoggerWritesTaggedLinesAtOrAboveLevel) {
  std::ostringstream out;
  logger::StreamLogger log(&out, logger::Level::Warning);
  // Stream lines carry the upper-case level tag and the text as given, with no time; Info is below
  // the Warning threshold and is dropped.
  log.Print(logger::Level::Info, "dropped");
  log.Print(logger::Level::Warning, "kept");
  log.Print(logger::Level::Error, "also");
  EXPECT_EQ(out.str(), "WARNING | kept\nERROR | also\n");
}

TEST(LoggerTest, CallbackLoggerForwardsEveryLine) {
  std::vector<std::pair<logger::Level, std::string>> got;
  auto cb = std::make_shared<logger::CallbackLogger>(
      [&](logger::Level level, std::string_view line) { got.emplace_back(level, std::string(line)); });
  util::Context ctx = logger::WithHostLogger(util::Context::Background(), cb);
  logger::LogDebugf(ctx, "d%d", 1);
  logger::LogWarnf(ctx, "w");
  ASSERT_EQ(got.size(), 2u);  // the receiver filters, not the callback
  EXPECT_EQ(got[0].first, logger::Level::Debug);
  EXPECT_EQ(got[0].second.substr(22), "d1");
  // Warnings reach the callback already wrapped in their colour escape, after the same
  // 22-character time prefix.
  EXPECT_EQ(got[1].second.substr(22), "\x1b[33mw\x1b[0m");
}

}  // namespace
