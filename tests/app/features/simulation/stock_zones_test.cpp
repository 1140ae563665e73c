// The stock graph and the reorder-point run under a fixed clock west of, at and east of
// UTC, early, at noon and late on the same local day: transaction dates without a zone are
// calendar days, so every clock gives the same days and levels. The process zone stays
// UTC throughout: only the injected clock says where "now" is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app/features/simulation/transaction_fixture.hpp"
#include "util/format.hpp"

namespace apptest {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;

struct LocalClock {
  int offset_hours;
  int hour;
  int minute;
};

const LocalClock kClocks[] = {
    {-8, 0, 30}, {-8, 12, 0}, {-8, 23, 30}, {0, 0, 30}, {0, 12, 0}, {0, 23, 30}, {10, 0, 30}, {10, 12, 0}, {10, 23, 30},
};

// 2024-06-15 at the clock's local time.
app::ZonedTime Now(const LocalClock& c) {
  const local_days day{year(2024) / June / 15};
  return app::ZonedTime::FromLocal(local_time<nanoseconds>(day + hours(c.hour) + minutes(c.minute)),
                                   hours(c.offset_hours));
}

// The RFC 3339 form of the clock's zone.
std::string ZoneText(const LocalClock& c) {
  if (c.offset_hours == 0) return "Z";
  return util::Format("%s%02d:00", c.offset_hours < 0 ? "-" : "+",
                      c.offset_hours < 0 ? -c.offset_hours : c.offset_hours);
}

std::string Trace(const LocalClock& c) { return util::Format("UTC%s %02d:%02d", ZoneText(c), c.hour, c.minute); }

class StockZoneTest : public TransactionTest {
 protected:
  void SetUp() override {
    TransactionTest::SetUp();
    // Item A: stock 6, reorder point 5, reorder quantity 10, lead time 2.
    // Item S: stock 5, reorder point 10, reorder quantity 4, lead time 2.
    OpenWith({{"A", 6.0, 5.0, 10.0, 2.0}, {"S", 5.0, 10.0, 4.0, 2.0}});
    Procurement("A", 10, "2024-06-12");
    Sale("A", 3, "2024-06-13");
    Sale("A", 4, "2024-06-14 09:00:00");
    Sale("S", 3, "2024-06-14");
  }
  void Use(const LocalClock& c) {
    const app::ZonedTime now = Now(c);
    app::SetTransactionClock([now] { return now; });
    cache::ClearAllCache();
  }
};

TEST_F(StockZoneTest, GraphHasEveryDayFromTheFirstTransactionToTodayInEveryZone) {
  for (const auto& c : kClocks) {
    SCOPED_TRACE(Trace(c));
    Use(c);
    auto g = app::GetTransactionGraphData(*app_, "A", false, 0, {}, {});
    ASSERT_TRUE(g) << g.error().Message();
    const std::string zone = ZoneText(c);

    // Backwards from today's 6: 10 before the sale of 4, 13 before the sale of 3, 3 before the purchase of 10.
    EXPECT_THAT(Levels(g->DataPoints), ElementsAre(Level{"2024-06-15", 6}, Level{"2024-06-14", 10},
                                                   Level{"2024-06-13", 13}, Level{"2024-06-12", 3, true, 10}));
    EXPECT_EQ(g->DataPoints[0].Date, Now(c));
    EXPECT_EQ(g->DataPoints[3].SuggestedPurchaseAmount, 10);  // 3 <= 5, 3 + 10 > 5
    EXPECT_THAT(Levels(g->CollapsedGraphData), ElementsAre(Level{"2024-06-12", 3, true, 10}, Level{"2024-06-13", 13},
                                                           Level{"2024-06-14", 10}, Level{"2024-06-15", 6}));
    // From 3 on the 12th: 10 ordered at once arrive on the 14th; the sales of 3 and 4 leave 6.
    EXPECT_THAT(Levels(g->OptimalGraphData),
                ElementsAre(Level{"2024-06-12", 3}, Level{"2024-06-13", 3}, Level{"2024-06-14", 10, true, 10},
                            Level{"2024-06-14", 10}, Level{"2024-06-15", 6}));
    EXPECT_THAT(Levels(g->CollapsedOptimalGraphData),
                ElementsAre(Level{"2024-06-12", 3}, Level{"2024-06-13", 3}, Level{"2024-06-14", 10, true, 10},
                            Level{"2024-06-15", 6}));
    // The simulated and policy days are local midnights.
    ASSERT_FALSE(g->OptimalGraphData.empty());
    EXPECT_EQ(app::FormatRfc3339(g->OptimalGraphData.front().Date), "2024-06-12T00:00:00" + zone);
    std::vector<std::string> reorder_points;
    for (const auto& p : g->ReorderPointData) {
      reorder_points.push_back(util::Format("%s %v", app::FormatRfc3339(p.Date), p.Units));
    }
    EXPECT_THAT(reorder_points, ElementsAre("2024-06-12T00:00:00" + zone + " 5", "2024-06-13T00:00:00" + zone + " 5",
                                            "2024-06-14T00:00:00" + zone + " 5", "2024-06-15T00:00:00" + zone + " 5"));
    EXPECT_EQ(g->LeadTimeData.size(), 4u);
  }
}

TEST_F(StockZoneTest, ReorderPointRunFromAStoredDayToNowInEveryZone) {
  auto transactions = app::getTransactionGraphDataPoints(*app_, "S");
  ASSERT_TRUE(transactions) << transactions.error().Message();
  for (const auto& c : kClocks) {
    SCOPED_TRACE(Trace(c));
    Use(c);
    const std::string zone = ZoneText(c);
    // From 5 on the 13th: 8 ordered (5 + 4 is not above 10) arrive on the 15th; after the
    // sale of 3 on the 14th the position 2 + 8 is at the reorder point: 4 more, due on the 16th.
    auto line =
        app::getWhatIfGraphData(*app_, "S", 5, At("2024-06-13"), Now(c), *transactions, settings_, false, {}, {});
    ASSERT_TRUE(line) << line.error().Message();
    EXPECT_THAT(Levels(*line), ElementsAre(Level{"2024-06-13", 5}, Level{"2024-06-14", 5},
                                           Level{"2024-06-15", 10, true, 8}, Level{"2024-06-15", 10}));
    ASSERT_FALSE(line->empty());
    EXPECT_EQ(app::FormatRfc3339(line->front().Date), "2024-06-13T00:00:00" + zone);

    // A stored date of today counts from today; one of tomorrow is after now.
    auto today = app::buildSimulationDateRange(At("2024-06-15"), Now(c));
    ASSERT_TRUE(today) << today.error().Message();
    ASSERT_EQ(today->size(), 1u);
    EXPECT_EQ(app::FormatRfc3339(today->front()), "2024-06-15T00:00:00" + zone);
    auto tomorrow = app::buildSimulationDateRange(At("2024-06-16"), Now(c));
    ASSERT_FALSE(tomorrow);
    EXPECT_EQ(tomorrow.error().Message(), "from must be before to");
  }
}

}  // namespace
}  // namespace apptest
