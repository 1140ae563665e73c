#include "processing/in_memory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "builders.hpp"
#include "processing/categorization.hpp"
#include "project_fixture.hpp"

namespace processing {
namespace {

using namespace processing::testing;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

const std::vector<legacy::ImportColumn> kColumns = {
    {"Item", "ID"}, {"Cls", "Text"}, {"Sales", "Number"}, {"Price", "Number"}};

// Revenue = Sales * Price; Bonus keyed by Cls: A -> Revenue * 2, b -> Revenue + 1, else 0;
// Total = Bonus + 1.
legacy::XmlModel Model() {
  return legacy::XmlModel{{Root(), Calc("Revenue", "[Sales] * [Price]"),
                           Calc("Bonus", "0", "Cls", {{"A", "[Revenue] * 2"}, {"b", "[Revenue] + 1"}}),
                           Calc("Total", "[Bonus] + 1")}};
}

class InMemory : public ::testing::Test {
 protected:
  InMemory() : p(kColumns, Model()) {
    p.Insert("StateTable", {{"i1", "A", 2, 3, 6, nullptr, nullptr},
                            {"i2", "B", 4, 5, 20, nullptr, nullptr},
                            {"i3", "C", 1, 1, 1, nullptr, nullptr},
                            {"i4", nullptr, 1, 1, 1, nullptr, nullptr}});
  }
  legacy::XmlNode Node(int i) { return Model().Nodes[static_cast<std::size_t>(i)]; }
  EngineProject p;
};

TEST_F(InMemory, PerKeyFormulasReplacementsAndSlices) {
  auto all = CalculateFormulaCtx(util::Context::Background(), p.project, {}, Node(1));
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_THAT(*all, UnorderedElementsAre(Pair("i1", 6), Pair("i2", 20), Pair("i3", 1), Pair("i4", 1)));

  // Keys match under the column's collation: "b" takes B; a NULL key gets no value.
  auto bonus = CalculateFormulaCtx(util::Context::Background(), p.project, {}, Node(2));
  ASSERT_TRUE(bonus) << bonus.error().Message();
  EXPECT_THAT(*bonus, UnorderedElementsAre(Pair("i1", 12), Pair("i2", 21), Pair("i3", 0)));

  ReplacementValues replaced = {{"Revenue", {{"i2", 100}}}};
  auto changed = CalculateFormulaCtx(util::Context::Background(), p.project, replaced, Node(2));
  ASSERT_TRUE(changed);
  EXPECT_THAT(*changed, UnorderedElementsAre(Pair("i1", 12), Pair("i2", 101), Pair("i3", 0)));

  p.Script("CREATE TABLE sim_slice AS SELECT * FROM StateTable WHERE Item IN ('i1', 'i3')");
  auto ctx = util::WithValue(util::Context::Background(), SimStateTableKey, std::string("sim_slice"));
  auto sliced = CalculateFormulaCtx(ctx, p.project, {}, Node(1));
  ASSERT_TRUE(sliced);
  EXPECT_THAT(*sliced, UnorderedElementsAre(Pair("i1", 6), Pair("i3", 1)));
  // Nothing was written.
  EXPECT_EQ(p.Text("SELECT count(*) FROM StateTable WHERE Bonus IS NOT NULL OR Total IS NOT NULL"), "0");

  auto bad = Calc("Bad", "[Sales] + \"x\"");
  auto failed = CalculateFormulaCtx(util::Context::Background(), p.project, {}, bad);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), ::testing::StartsWith("[Bad] - ' [Sales]  + 'x'' could not be calculated: "));
}

TEST_F(InMemory, SingleItemWithDependencies) {
  // Total needs Bonus, which needs Revenue: all computed for the item.
  auto total = CalculateFormulaNodeWithDependenciesSingleItem("i1", &p.project, {}, Node(3));
  ASSERT_TRUE(total) << total.error().Message();
  EXPECT_EQ(*total, 13);
  // A given Revenue is used instead of computing it.
  auto given = CalculateFormulaNodeWithDependenciesSingleItem("i1", &p.project, {{"Revenue", 10}}, Node(3));
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, 21);
  // A value given for the asked column itself is the answer.
  auto self = CalculateFormulaNodeWithDependenciesSingleItem("i1", &p.project, {{"Total", 7}}, Node(3));
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, 7);
  // The per-key value differs from the key "b" only in case.
  auto keyed = CalculateFormulaNodeSingleItem("i2", {{"Revenue", 4}}, p.project, Node(2));
  ASSERT_TRUE(keyed);
  EXPECT_EQ(*keyed, 5);

  auto missing = CalculateFormulaNodeWithDependenciesSingleItem("nope", &p.project, {}, Node(3));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(dbtools::ErrNoRows())) << missing.error().Message();
  auto none = CalculateFormulaNodeWithDependenciesSingleItem("i1", nullptr, {}, Node(3));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
}

TEST_F(InMemory, PreparedFormulaCachePerProjectHandle) {
  legacy::XmlFormula f;
  f.FormulaString = "[Sales] * 41 + 1";
  const std::size_t before = preparedFormulaCacheSize();
  auto first = getPreparedFormula(p.project, f);
  auto second = getPreparedFormula(p.project, f);
  EXPECT_EQ(preparedFormulaCacheSize(), before + 1);
  EXPECT_EQ(first.expression, second.expression);  // the very same preparation
  // The same database opened again is another handle.
  legacy::ProjectFile reopened{*dbtools::Pool::Create(p.project.DbFile + "-copy"), p.project.DbFile + "-copy"};
  getPreparedFormula(reopened, f);
  EXPECT_EQ(preparedFormulaCacheSize(), before + 2);
  reopened.Db.Close();
}

TEST_F(InMemory, SingleItemsFromManyThreads) {
  const std::size_t before = preparedFormulaCacheSize();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto v = CalculateFormulaNodeWithDependenciesSingleItem(t % 2 ? "i1" : "i2", &p.project, {}, Node(3));
        if (!v || *v != (t % 2 ? 13 : 22)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Revenue, Total, Bonus's default and its two keyed formulas.
  EXPECT_LE(preparedFormulaCacheSize(), before + 5);
}

TEST(InMemoryCancel, StopsWithinTwoHundredMilliseconds) {
  EngineProject p(kColumns, Model());
  p.Script(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
      "INSERT INTO StateTable (Item, Cls, Sales, Price) SELECT 'i' || i, 'C', i, 2.5 FROM n");
  auto [ctx, cancel] = util::WithCancel(util::Context::Background());
  const auto node = legacy::XmlModel(Model()).Nodes[1];
  util::Result<ItemValues> result;
  std::chrono::steady_clock::time_point finished;
  std::thread worker([&, ctx = ctx] {
    // Heavy enough per row that the whole table takes far longer than the wait below.
    auto heavy = node;
    heavy.Element.CalculatedColumn.DefaultFormula.FormulaString =
        "ROUND(SQRT([Sales] * [Price]) + LOG([Sales] + 1) + ABS([Sales] - [Price]) * 2, 3)";
    for (int i = 0; i < 50; ++i) {
      result = CalculateFormulaCtx(ctx, p.project, {}, heavy);
      if (!result) break;
    }
    finished = std::chrono::steady_clock::now();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto cancelled = std::chrono::steady_clock::now();
  cancel();
  worker.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(util::Canceled())) << result.error().Message();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(finished - cancelled).count(), 200);
}

}  // namespace
}  // namespace processing
