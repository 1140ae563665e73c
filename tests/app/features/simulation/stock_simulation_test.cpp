/*
 * Tests the stock simulation's pure functions: OrderAmount's order size, SimulateStock's
 * day-by-day run of the reorder rule, per-day demand with outlier removal, the date range builder,
 * and the cache keys of day lists and day maps. Days builds consecutive days and Every fills a
 * DayMap with one value per day, keyed with DayKey so SimulateStock finds them. In SimulateStock's
 * cases, a day absent from a map has no value for that policy or demand, and each expected Level
 * list holds one point per day plus one per arriving order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/features/simulation/transaction_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands for an unreachable reorder point or an unbounded order quantity or lead time.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Returns n days starting at first, each one whole day after the last.
std::vector<app::ZonedTime> Days(const std::string& first, int n) {
  std::vector<app::ZonedTime> out;
  for (int i = 0; i < n; ++i) out.push_back(app::AddDays(At(first), i));
  return out;
}

// The same value on each day.
app::DayMap Every(const std::vector<app::ZonedTime>& days, double v) {
  // Keys come from DayKey, the same form SimulateStock looks days up by.
  app::DayMap out;
  for (const auto& d : days) out[app::DayKey(d)] = v;
  return out;
}

TEST(StockOrderAmountTest, SmallestMultipleAboveTheReorderPoint) {
  struct Case {
    double position, rp, roq, want;
  };
  // The amount is the smallest positive multiple of the quantity that lifts the position above the
  // reorder point; with 1e12 and quantity 1, 1e12 itself is not above, so 1e12 + 1. Non-positive
  // or infinite quantities, infinite or NaN reorder points, and multiples too many to be exact
  // give 0.
  const Case cases[] = {
      {3, 10, 4, 8},                                                           // 7 is not above 10, 11 is
      {10, 10, 4, 4},                                                          // at the point: one quantity
      {11, 10, 4, 4},                                                          // above it: still at least one quantity
      {-7, 10, 4, 20},                                                         // negative stock: 13 is above 10
      {0, 1e12, 1, 1e12 + 1}, {0, 10, 0, 0},                                   // no quantity
      {0, 10, -4, 0},         {0, kInf, 4, 0},                                 // no usable amount
      {0, 10, kInf, 0},       {0, std::nan(""), 4, 0}, {0, 1e300, 1e-300, 0},  // a multiple beyond exact range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::OrderAmount(c.position, c.rp, c.roq), c.want) << c.position << " " << c.rp << " " << c.roq;
  }
}

TEST(StockSimulationTest, DayByDayRunsOfTheReorderRule) {
  const auto d = Days("2024-03-01", 4);
  struct Case {
    const char* name;
    double start;
    app::DayMap demand, rp, roq, lt;
    std::vector<Level> want;
  };
  // Starting at 5 under a reorder point of 10, two quantities are needed (5 + 8 = 13); the order
  // counts in the position on the 2nd, so no second order is placed, and it lands on the 3rd.
  const std::vector<Case> cases = {
      {"order of two quantities arrives after two days; position blocks a second order",
       5,
       {},
       Every(d, 10),
       Every(d, 4),
       Every(d, 2),
       {{"2024-03-01", 5}, {"2024-03-02", 5}, {"2024-03-03", 13, true, 8}, {"2024-03-03", 13}, {"2024-03-04", 13}}},
      {"lead time 0 arrives the next day like lead time 1",
       10,
       {},
       Every(d, 10),
       Every(d, 5),
       Every(d, 0),
       {{"2024-03-01", 10}, {"2024-03-02", 15, true, 5}, {"2024-03-02", 15}, {"2024-03-03", 15}, {"2024-03-04", 15}}},
      {"a fractional lead time arrives by its whole days",
       10,
       {},
       Every(d, 10),
       Every(d, 5),
       Every(d, 2.7),
       {{"2024-03-01", 10}, {"2024-03-02", 10}, {"2024-03-03", 15, true, 5}, {"2024-03-03", 15}, {"2024-03-04", 15}}},
      {"no quantity, no order",
       1,
       {},
       Every(d, 10),
       Every(d, 0),
       Every(d, 1),
       {{"2024-03-01", 1}, {"2024-03-02", 1}, {"2024-03-03", 1}, {"2024-03-04", 1}}},
      {"a day missing from a map places no order",
       1,
       {},
       {{"2024-03-02", 10}},
       Every(d, 5),
       Every(d, 1),
       {{"2024-03-01", 1}, {"2024-03-02", 1}, {"2024-03-03", 11, true, 10}, {"2024-03-03", 11}, {"2024-03-04", 11}}},
      {"demand above stock goes negative and still orders; two orders arrive on one day in order",
       2,
       {{"2024-03-01", 5}, {"2024-03-02", 6}},
       Every(d, 0),
       Every(d, 4),
       {{"2024-03-01", 2}, {"2024-03-02", 1}, {"2024-03-03", 1}, {"2024-03-04", 1}},
       // D1: 2 -> -3, orders 4 (D3). D2: -3 -> -9, position -5, orders 8 (D3).
       {{"2024-03-01", 2},
        {"2024-03-02", -3},
        {"2024-03-03", -5, true, 4},
        {"2024-03-03", 3, true, 8},
        {"2024-03-03", 3},
        {"2024-03-04", 3}}},
      {"an infinite reorder point places no order",
       0,
       {},
       Every(d, kInf),
       Every(d, 1),
       Every(d, 1),
       {{"2024-03-01", 0}, {"2024-03-02", 0}, {"2024-03-03", 0}, {"2024-03-04", 0}}},
      {"a huge or non-finite lead time places no order",
       0,
       {},
       Every(d, 5),
       Every(d, 1),
       {{"2024-03-01", 1e18}, {"2024-03-02", kInf}},
       {{"2024-03-01", 0}, {"2024-03-02", 0}, {"2024-03-03", 0}, {"2024-03-04", 0}}},
  };
  // ElementsAreArray compares the whole sequence, and the case name is printed on failure.
  for (const auto& c : cases) {
    EXPECT_THAT(Levels(app::SimulateStock(c.start, d, c.demand, c.rp, c.roq, c.lt)),
                ::testing::ElementsAreArray(c.want))
        << c.name;
  }
}

TEST(StockSimulationTest, DemandPerDayWithOutliers) {
  const app::Points points = {
      {14, At("2024-03-01T10:00:00Z"), "sale"},
      {13.5, At("2024-03-01T11:00:00Z"), "sale"},
      {10, At("2024-03-02"), "sale"},
      {100, At("2024-03-02"), "procurement"},
      {3, At("2024-03-03"), ""},  // a forecast week counts as demand
  };
  // With removal on, the 14 and the forecast 3 are dropped; the procurement of 100 never counts as
  // demand.
  EXPECT_EQ(app::groupUnitsPerDayWithOutlierRemoval(points, {2, 10, true}),
            (app::DayMap{{"2024-03-01", 13.5}, {"2024-03-02", 10}}));
  // With removal off, each day sums its demand: 14 + 13.5 = 27.5 on March 1.
  EXPECT_EQ(app::groupUnitsPerDayWithOutlierRemoval(points, {2, 10, false}),
            (app::DayMap{{"2024-03-01", 27.5}, {"2024-03-02", 10}, {"2024-03-03", 3}}));
  // A deviation of 0 keeps only the points equal to the median.
  EXPECT_EQ(app::groupUnitsPerDayWithOutlierRemoval(points, {0, 10, true}), (app::DayMap{{"2024-03-02", 10}}));
}

TEST(StockSimulationTest, DateRangeIncludesTheLastDay) {
  // Times are cut to midnight and the last day is included, so a range across the leap day gives
  // three days.
  auto days = app::buildSimulationDateRange(At("2024-02-28T15:00:00Z"), At("2024-03-01T00:00:00Z"));
  ASSERT_TRUE(days);
  std::vector<std::string> keys;
  for (const auto& d : *days) keys.push_back(app::FormatRfc3339(d));
  EXPECT_THAT(keys, ElementsAre("2024-02-28T00:00:00Z", "2024-02-29T00:00:00Z", "2024-03-01T00:00:00Z"));
  auto bad = app::buildSimulationDateRange(At("2024-03-02"), At("2024-03-01"));
  ASSERT_FALSE(bad);
  // A start after the end is an error with this exact message.
  EXPECT_EQ(bad.error().Message(), "from must be before to");
}

TEST(StockSimulationTest, DayListsWithTheSameEndsHaveTheirOwnKeys) {
  const std::vector<app::ZonedTime> range = {At("2024-03-01"), At("2024-03-02"), At("2024-03-03")};
  const std::vector<app::ZonedTime> moved = {At("2024-03-01"), At("2024-03-02T01:00:00Z"), At("2024-03-03")};
  auto other_zone = range;
  other_zone[1].offset = std::chrono::hours(1);
  // Equal lists give equal keys; a shifted time, a changed offset or dropped middle days each give
  // another key.
  EXPECT_EQ(app::DaysKey(range), app::DaysKey(std::vector<app::ZonedTime>(range)));
  EXPECT_NE(app::DaysKey(range), app::DaysKey(moved));
  EXPECT_NE(app::DaysKey(range), app::DaysKey(other_zone));
  EXPECT_NE(app::DaysKey(range), app::DaysKey({range.front(), range.back()}));
}

TEST(StockSimulationTest, DayMapsWithTheSameDaysHaveTheirOwnKeys) {
  const app::DayMap demand = {{"2024-03-01", 1}, {"2024-03-02", 2}};
  const app::DayMap one_value = {{"2024-03-01", 1}, {"2024-03-02", 2.5}};
  const app::DayMap one_day = {{"2024-03-01", 1}, {"2024-03-03", 2}};
  const app::DayMap swapped = {{"2024-03-01", 2}, {"2024-03-02", 1}};
  // Equal maps give equal keys, while changing one value, one day or swapping values changes the
  // key; an empty map has its own key.
  EXPECT_EQ(app::DayMapKey(demand), app::DayMapKey(app::DayMap(demand)));
  for (const auto* other : {&one_value, &one_day, &swapped}) EXPECT_NE(app::DayMapKey(demand), app::DayMapKey(*other));
  EXPECT_NE(app::DayMapKey(demand), app::DayMapKey({}));
}

}  // namespace
}  // namespace apptest
