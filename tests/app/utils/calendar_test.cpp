/*
 * Checks the calendar helpers on ZonedTime, an instant paired with a UTC offset, where each value
 * is read in its own zone. The tests cover day normalization, same-day comparison, the Monday week
 * start, a "Month YY" text match and duration formatting, plus TimeTrack's log line. At builds
 * each value from local wall-clock fields and an offset.
 */
#include "app/utils/calendar.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "app/logger/logger.hpp"
#include "app/utils/timetrack.hpp"

namespace {

using namespace std::chrono;

utils::ZonedTime At(int y, unsigned m, unsigned d, int h, int min, seconds offset = seconds(0)) {
  // The wall-clock fields become a local time that FromLocal anchors with the offset. The default
  // offset of zero means UTC.
  local_time<nanoseconds> local{local_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min}};
  return utils::ZonedTime::FromLocal(local, offset);
}

TEST(CalendarTest, NormalizeDateKeepsZone) {
  const seconds plus2 = hours(2);
  utils::ZonedTime t = At(2024, 5, 1, 23, 30, plus2);
  // 23:30 at +2 normalizes to local midnight on the same day, and the +2 offset is kept.
  EXPECT_EQ(utils::NormalizeDate(t), At(2024, 5, 1, 0, 0, plus2));
  // The same instant read in UTC lies on the day before the local midnight.
  utils::ZonedTime utc{t.instant, seconds(0)};
  // Read in UTC, the same instant is 21:30 on the same date, so it normalizes to UTC midnight of
  // that date.
  EXPECT_EQ(utils::NormalizeDate(utc), At(2024, 5, 1, 0, 0));
  utils::ZonedTime early = At(2024, 5, 1, 0, 30, plus2);  // 2024-04-30 22:30 UTC
  EXPECT_EQ(utils::NormalizeDate(early), At(2024, 5, 1, 0, 0, plus2));
  EXPECT_EQ(utils::NormalizeDate(utils::ZonedTime{early.instant, seconds(0)}), At(2024, 4, 30, 0, 0));
}

TEST(CalendarTest, IsSameDayReadsEachInItsZone) {
  EXPECT_TRUE(utils::IsSameDay(At(2024, 3, 5, 0, 1), At(2024, 3, 5, 23, 59)));
  EXPECT_FALSE(utils::IsSameDay(At(2024, 3, 5, 23, 59), At(2024, 3, 6, 0, 0)));
  // Same instant, different zones, different calendar days.
  utils::ZonedTime late = At(2024, 3, 5, 23, 0);
  utils::ZonedTime east{late.instant, hours(3)};
  // 23:00 UTC is 02:00 of the next day at +3, so the calendar days differ.
  EXPECT_FALSE(utils::IsSameDay(late, east));
  EXPECT_TRUE(utils::IsSameDay(At(2024, 3, 6, 1, 0, hours(3)), east));
}

TEST(CalendarTest, StartOfWeekIsMonday) {
  const seconds minus5 = -hours(5);
  // A Sunday afternoon at -5 goes back six days to the Monday at local midnight, still at -5.
  EXPECT_EQ(utils::StartOfWeek(At(2024, 3, 10, 15, 0, minus5)), At(2024, 3, 4, 0, 0, minus5));  // Sunday
  EXPECT_EQ(utils::StartOfWeek(At(2024, 3, 4, 9, 30)), At(2024, 3, 4, 0, 0));                   // Monday
  EXPECT_EQ(utils::StartOfWeek(At(2024, 1, 3, 12, 0)), At(2024, 1, 1, 0, 0));                   // Wednesday
  EXPECT_EQ(utils::StartOfWeek(At(2021, 1, 2, 12, 0)), At(2020, 12, 28, 0, 0));                 // across the year
}

TEST(CalendarTest, IsSameMonthMY) {
  struct C {
    const char* text;
    int month, year;
    bool want;
  } cases[] = {
      {"March 24", 3, 2024, true},   {"march 24", 3, 2024, true},
      {"MARCH 24", 3, 2024, true},   {"March 2024", 3, 2024, false},
      {"Mar 24", 3, 2024, false},    {"March 24", 4, 2024, false},
      {"March 24", 3, 1924, false},  {"December 69", 12, 1969, true},
      {"January 68", 1, 2068, true}, {"September 00", 9, 2000, true},
      {"March  24", 3, 2024, false}, {"March 2", 3, 2002, false},
      {"", 3, 2024, false},          {"March 2a", 3, 2024, false},
      {" March 24", 3, 2024, false},
  };
  // Only the full month name in any case, one space and exactly two year digits match. Years 69
  // map to 1969, while 68 and 00 map to 2068 and 2000. Leading blanks, abbreviations and
  // four-digit years fail.
  for (const auto& c : cases) EXPECT_EQ(utils::IsSameMonthMY(c.text, c.month, c.year), c.want) << c.text;
}

TEST(DurationTest, Forms) {
  struct C {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(1500), "1.5µs"},
      {milliseconds(250), "250ms"},
      {microseconds(1001), "1.001ms"},
      {seconds(1), "1s"},
      {minutes(2) + milliseconds(3250), "2m3.25s"},
      {hours(1), "1h0m0s"},
      {hours(26) + minutes(3) + nanoseconds(1), "26h3m0.000000001s"},
      {-milliseconds(1500), "-1.5s"},
  };
  // Below one second a single unit (ns, µs, ms) is used with trailing zeros dropped, so 1500ns
  // becomes 1.5µs. From one second up, hours, minutes and seconds are written from the largest
  // unit down. Zero becomes "0s", and a negative value gets a leading minus.
  for (const auto& c : cases) EXPECT_EQ(utils::FormatDuration(c.d), c.want);
}

TEST(DurationTest, TimeTrackLogsInfoLine) {
  auto mem = std::make_shared<logger::MemoryLogger>();
  util::Context ctx = logger::WithHostLogger(util::Context::Background(), mem);
  // The start lies 5ms in the past, so the line reports at least that many milliseconds. The regex
  // requires the name and the duration at the end of the line.
  utils::TimeTrack(ctx, steady_clock::now() - milliseconds(5), "GetSimulationTotals");
  auto lines = mem->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, logger::Level::Info);
  EXPECT_TRUE(std::regex_search(lines[0].text, std::regex(R"( \| GetSimulationTotals took \d+(\.\d+)?ms\n$)")))
      << lines[0].text;
}

}  // namespace
