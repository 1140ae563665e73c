/*
 * Tests the calculated-column step. ExecuteFormula evaluates a node's default formula and its
 * per-key formulas over the StateTable rows. It writes each computed value both to the node's
 * calculated_<name> table and to the state table's column. The tests also check how stored numbers
 * are formatted and what a failing formula leaves behind. The last test runs ExecuteSimpleFormula
 * on its own, which fills only the node table.
 */
#include "processing/calculated_column.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builders.hpp"
#include "project_fixture.hpp"

namespace processing {
namespace {

using namespace processing::testing;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Item is the ID column, Cls holds the key that picks a formula, and Sales is the input. The
// fourth value of each inserted row fills the Out column, so a row that takes no formula shows its
// old value.
const std::vector<legacy::ImportColumn> kColumns = {{"Item", "ID"}, {"Cls", "Text"}, {"Sales", "Number"}};

// The node is keyed on Cls, and its default formula is [Sales] * 10. The key O'Neil holds a quote,
// so the condition built from it must quote the text and still match.
legacy::XmlNode Keyed() {
  return Calc("Out", "[Sales] * 10", "Cls", {{"A", "[Sales] + 1"}, {"B", "[Sales] + 2"}, {"O'Neil", "-1"}});
}

// Worked values: i1 (A) gives 1 + 1 = 2, i2 ("b" matching B) gives 2 + 2 = 4, and i3 (C) and i4
// (empty) take the default, 3 * 10 = 30 and 4 * 10 = 40.
TEST(CalculatedColumn, PerKeyFormulasAndDefault) {
  EngineProject p(kColumns, legacy::XmlModel{{Root(), Keyed()}});
  p.Insert("StateTable", {{"i1", "A", 1, 7},
                          {"i2", "b", 2, 7},  // the column compares without letter case
                          {"i3", "C", 3, 7},
                          {"i4", "", 4, 7},
                          {"i5", nullptr, 5, 7},  // matches no condition: keeps its value
                          {"i6", "O'Neil", 6, 7}});
  util::Error e = ExecuteFormula(p.project, Keyed());
  ASSERT_FALSE(e) << e.Message();
  EXPECT_THAT(p.Rows("SELECT Item, Out FROM StateTable ORDER BY Item"),
              ElementsAre(ElementsAre("i1", "2"), ElementsAre("i2", "4"), ElementsAre("i3", "30"),
                          ElementsAre("i4", "40"), ElementsAre("i5", "7"), ElementsAre("i6", "-1")));
  // Only five items get a node-table row, because the NULL-keyed i5 is not written anywhere.
  EXPECT_EQ(p.Text("SELECT count(*) FROM calculated_Out"), "5");
}

TEST(CalculatedColumn, StoredNumbers) {
  auto node = Calc("Out", "[Sales] / 3");
  EngineProject p(kColumns, legacy::XmlModel{{Root(), node}});
  p.Insert("StateTable", {{"i1", "A", 1, nullptr}, {"i2", "A", 0, nullptr}, {"i3", "A", 2e300, nullptr}});
  ASSERT_FALSE(ExecuteFormula(p.project, node));
  // 1/3 as "%f"; 0/0 (NaN) gives 0.
  EXPECT_THAT(p.Rows("SELECT Item, Out FROM StateTable WHERE Item < 'i3' ORDER BY Item"),
              ElementsAre(ElementsAre("i1", "0.333333"), ElementsAre("i2", "0")));
  EXPECT_EQ(p.Text("SELECT Out FROM calculated_Out WHERE Item = 'i1'"), "0.333333");
  // 2e300 squared is beyond the double range, and the test expects that infinite result to be
  // stored as 0.
  auto inf = Calc("Out", "[Sales] * [Sales]");
  ASSERT_FALSE(ExecuteFormula(p.project, inf));
  EXPECT_EQ(p.Text("SELECT Out FROM StateTable WHERE Item = 'i3'"), "0");
}

TEST(CalculatedColumn, FailureStopsTheStep) {
  // The B formula adds the text column Cls, so it fails, while the A group before it succeeds.
  auto node = Calc("Out", "[Sales]", "Cls", {{"A", "[Sales] + 1"}, {"B", "1 / [Sales] + [Cls]"}});
  EngineProject p(kColumns, legacy::XmlModel{{Root(), node}});
  p.Insert("StateTable", {{"i1", "A", 1, 7}, {"i2", "B", 2, 7}, {"i3", "B", 3, 7}});
  util::Error e = ExecuteFormula(p.project, node);
  ASSERT_TRUE(e);
  // The message shows the formula re-spaced token by token rather than as written, so only its
  // start is matched.
  EXPECT_THAT(e.Message(), StartsWith("[Out] - '1  /   [Sales]  +  [Cls] ' could not be calculated: "));
  // The A group was written to the node table; the state table is untouched.
  EXPECT_THAT(p.Rows("SELECT Item, Out FROM calculated_Out"), ElementsAre(ElementsAre("i1", "2")));
  EXPECT_THAT(p.Column("SELECT Out FROM StateTable ORDER BY Item"), ElementsAre("7", "7", "7"));

  // With a NULL item ID, the step fails with its own message before any formula result counts.
  p.Script("UPDATE StateTable SET Item = NULL WHERE Item = 'i1'");
  e = ExecuteFormula(p.project, Calc("Out", "[Sales]"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "item ID in column 'Item' is NULL");
}

TEST(CalculatedColumn, SimpleFormulaWritesOnlyTheNodeTable) {
  auto node = Calc("Out", "[Sales] * 2");
  EngineProject p(kColumns, legacy::XmlModel{{Root(), node}});
  p.Insert("StateTable", {{"i1", "A", 1, nullptr}, {"i2", "B", 2, nullptr}});
  // The formula, table, column, row condition (with a backquoted column), needed columns and ID
  // columns are all passed in. Only i2 meets Cls = 'B', giving 2 * 2 = 4.
  ASSERT_FALSE(ExecuteSimpleFormula(node.Element.CalculatedColumn.DefaultFormula, "calculated_Out", "Out",
                                    "`Cls` = 'B'", {"Sales"}, {"Item"}, p.project));
  EXPECT_THAT(p.Rows("SELECT Item, Out FROM calculated_Out"), ElementsAre(ElementsAre("i2", "4")));
  EXPECT_EQ(p.Text("SELECT count(*) FROM StateTable WHERE Out IS NOT NULL"), "0");
}

}  // namespace
}  // namespace processing
