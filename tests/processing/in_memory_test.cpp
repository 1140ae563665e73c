#include "processing/in_memory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "builders.hpp"
#include "processing/categorization.hpp"
#include "project_fixture.hpp"
#include "support/wait.hpp"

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

// Every item's value of a column over the rows of the context's table.
util::Result<ItemValues> Evaluate(const util::Context& ctx, EngineProject& p, const legacy::XmlNode& node,
                                  const std::map<std::string, ItemValues>& given = {}) {
  auto rows = SimItems::Read(ctx, p.project);
  if (!rows) return util::Fail(rows.error());
  RowReplacements replacements;
  for (const auto& [name, values] : given) {
    replacements[name] = std::make_shared<const RowValues>(RowValuesFromKeys(*rows, values));
  }
  auto values = CalculateFormulaRows(ctx, p.project, *rows, replacements, node);
  if (!values) return util::Fail(values.error());
  return values->ByKey();
}

TEST_F(InMemory, PerKeyFormulasReplacementsAndSlices) {
  const auto& bg = util::Context::Background();
  auto all = Evaluate(bg, p, Node(1));
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_THAT(*all, UnorderedElementsAre(Pair("i1", 6), Pair("i2", 20), Pair("i3", 1), Pair("i4", 1)));

  // Keys match under the column's collation: "b" takes B; a NULL key gets no value.
  auto bonus = Evaluate(bg, p, Node(2));
  ASSERT_TRUE(bonus) << bonus.error().Message();
  EXPECT_THAT(*bonus, UnorderedElementsAre(Pair("i1", 12), Pair("i2", 21), Pair("i3", 0)));

  auto changed = Evaluate(bg, p, Node(2), {{"Revenue", {{"i2", 100}}}});
  ASSERT_TRUE(changed);
  EXPECT_THAT(*changed, UnorderedElementsAre(Pair("i1", 12), Pair("i2", 101), Pair("i3", 0)));

  p.Script("CREATE TABLE sim_slice AS SELECT * FROM StateTable WHERE Item IN ('i1', 'i3')");
  auto ctx = util::WithValue(bg, SimStateTableKey, std::string("sim_slice"));
  auto sliced = Evaluate(ctx, p, Node(1));
  ASSERT_TRUE(sliced);
  EXPECT_THAT(*sliced, UnorderedElementsAre(Pair("i1", 6), Pair("i3", 1)));
  // Nothing was written.
  EXPECT_EQ(p.Text("SELECT count(*) FROM StateTable WHERE Bonus IS NOT NULL OR Total IS NOT NULL"), "0");

  auto bad = Calc("Bad", "[Sales] + \"x\"");
  auto failed = Evaluate(bg, p, bad);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), ::testing::StartsWith("[Bad] - ' [Sales]  + 'x'' could not be calculated: "));
}

TEST_F(InMemory, RowsWithGapsAndSharedKeys) {
  // Row ids with a gap, and i2 twice: rows sharing a key share the value of the last one.
  p.Script("DELETE FROM StateTable WHERE Item = 'i3'");
  p.Insert("StateTable", {{"i2", "B", 1, 7, 7, nullptr, nullptr}, {"i5", "A", 3, 3, 9, nullptr, nullptr}});
  auto rows = SimItems::Read(util::Context::Background(), p.project);
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ((*rows)->size(), 5u);
  EXPECT_FALSE((*rows)->UniqueKeys());
  EXPECT_EQ((*rows)->RowOf(3), std::nullopt);  // the deleted row
  ASSERT_EQ((*rows)->RowOf(6), std::optional<std::size_t>(4));
  EXPECT_EQ((*rows)->FindKey("i5"), std::optional<std::size_t>(4));
  EXPECT_EQ((*rows)->Slot(*(*rows)->RowOf(2)), *(*rows)->RowOf(5));

  auto revenue = Evaluate(util::Context::Background(), p, Node(1));
  ASSERT_TRUE(revenue) << revenue.error().Message();
  EXPECT_THAT(*revenue, UnorderedElementsAre(Pair("i1", 6), Pair("i2", 7), Pair("i4", 1), Pair("i5", 9)));
  // A replacement given for i2 reaches both of its rows: 2 * 50 for A-keyed rows, 50 + 1 for B.
  auto bonus = Evaluate(util::Context::Background(), p, Node(2), {{"Revenue", {{"i2", 50}}}});
  ASSERT_TRUE(bonus) << bonus.error().Message();
  EXPECT_THAT(*bonus, UnorderedElementsAre(Pair("i1", 12), Pair("i2", 51), Pair("i5", 18)));
}

