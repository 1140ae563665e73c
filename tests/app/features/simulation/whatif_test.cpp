#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/features/simulation/transaction_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

app::ItemHistoryData History(std::vector<app::ItemHistoryDataPoint> points) { return {"", std::move(points)}; }

class WhatIfTest : public TransactionTest {};

TEST_F(WhatIfTest, MonthInputsFromHistoryAndWhatIfValues) {
  const app::ItemHistory history = {
      {"ROQ", History({{"February 24", 3, true}, {"March 24", nullptr, false}, {"April 24", 12, true}})},
      {"LT", History({{"June 24", 7, true}})},
      {"ROP", History({{"March 24", "n/a", true}, {"April 24", 1, true}})},
      {"Sales", History({{"March 24", nullptr, false}, {"April 24", "text", true}, {"May 24", 9, true}})},
  };
  const app::WhatIfValues what_if = {{"LT", 9}, {"ROP", 4}, {"Sales", 2}, {"Other", 1}};
  struct Case {
    int month, year;
    app::WhatIfValues want;
  };
  const Case cases[] = {
      // March: the next known month stands in; a text value takes nothing and ends the walk.
      {3, 2024, {{"ROQ", 12}, {"LT", 9}, {"ROP", 4}, {"Sales", 2}, {"Other", 1}}},
      {4, 2024, {{"ROQ", 12}, {"LT", 9}, {"ROP", 1}, {"Sales", 2}, {"Other", 1}}},
      // June: the history's 7 wins over the what-if 9.
      {6, 2024, {{"LT", 7}, {"ROP", 4}, {"Sales", 2}, {"Other", 1}}},
      {6, 2023, {{"LT", 9}, {"ROP", 4}, {"Sales", 2}, {"Other", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::extractHistoricCustomColumnValuesForMonth(c.month, c.year, history, what_if), c.want)
        << c.month << "/" << c.year;
  }
}

TEST_F(WhatIfTest, PolicySeriesDayByDay) {
  OpenWith({{"A", 6.0, 5.0, 10.0, 2.0}});
  const app::ItemHistory history = {{"ROQ", History({{"May 24", 8, true}, {"June 24", nullptr, false}})}};
  std::vector<app::ZonedTime> days = {At("2024-05-31"), At("2024-06-01"), At("2024-07-02")};
  auto series = [&](app::PolicyColumn which, const app::WhatIfValues& what_if, const std::vector<app::ZonedTime>& d) {
    auto s = app::getWhatIfPolicyData(*app_, which, "A", settings_, what_if, history, d);
    EXPECT_TRUE(s) << s.error().Message();
    std::vector<double> out;
    if (s) {
      for (const auto& p : *s) out.push_back(p.Units);
    }
    return out;
  };
  // May from the history; June has none: the what-if value, else the stored 10; July counts as June.
  EXPECT_THAT(series(app::PolicyColumn::ROQ, {}, days), ElementsAre(8, 10, 10));
  EXPECT_THAT(series(app::PolicyColumn::ROQ, {{"ROQ", 4}}, days), ElementsAre(8, 4, 4));
  EXPECT_THAT(series(app::PolicyColumn::LeadTime, {}, days), ElementsAre(2, 2, 2));
  // No days: one point now with the stored value.
  auto none = app::getWhatIfPolicyData(*app_, app::PolicyColumn::ReorderPoint, "A", settings_, {}, history, {});
  ASSERT_TRUE(none);
  ASSERT_EQ(none->size(), 1u);
  EXPECT_EQ(none->front().Units, 5);
  EXPECT_EQ(none->front().Date, At("2024-06-15T12:00:00Z"));

  // Two points of one day: the map keeps the later.
  EXPECT_EQ(app::convertToDateMap({{1, At("2024-06-01T01:00:00Z"), ""}, {2, At("2024-06-01T02:00:00Z"), ""}}),
            (app::DayMap{{"2024-06-01", 2}}));
  // An item without a state-table row fails.
  EXPECT_FALSE(app::getWhatIfPolicyData(*app_, app::PolicyColumn::ROQ, "nobody", settings_, {}, history, days));
}

TEST_F(WhatIfTest, AdjustmentColumnsFromTheDependencyWalk) {
  // R = [Sales] + [Name-free inputs]; P uses R and Sales; the lead time is a plain column.
  OpenWith({{"A", 6.0, 5.0, 10.0, 2.0}}, {CalcNode("Base", "[Sales] * [Stock]"),
                                          CalcNode("R", "[Base] + [LT] + [Sales]"), CalcNode("P", "[Sales] / 2")});
  struct Case {
    const char* roq;
    const char* reorder;
    const char* lead;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"R", "ROP", "LT", {"Base", "Sales", "Stock", "R", "LT"}},
      {"R", "P", "LT", {"Base", "Sales", "Stock", "R", "LT", "P"}},
      {"ROQ", "P", "", {"P", "Sales", ""}},
      {"ROQ", "ROP", "LT", {}},  // neither is a calculated column
      {"r", "ROP", "LT", {}},    // names compare exactly
  };
  for (const auto& c : cases) {
    settings_.MasterDataROQColumn = c.roq;
    settings_.MasterDataReorderColumn = c.reorder;
    settings_.MasterDataLeadTimeColumn = c.lead;
    Save();
    auto got = app::GetTransactionWhatIfAdjustmentColumns(*app_);
    ASSERT_TRUE(got) << got.error().Message();
    // Each calculated column comes before its inputs, which come in any order.
    std::vector<std::string> sorted_got = *got, sorted_want = c.want;
    EXPECT_EQ(got->size(), c.want.size()) << c.roq << " " << c.reorder;
    std::sort(sorted_got.begin(), sorted_got.end());
    std::sort(sorted_want.begin(), sorted_want.end());
    EXPECT_EQ(sorted_got, sorted_want) << c.roq << " " << c.reorder;
    if (!c.want.empty()) {
      EXPECT_EQ(got->back(), c.want.back());
    }
    if (!got->empty() && std::string(c.roq) == "R") {
      EXPECT_EQ(got->front(), "Base");
      EXPECT_LT(std::find(got->begin(), got->end(), "Base"), std::find(got->begin(), got->end(), "R"));
    }
  }
}

}  // namespace
}  // namespace apptest
