/*
 * Table-driven checks of the dates library: GetDateParseFormat turns day/month/year patterns into
 * layouts, Format and Parse use layouts built from the reference values 2006, 01, 02, 15, 04 and
 * 05, and the ISO and settings shorthands, round trips and local-time conversion are tested
 * against fixed instants. At builds UTC instants, so every expected string is independent of the
 * machine's zone except in the last test, which sets TZ itself and restores it.
 */
#include "dates/dates.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace std::chrono;

// Letters match without regard to case; yyyy, yy, mm and dd become 2006, 06, 01 and 02, and single
// m and d become 1 and 2. In yyy the first pair gives 06 and the third letter is copied; in hh:mm
// the hh stays literal while mm still becomes the month.
TEST(DatesTest, GetDateParseFormat) {
  const std::pair<const char*, const char*> cases[] = {
      {"dd.mm.yyyy", "02.01.2006"},
      {"MM/DD/YYYY", "01/02/2006"},
      {"yyyy-mm-dd", "2006-01-02"},
      {"m/d/yy", "1/2/06"},
      {"yyy", "06y"},
      {"DD-MM-YYYY", "02-01-2006"},
      {"", ""},
      {"d/m/yyyy hh:mm", "2/1/2006 hh:01"},
      {"YyYy/Mm", "2006/01"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(dates::GetDateParseFormat(in), want) << in;
}

sys_seconds At(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

TEST(DatesTest, FormatLayouts) {
  // Single-digit fields show which layout elements pad to two digits.
  const sys_seconds t = At(2024, 3, 7, 9, 5, 3);
  const std::pair<const char*, const char*> cases[] = {
      {"2006-01-02 15:04:05", "2024-03-07 09:05:03"},
      {"01/02/2006 15:04:05", "03/07/2024 09:05:03"},
      {"1/2/06", "3/7/24"},
      {"02.01.2006", "07.03.2024"},
      {"20060102_1504", "20240307_0905"},
      {"Date: 2006 (03)", "Date: 2024 (03)"},  // "03" and other text are literal
      {"", ""},
  };
  for (const auto& [layout, want] : cases) EXPECT_EQ(dates::Format(t, layout), want) << layout;
  // Year 5 still prints as four digits.
  EXPECT_EQ(dates::Format(At(5, 12, 31, 23, 59, 59), "2006/1/2 15:04:05"), "0005/12/31 23:59:59");
  EXPECT_EQ(dates::FormatIsoDate(floor<days>(At(1999, 1, 2))), "1999-01-02");
  EXPECT_EQ(dates::FormatSettingsDateTime(local_seconds(At(2021, 11, 30, 17, 0, 1).time_since_epoch())),
            "11/30/2021 17:00:01");
}

TEST(DatesTest, ParseLayouts) {
  struct Case {
    const char* layout;
    const char* text;
    sys_seconds want;
  };
  // A 06 field maps 69 to 1969 and 68 to 2068; the 2 and 1 elements also accept two-digit values.
  const Case cases[] = {
      {"01/02/2006 15:04:05", "12/31/2020 23:59:58", At(2020, 12, 31, 23, 59, 58)},
      {"2006-01-02", "2024-02-29", At(2024, 2, 29)},
      {"1/2/06", "3/7/24", At(2024, 3, 7)},
      {"1/2/06", "12/25/69", At(1969, 12, 25)},
      {"1/2/06", "1/1/68", At(2068, 1, 1)},
      {"2.1.2006", "31.12.1999", At(1999, 12, 31)},
      {"15:04", "7:30", At(0, 1, 1, 7, 30)},  // missing fields are 0000-01-01
      {"2006", "2010", At(2010, 1, 1)},
  };
  for (const auto& c : cases) {
    auto got = dates::Parse(c.layout, c.text);
    ASSERT_TRUE(got.has_value()) << c.layout << " " << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.layout << " " << c.text;
  }
}

TEST(DatesTest, ParseRejects) {
  // A layout mismatch quotes the remaining input and the element it failed against; range and
  // trailing-text errors name only the input. 2023-02-29 fails because 2023 is not a leap year.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"01/02/2006", "1/02/2020", R"(parsing time "1/02/2020" as "01/02/2006": cannot parse "1/02/2020" as "01")"},
      {"01/02/2006", "02/30/2020", R"(parsing time "02/30/2020": day out of range)"},
      {"2006-01-02", "2023-02-29", R"(parsing time "2023-02-29": day out of range)"},
      {"2006-01-02", "2020-13-01", R"(parsing time "2020-13-01": month out of range)"},
      {"2006-01-02", "2020-00-10", R"(parsing time "2020-00-10": month out of range)"},
      {"2006-01-02", "2020-01-00", R"(parsing time "2020-01-00": day out of range)"},
      {"2006-01-02", "20-01-01", R"(parsing time "20-01-01" as "2006-01-02": cannot parse "20-01-01" as "2006")"},
      {"2006-01-02", "2020/01/01", R"(parsing time "2020/01/01" as "2006-01-02": cannot parse "/01/01" as "-")"},
      {"2006-01-02", "2020-01-01 10:00:00", R"(parsing time "2020-01-01 10:00:00": extra text: " 10:00:00")"},
      {"2006-01-02 15:04:05", "2020-01-01",
       R"(parsing time "2020-01-01" as "2006-01-02 15:04:05": cannot parse "" as " ")"},
      {"15:04:05", "24:00:00", R"(parsing time "24:00:00": hour out of range)"},
      {"15:04:05", "10:60:00", R"(parsing time "10:60:00": minute out of range)"},
      {"15:04:05", "10:00:7", R"(parsing time "10:00:7" as "15:04:05": cannot parse "7" as "05")"},
      {"2006-01-02", "", R"(parsing time "" as "2006-01-02": cannot parse "" as "2006")"},
  };
  for (const auto& [layout, text, want] : cases) {
    auto got = dates::Parse(layout, text);
    ASSERT_FALSE(got.has_value()) << layout << " " << text;
    EXPECT_EQ(got.error().Message(), want);
  }
}

TEST(DatesTest, RoundTripAndShorthands) {
  const sys_seconds t = At(2031, 7, 4, 0, 0, 9);
  for (std::string_view layout : {dates::kIsoDateTime, dates::kSettingsDateTime}) {
    auto back = dates::Parse(layout, dates::Format(t, layout));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, t);
  }
  auto day = dates::ParseIsoDate("2020-02-29");
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(*day, sys_days(year(2020) / 2 / 29));
  // ParseIsoDate refuses a trailing time.
  EXPECT_FALSE(dates::ParseIsoDate("2020-02-29 00:00:00").has_value());
  auto local = dates::ParseSettingsDateTime("07/04/2031 00:00:09");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->time_since_epoch(), t.time_since_epoch());
}

TEST(DatesTest, ToLocalFollowsTimeZone) {
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC+02", 1);  // POSIX sign: two hours behind UTC
  tzset();
  const sys_seconds t = At(2020, 1, 1, 1, 0, 0);
  EXPECT_EQ(dates::Format(dates::ToLocal(t), dates::kSettingsDateTime), "12/31/2019 23:00:00");
  // 999 ms past the hour still formats as 23:00:00: sub-second parts are dropped, not rounded.
  const auto fileTime = file_clock::from_sys(t + milliseconds(999));
  EXPECT_EQ(dates::Format(dates::ToLocal(fileTime), dates::kSettingsDateTime), "12/31/2019 23:00:00");
  // Putting back the old TZ, or its absence, keeps this zone out of later tests.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
