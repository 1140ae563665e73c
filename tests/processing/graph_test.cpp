/*
 * Tests the dependency graph between model nodes, built from the columns that the formulas and
 * dimensions refer to. GetDependentNodes returns the changed nodes plus every node that depends on
 * them. GetNodeDependencies returns a target node plus everything it needs. Both put providers
 * before their users, and the helpers reduce the results to table names. Cycles are reported with
 * the names of the nodes involved.
 */
#include "processing/graph.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builders.hpp"

namespace processing {
namespace {

using namespace processing::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fails the test when the graph reports an error, and returns the table name of each dependent
// node in order.
std::vector<std::string> Dependents(const std::vector<legacy::XmlNode>& changed,
                                    const std::vector<legacy::XmlNode>& all) {
  auto r = GetDependentNodes(changed, all);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r ? Tables(*r) : std::vector<std::string>{};
}

// The same as Dependents, for the nodes the target needs, the target included.
std::vector<std::string> Needs(const std::vector<legacy::XmlNode>& all, const legacy::XmlNode& target) {
  auto r = GetNodeDependencies(all, target);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r ? Tables(*r) : std::vector<std::string>{};
}

// The model lists C before B and A, so the provider-first order comes from the graph and not from
// the list.
TEST(Graph, ChainBothWays) {
  const auto a = Calc("A", "[Sales]");
  const auto b = Calc("B", "[A] * 2");
  const auto c = Cat("C", {Dim("B", "Percentage", {80, 20})});
  const std::vector<legacy::XmlNode> all = {Root(), c, b, a, Report("r")};
  EXPECT_THAT(Dependents({a}, all), ElementsAre("calculated_A", "calculated_B", "categorization_C"));
  EXPECT_THAT(Needs(all, c), ElementsAre("calculated_A", "calculated_B", "categorization_C"));
  EXPECT_THAT(Dependents({}, all), ElementsAre());
  EXPECT_THAT(Dependents({c}, all), ElementsAre("categorization_C"));
  EXPECT_THAT(Needs(all, a), ElementsAre("calculated_A"));
  // The root node maps to RawData, and a report maps to report_<name>.
  EXPECT_THAT(Dependents({Root()}, all), ElementsAre("RawData"));
  EXPECT_THAT(Dependents({Report("r")}, all), ElementsAre("report_r"));
  // Both changed, user given first: each once, provider first.
  EXPECT_THAT(Dependents({b, a}, all), ElementsAre("calculated_A", "calculated_B", "categorization_C"));
  // A changed node unknown to the model.
  EXPECT_THAT(Dependents({Calc("Z", "[Sales]")}, all), ElementsAre("calculated_Z"));
}

// The returned nodes are the records as passed in: the changed A with its new formula, and the
// target with its Index.
TEST(Graph, RecordsKeptAsReached) {
  auto a = Calc("A", "[Sales]");
  auto b = Calc("B", "[A]");
  auto changedA = a;
  changedA.Element.CalculatedColumn.DefaultFormula.FormulaString = "[Sales] + 1";
  auto r = GetDependentNodes({changedA}, {a, b});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].Element.CalculatedColumn.DefaultFormula.FormulaString, "[Sales] + 1");
  auto target = b;
  target.Index = 42;
  auto n = GetNodeDependencies({a, b}, target);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->back().Index, 42);
}

TEST(Graph, EndToEndMatrixFormulaEdges) {
  // A matrix formula node's name can be used as a column in another node's formula.
  const auto m = Matrix("E", "End2End", "x", "y");
  const auto c = Calc("UsesE", "[E] + 1");
  EXPECT_THAT(Dependents({m}, {m, c}), ElementsAre("matrixformula_E", "calculated_UsesE"));
  EXPECT_THAT(Needs({m, c}, c), ElementsAre("matrixformula_E", "calculated_UsesE"));
}

TEST(Graph, Cycles) {
  const auto self = Calc("S", "[S] + 1");
  // Both directions report a node that refers to itself with the same message.
  for (auto r : {GetDependentNodes({self}, {self}), GetNodeDependencies({self}, self)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "circular dependency detected in nodes:\n- column: S");
  }
  const auto a = Calc("A", "[Sales]");
  const auto b = Calc("B", "[A] + [C]");
  const auto c = Calc("C", "[B]");
  const auto d = Calc("D", "[C]");
  // B and C refer to each other, and D depends on C, so D is listed too. A only feeds the loop and
  // stays out of the message.
  auto r = GetDependentNodes({a}, {a, b, c, d});
  ASSERT_FALSE(r);
  const std::string text = r.error().Message();
  EXPECT_THAT(text, StartsWith("circular dependency detected in nodes:\n"));
  EXPECT_THAT(text, HasSubstr("- column: B"));
  EXPECT_THAT(text, HasSubstr("- column: C"));
  EXPECT_THAT(text, HasSubstr("- column: D"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("column: A")));
}

}  // namespace
}  // namespace processing
