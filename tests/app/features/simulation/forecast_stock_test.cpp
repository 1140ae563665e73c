/*
 * Tests the stock forecast: a window from now to three calendar months on, last year's sales moved
 * one year forward into that window, a weekly average per sale day placed on each Monday and
 * scaled by 1 plus the growth, and the full per-day stock graph built from them. The clock, the
 * dates, the items and the sales all come from TransactionTest through SetNow, At, OpenWith and
 * Sale.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/features/simulation/transaction_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Points are turned into "RFC 3339 date, units" strings so that expectations compare plain text,
// including the time of day.
std::vector<std::string> Texts(const app::Points& points) {
  std::vector<std::string> out;
  for (const auto& p : points) out.push_back(util::Format("%s %v", app::FormatRfc3339(p.Date), p.Units));
  return out;
}

class ForecastTest : public TransactionTest {};

TEST_F(ForecastTest, WindowEndsThreeCalendarMonthsOn) {
  struct Case {
    const char* now;
    const char* last;
  };
  // The start keeps now as given, time included. The end overflows into March when the day is
  // missing: 30 November 2022 plus three months is 30 February, which becomes 2 March 2023 in a
  // 28-day February and 1 March in leap-year 2024.
  const Case cases[] = {
      {"2022-11-30T10:00:00Z", "2023-03-02T10:00:00Z"},
      {"2023-11-30T10:00:00Z", "2024-03-01T10:00:00Z"},  // leap year
      {"2024-06-15T12:00:00Z", "2024-09-15T12:00:00Z"},
      {"2024-10-31T00:00:00Z", "2025-01-31T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SetNow(c.now);
    const auto w = app::getForecastDateRange();
    EXPECT_EQ(app::FormatRfc3339(w.first), c.now);
    EXPECT_EQ(app::FormatRfc3339(w.last), c.last);
  }
  // 29 February 2024 plus twelve months would be 29 February 2025, which rolls over to 1 March.
  EXPECT_EQ(app::FormatRfc3339(app::AddMonths(At("2024-02-29"), 12)), "2025-03-01T00:00:00Z");
}

// The expectations fit a window from noon on 2024-06-15 to noon on 2024-09-15 with an exclusive
// end. Point 1 lands at 11:00 before it, point 4 lands exactly on the end and is dropped, point 3
// is not a sale, and point 6 is already this year's.
TEST_F(ForecastTest, LastYearsSalesInsideTheWindow) {
  const app::Points points = {
      {1, At("2023-06-15T11:00:00Z"), "sale"},  // moved onto today, before now
      {2, At("2023-06-15T13:00:00Z"), "sale"}, {3, At("2023-07-01"), "procurement"},
      {4, At("2023-09-15T12:00:00Z"), "sale"},                                 // moved onto the window's end
      {5, At("2023-09-15T11:00:00Z"), "sale"}, {6, At("2024-06-20"), "sale"},  // this year's
  };
  EXPECT_THAT(Texts(app::filterDatapointsForForecast(points)),
              ElementsAre("2024-06-15T13:00:00Z 2", "2024-09-15T11:00:00Z 5"));
}

// The 20th and the Sunday 23rd share the week of Monday the 17th: (6 + 10) / 2 = 8 per sale day,
// times 1.5 gives 12. The single sale of 3 on the 24th gives 4.5.
TEST_F(ForecastTest, WeeklyAveragePerSaleDayOnTheMonday) {
  const app::Points points = {
      {6, At("2024-06-20T09:00:00Z"), "sale"},
      {10, At("2024-06-23"), "sale"},  // a Sunday: the week of the 17th
      {3, At("2024-06-24"), "sale"},
  };
  EXPECT_THAT(Texts(app::getWeeklyAverageDatapoints(points, 0.5)),
              UnorderedElementsAre("2024-06-17T00:00:00Z 12", "2024-06-24T00:00:00Z 4.5"));
  // A growth of -1 multiplies by zero, so every week still appears but with no units.
  EXPECT_THAT(Texts(app::getWeeklyAverageDatapoints(points, -1)),
              UnorderedElementsAre("2024-06-17T00:00:00Z 0", "2024-06-24T00:00:00Z 0"));
}

TEST_F(ForecastTest, PolicyRunOverTheComingThreeMonths) {
  // Only E's sale falls in January, so once shifted a year it lies outside the window and E's
  // forecast is empty.
  OpenWith({{"B", 20.0, 5.0, 10.0, 1.0}, {"E", 20.0, 5.0, 10.0, 1.0}});
  Sale("B", 6, "2023-06-20");
  Sale("B", 10, "2023-06-22");
  Sale("B", 4, "2023-05-01");  // outside the window a year on
  Sale("E", 4, "2023-01-10");
  auto f = app::getTransactionForecastGraph(*app_, "B", 0.5, 20, false, {}, {});
  ASSERT_TRUE(f) << f.error().Message();
  // One demand of (6 + 10) / 2 * 1.5 = 12 on Monday the 17th; 20 - 12 = 8 stays above the reorder point.
  ASSERT_EQ(f->size(), 93u);  // 15 June to 15 September
  EXPECT_EQ(Levels(*f)[0], (Level{"2024-06-15", 20}));
  EXPECT_EQ(Levels(*f)[2], (Level{"2024-06-17", 20}));
  EXPECT_EQ(Levels(*f)[3], (Level{"2024-06-18", 8}));
  EXPECT_EQ(Levels(*f)[92], (Level{"2024-09-15", 8}));

  // The per-day form spans the window.
  const auto per_day = app::fillMissingDaysForecast(app::collapseDataPerDay(*f));
  ASSERT_EQ(per_day.size(), 93u);
  EXPECT_EQ(app::FormatRfc3339(per_day.front().Date), "2024-06-15T00:00:00Z");

  auto empty = app::getTransactionForecastGraph(*app_, "E", 0.5, 20, false, {}, {});
  ASSERT_TRUE(empty);
  EXPECT_THAT(*empty, IsEmpty());

  // Growth -1 leaves no demand.
  auto flat = app::getTransactionForecastGraph(*app_, "B", -1, 20, false, {}, {});
  ASSERT_TRUE(flat);
  for (const auto& p : *flat) EXPECT_EQ(p.Value, 20);
}

}  // namespace
}  // namespace apptest