TEST_F(InMemory, KeysThatAreNotTextsAndRowsAddedMeanwhile) {
  // An item ID that is not a text fails a formula that reads its row, and only such a one.
  p.Script("INSERT INTO StateTable (Item, Sales, Price) VALUES (X'2A', 1, 1)");
  auto rows = SimItems::Read(util::Context::Background(), p.project);
  ASSERT_TRUE(rows) << rows.error().Message();
  auto revenue = CalculateFormulaRows(util::Context::Background(), p.project, *rows, {}, Node(1));
  ASSERT_FALSE(revenue);
  EXPECT_EQ(revenue.error().Message(), "item ID in column 'Item' is not a text");
  auto bonus = CalculateFormulaRows(util::Context::Background(), p.project, *rows, {}, Node(2));
  ASSERT_TRUE(bonus) << bonus.error().Message();  // its NULL key takes no formula
  EXPECT_THAT(bonus->ByKey(), UnorderedElementsAre(Pair("i1", 12), Pair("i2", 21), Pair("i3", 0)));

  // A row added after the rows were read is refused rather than lost.
  p.Script("DELETE FROM StateTable WHERE typeof(Item) = 'blob'");
  auto read = SimItems::Read(util::Context::Background(), p.project);
  ASSERT_TRUE(read);
  p.Insert("StateTable", {{"i9", "A", 1, 1, 1, nullptr, nullptr}});
  auto late = CalculateFormulaRows(util::Context::Background(), p.project, *read, {}, Node(1));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "the table changed while it was being evaluated");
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

TEST(InMemoryCancel, StopsTheRunningEvaluation) {
  EngineProject p(kColumns, Model());
  p.Script(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
      "INSERT INTO StateTable (Item, Cls, Sales, Price) SELECT 'i' || i, 'C', i, 2.5 FROM n");
  auto [ctx, cancel] = util::WithCancel(util::Context::Background());
  const auto node = legacy::XmlModel(Model()).Nodes[1];
  util::Result<RowValues> result = util::Fail(util::Error("not run"));
  const auto rows = SimItems::Read(util::Context::Background(), p.project);
  ASSERT_TRUE(rows) << rows.error().Message();
  // Evaluates until an evaluation fails: only the cancellation ends the loop.
  std::atomic<int> evaluated = 0;
  std::atomic<bool> stopped = false;
  std::thread worker([&, ctx = ctx] {
    auto heavy = node;
    heavy.Element.CalculatedColumn.DefaultFormula.FormulaString =
        "ROUND(SQRT([Sales] * [Price]) + LOG([Sales] + 1) + ABS([Sales] - [Price]) * 2, 3)";
    for (;;) {
      result = CalculateFormulaRows(ctx, p.project, *rows, {}, heavy);
      if (!result) break;
      ++evaluated;
    }
    stopped = true;
  });
  EXPECT_TRUE(testsupport::WaitUntil([&] { return evaluated > 0 || stopped; }));
  cancel();
  worker.join();
  EXPECT_GT(evaluated.load(), 0) << result.error().Message();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(util::Canceled())) << result.error().Message();
}

}  // namespace
}  // namespace processing
