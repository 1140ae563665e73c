/*
 * Tests simulated KPI totals, in which an adjustment column stands in for its original column in
 * every formula a KPI builds on, while stored values never change. Totals are taken over the whole
 * table, a category, criteria or a limit slicer, and the comments trace each figure from the
 * fixture's three items. PrepareSimulation cuts one sliced scratch table for a set of criteria,
 * and CleanupSimulation drops it. Results are cached, so identical concurrent requests get one
 * answer. CancelGetSimulationData rejects a total in flight, and nothing is cached for it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/cache/cache.hpp"
#include "app/features/model/model.hpp"
#include "sim_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Fields are doubles compared with EXPECT_DOUBLE_EQ, so expected values such as 60/7 can be
// written as expressions.
struct Expected {
  double count, sum, min, max, avg;
};

// The ASSERT leaves only this helper on an error, so the field checks are skipped but the calling
// test goes on.
void ExpectTotal(const util::Result<app::SimulationKPIResult>& got, const Expected& want) {
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_DOUBLE_EQ(got->Count, want.count);
  EXPECT_DOUBLE_EQ(got->Sum, want.sum);
  EXPECT_DOUBLE_EQ(got->Min, want.min);
  EXPECT_DOUBLE_EQ(got->Max, want.max);
  EXPECT_DOUBLE_EQ(got->Avg, want.avg);
}

using SimulationTotalsTest = SimulationFixture;

TEST_F(SimulationTotalsTest, AdjustmentStandsInForItsOriginalWithoutChangingStoredValues) {
  struct Case {
    const char* what;
    settings::SimulationKPISettings kpi;
    std::string category;
    std::vector<legacy::XmlCriterion> criteria;
    Expected want;
  };
  // All items: sum 84, min 12 (the item with one unit), max 48, average 84/3 = 28. Category A
  // holds the items with 2 and 4 units: 24 + 48 = 72. A category with no items gives zeros
  // everywhere, min and max included. Without an adjustment, each stored Revenue of 20 counts.
  const std::vector<Case> cases = {
      // 12*2 + 12*1 + 12*4
      {"all items", RevenueKpi(), "", {}, {3, 84, 12, 48, 28}},
      {"category A", RevenueKpi(), "A", {}, {2, 72, 24, 48, 36}},
      {"a category no item has", RevenueKpi(), "C", {}, {0, 0, 0, 0, 0}},
      {"criteria", RevenueKpi(), "", {SimCriterion("Class", {"B"})}, {1, 12, 12, 12, 12}},
      // 10*2 + 20*1 + 5*4
      {"no adjustment", Kpi("Revenue", {}), "", {}, {3, 60, 20, 20, 20}},
  };
  // SCOPED_TRACE tags any failure with the case's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectTotal(app::GetSimulationTotal(*app_, c.kpi, "Class", c.category, c.criteria), c.want);
  }
  // After every case the stored columns still hold their loaded values, so the simulation never
  // writes back.
  EXPECT_THAT(Stored("Revenue"), ElementsAre(20, 20, 20));
  EXPECT_THAT(Stored("UnitPrice"), ElementsAre(10, 20, 5));
}

TEST_F(SimulationTotalsTest, PerCategoryKpiUsesSimulatedSumsOfWhatItBuildsOn) {
  // With no category, the single per-category value 84/7 = 12 is the sum, min and max, and the
  // average divides it by the 3 items to give 4.
  AddPerCategoryColumn("RevPerQty", "[Revenue] / [Qty]", false);
  // Simulated revenue 84 over 7 units; stored revenue 60 over 7 units.
  ExpectTotal(
      app::GetSimulationTotal(*app_, Kpi("RevPerQty", {Adjustment("UnitPrice - New", "UnitPrice")}), "", "", {}),
      {3, 12, 12, 12, 4});
  ExpectTotal(app::GetSimulationTotal(*app_, Kpi("RevPerQty", {}), "", "", {}),
              {3, 60.0 / 7, 60.0 / 7, 60.0 / 7, 60.0 / 7 / 3});
}

TEST_F(SimulationTotalsTest, UnknownKpiColumnGivesZerosAndNoError) {
  // A KPI column the evaluation cannot resolve gives a default, all-zero result that still counts
  // as success.
  auto got = app::GetSimulationTotal(*app_, Kpi("Price", {}), "", "", {});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, app::SimulationKPIResult{});
}

TEST_F(SimulationTotalsTest, RepointingTheOriginalColumnChangesTheResultAtOnce) {
  ExpectTotal(app::GetSimulationTotal(*app_, RevenueKpi(), "", "", {}), {3, 84, 12, 48, 28});
  // Now Qty is replaced: 10*12 + 20*12 + 5*12.
  auto repointed = Kpi("Revenue", {Adjustment("UnitPrice - New", "Qty")});
  // The result changes, so the cached total for the first KPI is not reused once the adjustment
  // names a different original; min 5*12 = 60, max 20*12 = 240, average 420/3 = 140.
  ExpectTotal(app::GetSimulationTotal(*app_, repointed, "", "", {}), {3, 420, 60, 240, 140});
}

TEST_F(SimulationTotalsTest, RewriteReplacesWholeReferencesOnly) {
  // "Price" must not turn [UnitPrice] into [UnitNewPrice]; only [Price] changes.
  std::vector<legacy::XmlNode> nodes = {SimCalc("A", "[Price] + [UnitPrice]", 1), SimCalc("NewPrice", "[Price]", 2)};
  // Value entries are rewritten too, and "PRICE" shows that their match ignores letter case.
  nodes[0].Element.CalculatedColumn.DefaultFormula.Values = {{"p", "PRICE"}, {"u", "UnitPrice"}};
  legacy::XmlAdvancedFormulaValue per_key;
  per_key.Key = "K";
  per_key.Formula.FormulaString = "[Price]*2";
  // Per-key formulas are rewritten as well as the default formula.
  nodes[0].Element.CalculatedColumn.Values = {per_key};
  // Rewrites the nodes in place, swapping each whole reference to the original for the
  // adjustment's name, except in the adjustment's own node.
  app::RewriteForAdjustments(nodes, {Adjustment("NewPrice", "Price")});
  const auto& a = nodes[0].Element.CalculatedColumn;
  EXPECT_EQ(a.DefaultFormula.FormulaString, "[NewPrice] + [UnitPrice]");
  EXPECT_EQ(a.DefaultFormula.Values[0].Value, "NewPrice");
  EXPECT_EQ(a.DefaultFormula.Values[1].Value, "UnitPrice");
  EXPECT_EQ(a.Values[0].Formula.FormulaString, "[NewPrice]*2");
  // The adjustment column keeps its own definition.
  EXPECT_EQ(nodes[1].Element.CalculatedColumn.DefaultFormula.FormulaString, "[Price]");
}

TEST_F(SimulationTotalsTest, LimitSlicerTwinStaysApartFromTheWholeTable) {
  // Descending on the Number column Price with a limit of 1 keeps only the highest-priced item.
  app::LimitSlicer top;
  top.sort_direction = "desc";
  top.sort_column = {"Price", "Number"};
  top.limit = 1;
  // The item with the highest price: i2 with Qty 1.
  ExpectTotal(app::GetSimulationTotalWithLimitSlicer(*app_, RevenueKpi(), "", "", {}, top), {1, 12, 12, 12, 12});
  // A whole-table total between two sliced ones is unaffected, and the sliced total repeats, so
  // the two results never share a cache entry.
  ExpectTotal(app::GetSimulationTotal(*app_, RevenueKpi(), "", "", {}), {3, 84, 12, 48, 28});
  ExpectTotal(app::GetSimulationTotalWithLimitSlicer(*app_, RevenueKpi(), "", "", {}, top), {1, 12, 12, 12, 12});
  // The backslash escapes the underscore in the LIKE pattern, so only tables named with a literal
  // "sim_" prefix match; none may remain.
  EXPECT_THAT(Tables("sim\\_%"), IsEmpty());
}

TEST_F(SimulationTotalsTest, SlicedTableLivesFromPrepareToCleanup) {
  const std::vector<legacy::XmlCriterion> class_a = {SimCriterion("Class", {"A"})};
  ASSERT_FALSE(app::PrepareSimulation(*app_, class_a));
  // Preparing twice with the same criteria must still leave a single sliced table.
  ASSERT_FALSE(app::PrepareSimulation(*app_, class_a));
  const auto sliced = Tables("sim_sliced_%");
  ASSERT_THAT(sliced, SizeIs(1));
  EXPECT_EQ(app_->SimActiveTable().first, sliced[0]);

  // Totals whose criteria equal the prepared ones are taken against the active slice.
  ExpectTotal(app::GetSimulationTotal(*app_, RevenueKpi(), "", "", class_a), {2, 72, 24, 48, 36});
  // Other criteria never read a slice cut for different ones.
  ExpectTotal(app::GetSimulationTotal(*app_, RevenueKpi(), "", "", {SimCriterion("Class", {"B"})}),
              {1, 12, 12, 12, 12});

  app::CleanupSimulation(*app_);
  EXPECT_THAT(Tables("sim_sliced_%"), IsEmpty());
  EXPECT_EQ(app_->SimActiveTable().first, "");
  // A second cleanup with no active slice must neither fail nor change state.
  app::CleanupSimulation(*app_);  // nothing active: nothing happens

  // Empty criteria create no slice.
  ASSERT_FALSE(app::PrepareSimulation(*app_, {}));
  EXPECT_THAT(Tables("sim_sliced_%"), IsEmpty());
}

TEST_F(SimulationTotalsTest, UnconvertibleCriteriaFailPrepareAndLeaveNoTable) {
  // A Number-typed criterion whose value cannot be converted makes Prepare return an error, with
  // no table and no active name left behind.
  auto bad = SimCriterion("Price", {"not a number"}, "Number");
  EXPECT_TRUE(app::PrepareSimulation(*app_, {bad}));
  EXPECT_THAT(Tables("sim_sliced_%"), IsEmpty());
  EXPECT_EQ(app_->SimActiveTable().first, "");
}

TEST_F(SimulationTotalsTest, ScratchTablesNeverReachASavedProject) {
  ASSERT_FALSE(app::PrepareSimulation(*app_, {SimCriterion("Class", {"A"})}));
  auto open = app_->Current();
  // A hand-made sim_ table joins the prepared slice, so saving must drop both kinds of scratch
  // table.
  ASSERT_TRUE(open.Project->Db.Exec(open.projectCtx, "CREATE TABLE sim_grid_1 (x)"));
  const auto path = dir_ / "saved.tulx";
  // Saving removes sim_ tables from the open project as well as from the saved file, as the checks
  // before and after Load show.
  ASSERT_FALSE(app_->saveProjectFileAs(path.string()));
  EXPECT_THAT(Tables("sim\\_%"), IsEmpty());
  Load(path);
  EXPECT_THAT(Tables("sim\\_%"), IsEmpty());
}

TEST_F(SimulationTotalsTest, IdenticalRequestsShareOneEvaluationAndCache) {
  std::vector<std::future<util::Result<app::SimulationKPIResult>>> calls;
  // Four concurrent identical requests must all return the category A figures.
  for (int i = 0; i < 4; ++i) {
    calls.push_back(
        std::async(std::launch::async, [&] { return app::GetSimulationTotal(*app_, RevenueKpi(), "Class", "A", {}); }));
  }
  for (auto& c : calls) ExpectTotal(c.get(), {2, 72, 24, 48, 36});
  // Stored values changed behind the cache's back do not show: the result is cached.
  auto open = app_->Current();
  // Changing Qty behind the cache leaves the next identical request at 72, which shows it was
  // answered from the cache.
  ASSERT_TRUE(open.Project->Db.Exec(open.projectCtx, "UPDATE StateTable SET Qty = 100"));
  ExpectTotal(app::GetSimulationTotal(*app_, RevenueKpi(), "Class", "A", {}), {2, 72, 24, 48, 36});
}

class SimulationCancelTest : public SimulationFixture {
 protected:
  // Adds items x4 to x300000, all in class A, so that evaluating Revenue takes long enough to be
  // cancelled midway.
  void SetUp() override {
    SimulationFixture::SetUp();
    auto open = app_->Current();
    auto r = open.Project->Db.Exec(open.projectCtx,
                                   "WITH RECURSIVE n(i) AS (SELECT 4 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
                                   "INSERT INTO StateTable (ItemID, Price, Qty, Class, UnitPrice, Revenue) "
                                   "SELECT 'x' || i, i % 50, i % 7, 'A', i % 50, (i % 50) * (i % 7) FROM n");
    ASSERT_TRUE(r) << r.error().Message();
  }
};

TEST_F(SimulationCancelTest, TotalCancelledWhileEvaluatingIsRejectedAndCachesNothing) {
  const auto kpi = RevenueKpi();
  // The adjustment's own column is evaluated first: once its values are in the data cache,
  // the total is evaluating what is built on it (300,000 rows).
  auto model = app::GetModel(*app_);
  ASSERT_TRUE(model);
  const legacy::XmlNode* adjusted = nullptr;
  for (const auto& node : model->Nodes) {
    if (node.Element.CalculatedColumn.Name == "UnitPrice - New") adjusted = &node;
  }
  ASSERT_NE(adjusted, nullptr);
  // This is the data cache key under which the adjustment column's values appear once the first
  // evaluation step has finished.
  const std::string first_step = app::calculateFormulaCtxKey(util::Context::Background(), *adjusted, {});

  auto running = std::async(std::launch::async, [&] { return app::GetSimulationTotal(*app_, kpi, "", "", {}); });
  // Polls until that step is cached, and fails if the total finished first, since cancelling would
  // then prove nothing.
  while (!cache::GetFromCache<processing::RowValues>(first_step)) {
    ASSERT_NE(running.wait_for(std::chrono::milliseconds(1)), std::future_status::ready)
        << "the total ended before it reached the dependent column";
  }
  // Cancelling must reject the total with a Canceled error and leave the simulation cache empty.
  app_->CancelGetSimulationData();
  auto got = running.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(util::Canceled())) << got.error().Message();
  EXPECT_EQ(cache::Simulation().Size(), 0u);
  // Later requests run under the fresh context (on a slice of one item, to stay quick).
  const std::vector<legacy::XmlCriterion> class_b = {SimCriterion("Class", {"B"})};
  // Running on the one class B item keeps the check quick, and it shows that a cancel does not
  // carry over to later requests.
  ASSERT_FALSE(app::PrepareSimulation(*app_, class_b));
  ExpectTotal(app::GetSimulationTotal(*app_, kpi, "", "", class_b), {1, 12, 12, 12, 12});
  app::CleanupSimulation(*app_);
}

}  // namespace
}  // namespace apptest
