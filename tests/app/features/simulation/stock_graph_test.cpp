/*
 * Tests the per-item stock graph: actual levels rebuilt backwards from current stock through sales
 * and procurements, the simulated optimal line that follows the reorder rule, the policy series,
 * and per-day collapsing and gap filling. It also tests the page operations that decode what-if
 * values and history, and those that read and write the transaction settings. SetUp opens master
 * data for four items and gives A a purchase and two sales. Graph wraps GetTransactionGraphData
 * and returns an empty holder on error. The fixture's current time is noon on June 15 unless
 * SetNow moves it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "app/features/simulation/simulation.hpp"
#include "app/features/simulation/transaction_fixture.hpp"
#include "host/dispatcher.hpp"
#include "support/temp_dir.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Used as an infinite reorder point, and as a lead time, to check that no order is placed.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Renders each point as its RFC 3339 date and units, so whole series compare as readable strings.
std::vector<std::string> Series(const app::Points& points) {
  std::vector<std::string> out;
  for (const auto& p : points) out.push_back(util::Format("%s %v", app::FormatRfc3339(p.Date), p.Units));
  return out;
}

class StockGraphTest : public TransactionTest {
 protected:
  void SetUp() override {
    TransactionTest::SetUp();
    // As the assertions trace, A has current stock 6, reorder point 5, order quantity 10 and lead
    // time 2; D has reorder point 3, and N has an infinite reorder point.
    OpenWith({{"A", 6.0, 5.0, 10.0, 2.0},
              {"C", 10.0, 0.0, 0.0, 1.0},
              {"D", 4.0, 3.0, 2.0, 1.0},
              {"N", 1.0, kInf, 1.0, 1.0}});
    Procurement("A", 10, "2024-06-12");
    Sale("A", 3, "2024-06-13");
    Sale("A", 4, "2024-06-14 09:00:00");
  }
  app::TransactionGraphDataHolder Graph(const std::string& item, app::WhatIfValues what_if = {}) {
    auto g = app::GetTransactionGraphData(*app_, item, false, 0, what_if, {});
    EXPECT_TRUE(g) << g.error().Message();
    return g ? *g : app::TransactionGraphDataHolder{};
  }
};

TEST_F(StockGraphTest, ActualOptimalAndPolicySeriesOfAnItem) {
  const auto g = Graph("A");
  // Backwards from today's 6: before the sale of 4, 10; before the sale of 3, 13; before the purchase of 10, 3.
  EXPECT_THAT(Levels(g.DataPoints), ElementsAre(Level{"2024-06-15", 6}, Level{"2024-06-14", 10},
                                                Level{"2024-06-13", 13}, Level{"2024-06-12", 3, true, 10}));
  EXPECT_EQ(g.DataPoints[3].SuggestedPurchaseAmount, 10);  // 3 <= 5, 3 + 10 > 5
  // DataPoints run newest first, and the newest is stamped at the current time; the collapsed
  // series runs oldest first.
  EXPECT_EQ(g.DataPoints[0].Date, At("2024-06-15T12:00:00Z"));
  EXPECT_THAT(Levels(g.CollapsedGraphData), ElementsAre(Level{"2024-06-12", 3, true, 10}, Level{"2024-06-13", 13},
                                                        Level{"2024-06-14", 10}, Level{"2024-06-15", 6}));
  // From 3 on the 12th: order 10 at once (lead time 2), arriving on the 14th; sales of 3 and 4.
  EXPECT_THAT(Levels(g.OptimalGraphData),
              ElementsAre(Level{"2024-06-12", 3}, Level{"2024-06-13", 3}, Level{"2024-06-14", 10, true, 10},
                          Level{"2024-06-14", 10}, Level{"2024-06-15", 6}));
  // Collapsing keeps one point for the 14th, the purchase point.
  EXPECT_THAT(Levels(g.CollapsedOptimalGraphData),
              ElementsAre(Level{"2024-06-12", 3}, Level{"2024-06-13", 3}, Level{"2024-06-14", 10, true, 10},
                          Level{"2024-06-15", 6}));
  // The reorder point is drawn once per day, at midnight.
  EXPECT_THAT(Series(g.ReorderPointData), ElementsAre("2024-06-12T00:00:00Z 5", "2024-06-13T00:00:00Z 5",
                                                      "2024-06-14T00:00:00Z 5", "2024-06-15T00:00:00Z 5"));
  EXPECT_EQ(g.ROQData.size(), 4u);
  EXPECT_EQ(g.LeadTimeData.back().Units, 2);
  EXPECT_THAT(g.SafetyStockData, IsEmpty());
  EXPECT_THAT(g.MaxStockData, IsEmpty());
  EXPECT_THAT(g.ForecastGraphData, IsEmpty());  // no sales a year ago

  // Data points serialise with snake_case keys and policy series with capitalised keys, in field
  // order.
  nlohmann::ordered_json j = g;
  EXPECT_EQ(
      j["data"][3].dump(),
      R"({"date":"2024-06-12T00:00:00Z","value":3.0,"is_purchase":true,"purchase_amount":10.0,"suggested_purchase_amount":10.0})");
  EXPECT_EQ(j["reorder_point_data"][0].dump(), R"({"Units":5.0,"Date":"2024-06-12T00:00:00Z","Type":""})");
  // An empty series still serialises as an array.
  EXPECT_TRUE(j["max_stock_data"].is_array());
}

TEST_F(StockGraphTest, WhatIfValueReplacesAPolicyColumn) {
  // A reorder point of 0 orders nothing until the stock falls to 0.
  const auto g = Graph("A", {{"ROP", 0}});
  // The 13th ends at 0: order 10, arriving on the 15th onto -4.
  EXPECT_THAT(Levels(g.OptimalGraphData),
              ElementsAre(Level{"2024-06-12", 3}, Level{"2024-06-13", 3}, Level{"2024-06-14", 0},
                          Level{"2024-06-15", 6, true, 10}, Level{"2024-06-15", 6}));
  EXPECT_EQ(g.ReorderPointData.front().Units, 0);
  EXPECT_EQ(g.DataPoints[3].SuggestedPurchaseAmount, 0);  // 3 is above the reorder point
}

// simulateInventory results are cached; alternating demands 3, 4, 3 return different lines, so the
// demand map is part of the key.
TEST_F(StockGraphTest, SimulationsOfAnotherDemandAreNotTakenFromTheCache) {
  std::vector<app::ZonedTime> days;
  for (int i = 0; i < 3; ++i) days.push_back(app::AddDays(At("2024-06-12"), i));
  // From 20, above the reorder point of 5: no orders, only the demand of the 13th.
  auto run = [&](double demand) {
    // Starts from 20 over the three days, with demand only on the 13th.
    auto line = app::simulateInventory(*app_, "A", settings_, 20, days, {{"2024-06-13", demand}}, {}, {});
    EXPECT_TRUE(line) << line.error().Message();
    return line ? Levels(*line) : std::vector<Level>{};
  };
  EXPECT_THAT(run(3), ElementsAre(Level{"2024-06-12", 20}, Level{"2024-06-13", 20}, Level{"2024-06-14", 17}));
  EXPECT_THAT(run(4), ElementsAre(Level{"2024-06-12", 20}, Level{"2024-06-13", 20}, Level{"2024-06-14", 16}));
  EXPECT_THAT(run(3), ElementsAre(Level{"2024-06-12", 20}, Level{"2024-06-13", 20}, Level{"2024-06-14", 17}));
}

TEST_F(StockGraphTest, ResultHoldsForTheDayAndMovesWithIt) {
  const auto first = Graph("A");
  // A sale added after the first call is not seen, because transactions stay in the data cache.
  Sale("A", 1, "2024-06-15 08:00:00");  // the data cache is not cleared
  EXPECT_EQ(Levels(Graph("A").DataPoints), Levels(first.DataPoints));
  // Moving to the next day extends the collapsed line to the 16th at the same level 6, while
  // DataPoints keep their four entries.
  SetNow("2024-06-16T12:00:00Z");
  const auto next = Graph("A");
  // The transactions stay cached until the data cache is cleared; the days move on.
  EXPECT_EQ(next.DataPoints.size(), 4u);
  EXPECT_EQ(Levels(next.CollapsedGraphData).back(), (Level{"2024-06-16", 6}));
}

TEST_F(StockGraphTest, FutureTransactionsAndEmptyHistories) {
  Sale("C", 2, "2024-06-10");
  // The procurement lies after the current day, so no point is drawn for it.
  Procurement("C", 5, "2024-06-20");
  const auto c = Graph("C");
  // Days before today keep their own levels; the future day is not drawn.
  EXPECT_THAT(Levels(c.CollapsedGraphData),
              ElementsAre(Level{"2024-06-10", 7}, Level{"2024-06-11", 10}, Level{"2024-06-12", 10},
                          Level{"2024-06-13", 10}, Level{"2024-06-14", 10}, Level{"2024-06-15", 10}));

  // D has no transactions: every line is empty except the reorder series, which still has one
  // point for today with D's reorder point of 3.
  const auto d = Graph("D");
  EXPECT_THAT(d.DataPoints, IsEmpty());
  EXPECT_THAT(d.CollapsedGraphData, IsEmpty());
  EXPECT_THAT(d.OptimalGraphData, IsEmpty());
  EXPECT_THAT(d.ForecastGraphData, IsEmpty());
  EXPECT_THAT(Series(d.ReorderPointData), ElementsAre("2024-06-15T00:00:00Z 3"));
}

TEST_F(StockGraphTest, InfiniteReorderPointEndsWithoutOrders) {
  Sale("N", 1, "2023-06-20");
  Sale("N", 1, "2024-01-10");
  // N's two sales lie months apart, and the infinite what-if reorder point must end the run with
  // no purchase point.
  const auto n = Graph("N", {{"ROP", kInf}});
  ASSERT_FALSE(n.OptimalGraphData.empty());
  for (const auto& p : n.OptimalGraphData) EXPECT_FALSE(p.IsPurchase);
}

TEST_F(StockGraphTest, FailuresAreErrors) {
  EXPECT_FALSE(app::GetTransactionGraphData(*app_, "no such item", false, 0, {}, {}));
  // Clearing the master data reorder column and saving makes the graph fail instead of drawing
  // without a reorder point.
  settings_.MasterDataReorderColumn = "";
  Save();
  EXPECT_FALSE(app::GetTransactionGraphData(*app_, "A", false, 0, {}, {}));
}

// The simulation feature's operations bound on a dispatcher of the page contract.
std::unique_ptr<host::Dispatcher> BoundDispatcher(app::App& app) {
  // Parse failure is recorded with EXPECT and yields nullptr, so callers must check the pointer
  // before use.
  auto contract =
      host::Contract::Parse(testsupport::ReadFile(fs::path(OV_FIXTURES_DIR) / "../../contract/bridge.json"));
  EXPECT_TRUE(contract) << contract.error().Message();
  if (!contract) return nullptr;
  auto dispatcher = std::make_unique<host::Dispatcher>(std::move(*contract));
  EXPECT_FALSE(app::BindSimulationOperations(*dispatcher, app));
  return dispatcher;
}

TEST_F(StockGraphTest, PageCallsDecodeWhatIfValuesAndHistory) {
  auto bound = BoundDispatcher(*app_);
  ASSERT_TRUE(bound);
  host::Dispatcher& dispatcher = *bound;
  // The history supplies an ROQ series with one labelled value, which reappears as the graph's
  // roq_data units.
  const auto history = nlohmann::ordered_json::parse(
      R"({"ROQ": {"column": "ROQ", "data": [{"label": "June 24", "value": 3, "found": true}]}})");
  auto graph =
      dispatcher.Call("GetTransactionGraphData", nlohmann::ordered_json::array({"A", false, 0, {{"ROP", 0}}, history}));
  ASSERT_TRUE(graph) << graph.error().Message();
  EXPECT_EQ((*graph)["roq_data"][0]["Units"], 3.0);
  EXPECT_EQ((*graph)["reorder_point_data"][0]["Units"], 0.0);
  // With the what-if reorder point of 0 the optimal line's third point is the 14th, as in the
  // what-if test.
  EXPECT_EQ((*graph)["optimal_data"][2]["date"], "2024-06-14T00:00:00Z");

  auto page =
      dispatcher.Call("GetE2ETransactionData", nlohmann::ordered_json::array({"A", 1, 0, "Qty", "desc", "", ""}));
  ASSERT_TRUE(page) << page.error().Message();
  // A's three transactions, the purchase of 10 and two sales, sorted by Qty descending, put the 10
  // first.
  EXPECT_EQ((*page)["row_count"], 3);
  EXPECT_EQ((*page)["rows"][0]["Qty"], 10.0);
  auto columns = dispatcher.Call("GetTransactionWhatIfAdjustmentColumns", nlohmann::ordered_json::array());
  ASSERT_TRUE(columns) << columns.error().Message();
  EXPECT_TRUE(columns->empty());  // no policy column is calculated
}

TEST_F(StockGraphTest, PageCallsReadAndWriteTheSettingsAndListGraphColumns) {
  auto bound = BoundDispatcher(*app_);
  ASSERT_TRUE(bound);
  auto read = bound->Call("GetE2ETransactionSettings", nlohmann::ordered_json::array());
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ((*read)["reference_id_column"], "Item");
  EXPECT_EQ((*read)["master_data_lead_time_column"], "LT");

  // Changes a copy of the record it read, so untouched fields such as the procurement date column
  // survive the write.
  auto record = *read;
  record["sale_date_column"] = "";
  record["expected_growth_percentage"] = 0.25;
  record["simulation_value_options"] = {"ROP", "ROQ"};
  ASSERT_TRUE(bound->Call("UpdateE2ETransactionSettings", nlohmann::ordered_json::array({record})));
  auto stored = app::GetE2ETransactionSettings(*app_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->SaleDateColumn, "");
  EXPECT_EQ(stored->ExpectedGrowthPercentage, 0.25);
  EXPECT_THAT(stored->SimulationValueOptions, ElementsAre("ROP", "ROQ"));
  EXPECT_EQ(stored->ProcurementDateColumn, "PDate");
  // A record of the wrong shape is refused and changes nothing.
  EXPECT_FALSE(bound->Call("UpdateE2ETransactionSettings",
                           nlohmann::ordered_json::array({{{"expected_growth_percentage", "a lot"}}})));
  EXPECT_EQ(app::GetE2ETransactionSettings(*app_)->ExpectedGrowthPercentage, 0.25);

  // Both tables' columns once each, a shared one where the procurement table has it.
  auto columns = bound->Call("GetLumexDrilldownColumnsForGraph", nlohmann::ordered_json::array());
  ASSERT_TRUE(columns) << columns.error().Message();
  // Item and Qty are shared by both tables and listed once, at the procurement table's position.
  EXPECT_EQ(*columns, nlohmann::ordered_json::parse(R"([
    {"name": "Item", "type": "Text"}, {"name": "Qty", "type": "Number"}, {"name": "PDate", "type": "Text"},
    {"name": "Supplier", "type": "Text"}, {"name": "SDate", "type": "Text"}, {"name": "Channel", "type": "Text"}])"));
}

TEST(StockLineTest, CollapseAndFillPerDay) {
  // Within March 1 the later sale is listed before the earlier purchase, as in a newest-first
  // line.
  const app::StockLine newest_first = {
      {At("2024-03-05T12:00:00Z"), 20, false, 0, 0},
      {At("2024-03-01T15:00:00Z"), 24, false, 0, 0},  // the sale, listed first
      {At("2024-03-01T09:00:00Z"), 14, true, 10, 0},
  };
  // Collapsing yields one point per day, oldest first, and March 1 keeps the level 14 and the
  // purchase flag of its earliest point.
  EXPECT_THAT(Levels(app::collapseDataPerDay(newest_first)),
              ElementsAre(Level{"2024-03-01", 14, true, 0}, Level{"2024-03-05", 20}));
  // A gap of three days carries the next later day's value.
  EXPECT_THAT(Levels(app::fillMissingDaysInternal(app::collapseDataPerDay(newest_first), At("2024-03-01"),
                                                  At("2024-03-06T10:00:00Z"))),
              ElementsAre(Level{"2024-03-01", 14, true, 0}, Level{"2024-03-02", 20}, Level{"2024-03-03", 20},
                          Level{"2024-03-04", 20}, Level{"2024-03-05", 20}, Level{"2024-03-06", 20}));
  // Filling an empty line yields nothing, whatever the range.
  EXPECT_THAT(app::fillMissingDaysInternal({}, At("2024-03-01"), At("2024-03-06")), IsEmpty());
}

}  // namespace
}  // namespace apptest
