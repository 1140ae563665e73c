/*
 * Checks the text form of FormatDuration. Zero is "0s", a short span uses the unit that fits it
 * with a decimal fraction, and a longer one joins hours, minutes and seconds, each shown even when
 * 0.
 */
#include "util/duration.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Durations, UnitSuffixes) {
  using namespace std::chrono;
  EXPECT_EQ(util::FormatDuration(nanoseconds(0)), "0s");
  EXPECT_EQ(util::FormatDuration(nanoseconds(750)), "750ns");
  EXPECT_EQ(util::FormatDuration(microseconds(1500)), "1.5ms");
  EXPECT_EQ(util::FormatDuration(milliseconds(250)), "250ms");
  EXPECT_EQ(util::FormatDuration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(util::FormatDuration(milliseconds(123250)), "2m3.25s");
  EXPECT_EQ(util::FormatDuration(hours(1)), "1h0m0s");
}

}  // namespace
