/*
 * Tests how nodes are put in run order from the columns they need. Each node's required columns
 * come from its formulas, dimensions, criteria or matrix axes. ReorderNodesWithColumns then orders
 * the nodes so that every column exists, from a raw column or an earlier node, before its user
 * runs. When no order exists, it reports either missing columns or cycles, one line per node. The
 * helpers map a result to table names, or to the error text, and flag an unexpected outcome as a
 * test failure.
 */
#include "processing/order.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builders.hpp"

namespace processing {
namespace {

using namespace processing::testing;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Columns present in the raw data; a requirement on one of these needs no node.
const std::vector<std::string> kRaw = {"Item", "Sales", "Margin", "Group"};

// Returns the table names in run order. On an error it returns an empty list and the test fails
// with the message.
std::vector<std::string> Order(const std::vector<legacy::XmlNode>& nodes) {
  auto r = ReorderNodesWithColumns(nodes, kRaw);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r ? Tables(*r) : std::vector<std::string>{};
}

std::string OrderError(const std::vector<legacy::XmlNode>& nodes) {
  auto r = ReorderNodesWithColumns(nodes, kRaw);
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : r.error().Message();
}

TEST(Requirements, FormulasKeyedFormulasAndKeyColumn) {
  EXPECT_THAT(GetRequiredColumnsFormula(Calc("x", "[Sales] * [Margin]").Element.CalculatedColumn),
              UnorderedElementsAre("Sales", "Margin"));
  // The doubled brackets still yield the single name Sales.
  EXPECT_THAT(GetRequiredColumnsFormula(Calc("x", "[[Sales]]").Element.CalculatedColumn), ElementsAre("Sales"));
  // Keyed formulas add their own requirements, and the key column ABC is required too.
  EXPECT_THAT(GetRequiredColumnsFormula(
                  Calc("x", "[Sales]", "ABC", {{"A", "[Margin] * 2"}, {"B", "[Sales]"}}).Element.CalculatedColumn),
              UnorderedElementsAre("Sales", "Margin", "ABC"));
  // The expected result shows the name running to the last closing bracket: "[A] * 2]" gives "A] *
  // 2".
  EXPECT_THAT(GetRequiredColumnsFormulaString("[A] * 2]"), ElementsAre("A] * 2"));
}

TEST(Requirements, PerNodeKind) {
  auto cat = Cat("c", {Dim("Sales", "Percentage", {80, 15, 5}), Dim("Sales", "Percentage", {50, 50})},
                 {Custom("High", {Crit("Group", "Text", "Equal", {"x"}), Crit("", "", "Equal", {"y"})})});
  cat.Element.Categorization.GroupColumn = "Margin";
  // Both dimensions on Sales are listed, duplicates kept, then each custom criterion's column,
  // including the empty one. The group column Margin is not listed.
  EXPECT_THAT(nodeRequiredColumns(cat), ElementsAre("Sales", "Sales", "Group", ""));
  EXPECT_THAT(nodeRequiredColumns(Matrix("m", "SingleDataset", "A", "B")), ElementsAre("A", "B"));
  // An axis named twice is listed once, an empty axis is skipped, and End2End matrices and the
  // root need nothing.
  EXPECT_THAT(nodeRequiredColumns(Matrix("m", "SingleDataset", "A", "A")), ElementsAre("A"));
  EXPECT_THAT(nodeRequiredColumns(Matrix("m", "SingleDataset", "", "B")), ElementsAre("B"));
  EXPECT_TRUE(nodeRequiredColumns(Matrix("m", "End2End", "A", "B")).empty());
  EXPECT_TRUE(nodeRequiredColumns(Root({Crit("Sales", "Number", "Greater", {"1"})})).empty());
}

TEST(Reorder, DependencyOrderAndRootFirst) {
  EXPECT_TRUE(Order({}).empty());
  EXPECT_THAT(Order({Root()}), ElementsAre("RawData"));
  // B needs A, so A moves ahead of B even though it is stored after it.
  EXPECT_THAT(Order({Root(), Calc("B", "[A] + 1"), Calc("A", "[Sales]")}),
              ElementsAre("RawData", "calculated_A", "calculated_B"));
  // A root stored after other nodes still leads.
  EXPECT_THAT(Order({Calc("A", "[Sales]"), Root(), Calc("B", "[A]")}),
              ElementsAre("RawData", "calculated_A", "calculated_B"));
  // Reports come last whatever they reference.
  EXPECT_THAT(Order({Report("r"), Root(), Calc("A", "[Sales]")}), ElementsAre("RawData", "calculated_A", "report_r"));
}

TEST(Reorder, EndToEndMatrixFormulasSplitTheOrder) {
  auto nodes = std::vector<legacy::XmlNode>{
      Root(),
      Calc("AfterCat", "[C] + 1"),
      Cat("C", {Dim("E2E", "Percentage", {80, 20})}),
      Matrix("E2E", "End2End"),
      Calc("Plain", "[Sales]"),
      Matrix("Blank", ""),
      Calc("UsesBlank", "[Blank]"),
      Report("r"),
  };
  // Nodes that need no End2End result run first (Plain). Then the matrices, with the untyped Blank
  // after E2E. Then the nodes that depend on them in dependency order (C, UsesBlank, AfterCat).
  // The report still comes last.
  EXPECT_THAT(Order(nodes), ElementsAre("RawData", "calculated_Plain", "matrixformula_E2E", "matrixformula_Blank",
                                        "categorization_C", "calculated_UsesBlank", "calculated_AfterCat", "report_r"));
  // A raw column of the same name satisfies the requirement in the first group.
  auto r = ReorderNodesWithColumns({Matrix("Sales", "End2End"), Calc("X", "[Sales]")}, kRaw);
  ASSERT_TRUE(r);
  // X runs before the End2End matrix because it only needs the raw Sales column.
  EXPECT_THAT(Tables(*r), ElementsAre("calculated_X", "matrixformula_Sales"));
}

TEST(Reorder, MissingColumnsErrorText) {
  // Y does not itself lack a column; it is listed as waiting on X, which cannot be calculated.
  EXPECT_EQ(OrderError({Root(), Calc("Y", "[X] * 2"), Calc("X", "[Nope] + [Sales] + [Gone]")}),
            "nodes depend on columns that are not in the data:\n"
            "- column: Y (waiting for another node that could not be calculated)\n"
            "- column: X (missing column(s): Gone, Nope)");  // sorted by name
  // An empty criterion column is a missing requirement whose name is empty, so the list after the
  // colon is blank.
  EXPECT_EQ(OrderError({Cat("C", {}, {Custom("k", {Crit("", "", "Equal", {"1"})})})}),
            "nodes depend on columns that are not in the data:\n- categorization: C (missing column(s): )");
}

TEST(Reorder, CycleErrorText) {
  EXPECT_EQ(OrderError({Calc("Self", "[Self] + 1")}),
            "circular dependency detected in nodes:\n- column: Self (part of the circular dependency)");
  // Both cycle members are named, and the other failing nodes (M missing, W waiting) are listed
  // too. The report and the root are left out.
  EXPECT_EQ(
      OrderError({Root(), Calc("A", "[B]"), Calc("B", "[A]"), Calc("M", "[Nope]"), Calc("W", "[A]"), Report("r")}),
      "circular dependency detected in nodes:\n"
      "- column: A (part of the circular dependency)\n"
      "- column: B (part of the circular dependency)\n"
      "- column: M (missing column(s): Nope)\n"
      "- column: W (waiting for another node that could not be calculated)");
}

TEST(Reorder, UnknownNodeType) {
  auto bad = Report("r");
  // Only the node type changes; with it set to "report", ordering fails with that exact text.
  bad.NodeType = "report";
  EXPECT_EQ(OrderError({Root(), Calc("A", "[Sales]"), bad}), "unknown NodeType report");
}

TEST(Reorder, DisplayNames) {
  auto calc = Calc("x", "1");
  calc.TableName = "calculated_calculated_x";
  // Only one "calculated_" prefix is removed from the table name.
  EXPECT_EQ(nodeDisplayName(calc), "column: calculated_x");
  auto cat = Cat("a_b", {});
  EXPECT_EQ(nodeDisplayName(cat), "categorization: a_b");
  EXPECT_EQ(nodeDisplayName(Matrix("m", "SingleDataset")), "matrixformula: m");
}

TEST(Reorder, CycleSetKeepsPathsBetweenCycles) {
  // A<->B, C<->D, B->C: all four; E waits for A only, F is waited for by nobody.
  std::map<std::string, std::vector<std::string>> waits = {{"A", {"B"}}, {"B", {"A", "C"}}, {"C", {"D"}},
                                                           {"D", {"C"}}, {"E", {"A"}},      {"F", {}}};
  // E and F are left out because they lie on no cycle. C and D are kept as a second cycle reached
  // from B.
  EXPECT_THAT(nodesInCycles({"A", "B", "C", "D", "E", "F"}, waits), ElementsAre("A", "B", "C", "D"));
}

}  // namespace
}  // namespace processing
