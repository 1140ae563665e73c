/*
 * Tests the categorization step. ExecuteCategorization first places items that match custom
 * categories, taking the first match. It then puts the remaining items into classes along one or
 * more dimensions on numeric columns, by percentage of the total or by value limits. Each item's
 * class name is written to the state table and to categorization_<name>. A table of cases runs
 * with the rows stored in both ID orders, to show the result does not depend on storage order. The
 * last test checks the node table's row order and that ExecuteCustomQuery followed by
 * ExecuteDimensions gives the same rows.
 */
#include "processing/categorization.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "builders.hpp"
#include "project_fixture.hpp"

namespace processing {
namespace {

using namespace processing::testing;
using ::testing::ElementsAre;

// Grp is filled with "g" and plays no part in the categories. The node's Cat column is added after
// these columns.
const std::vector<legacy::ImportColumn> kColumns = {
    {"Item", "ID"}, {"V1", "Number"}, {"V2", "Number"}, {"Grp", "Text"}};

// One state-table row: the item ID and the two dimension values, where a value may be a number, a
// text or NULL.
struct Row {
  std::string id;
  dbtools::Value v1;
  dbtools::Value v2;
};

// One categorization scenario, named for the rule it shows.
struct Case {
  std::string name;
  std::vector<Row> rows;
  std::vector<legacy::XmlCategorizationDimension> dims;
  std::vector<legacy::XmlCustomCategory> custom;
  std::vector<std::string> expected;  // "id=category" by id, or the error text
};

// The expected lists are sorted by item ID so they match the ORDER BY Item read in the test.
std::vector<Case> Cases() {
  // Builds a percentage dimension on V1. The scheme string picks the class names, and by default
  // the classes come out as A, B, C.
  auto pct = [](std::vector<double> l, const std::string& s = "_ABC") { return Dim("V1", "Percentage", l, s); };
  // Builds a criterion on the item ID, matching any of the given IDs.
  auto ids = [](std::vector<std::string> t) { return Crit("Item", "ID", "Equal", std::move(t)); };
  // In the first case the total is 100; a and b reach 80, and c takes the running sum to 90, past
  // the 80 limit, yet still ends in A. For the actual-value cases with limits {1000, 100, 0}: 5000
  // and 2000 are A, 50 and 40 are C, and 100 sits exactly on a limit, so it is B.
  return {
      {"percentage: the item that crosses the threshold closes its class",
       {{"a", 50, 0}, {"b", 30, 0}, {"c", 10, 0}, {"d", 5, 0}, {"e", 3, 0}, {"f", 2, 0}},
       {pct({80, 15, 5})},
       {},
       {"a=A", "b=A", "c=A", "d=B", "e=B", "f=B"}},
      {"percentage: no positive value puts every item in the first class",
       {{"a", 0, 0}, {"b", -5, 0}, {"c", 0.0, 0}},
       {pct({80, 15, 5})},
       {},
       {"a=A", "b=A", "c=A"}},
      {"actual values: the lowest value each class admits",
       {{"a", 5000, 0}, {"b", 2000, 0}, {"c", 50, 0}, {"d", 40, 0}},
       {Dim("V1", "ActualValues", {1000, 100, 0})},
       {},
       {"a=A", "b=A", "c=C", "d=C"}},
      {"actual values: a value on a limit belongs to that limit's class",
       {{"a", 1000, 0}, {"b", 100, 0}, {"c", 99.5, 0}},
       {Dim("V1", "ActualValues", {1000, 100, 0})},
       {},
       {"a=A", "b=B", "c=C"}},
      {"two dimensions join their class names",
       {{"a", 90, 1}, {"b", 10, 20}},
       {pct({80, 20}), Dim("V2", "ActualValues", {10, 5, 0}, "_XYZ")},
       {},
       {"a=AZ", "b=BX"}},
      {"custom categories: the first match wins, dimensions see only the rest",
       {{"i1", 1000, 0}, {"i2", 1000, 0}, {"i3", 1000, 0}, {"i4", 10, 0}, {"i5", 30, 0}},
       {pct({50, 50})},
       {Custom("High", {ids({"i1", "i2"})}), Custom("Other", {ids({"i2", "i3"})})},
       {"i1=High", "i2=High", "i3=Other", "i4=B", "i5=A"}},
      {"custom category names are HTML-unescaped",
       {{"a", 1, 0}, {"b", 2, 0}},
       {},
       {Custom("R&amp;D &lt;1&gt; &#39;q&#39; &eacute;", {ids({"a"})})},
       {"a=R&D <1> 'q' \xC3\xA9", "b="}},
      {"no custom categories and no dimensions leave the empty text", {{"a", 1, 0}}, {}, {}, {"a="}},
      {"ties: the other dimensions' values, last first, decide",
       {{"a", 10, 2}, {"b", 10, 1}},
       {pct({40, 60}), Dim("V2", "ActualValues", {0}, "_123")},
       {},
       {"a=A1", "b=B1"}},
      {"ties: then the item IDs, descending",
       {{"a", 10, 1}, {"b", 10, 1}},
       {pct({40, 60}), Dim("V2", "ActualValues", {0}, "_123")},
       {},
       {"a=B1", "b=A1"}},
      {"ties: the item IDs decide among several tied items",
       {{"c", 10, 0}, {"a", 10, 0}, {"b", 10, 0}},
       {pct({40, 60})},
       {},
       {"a=B", "b=A", "c=A"}},
      {"integers and reals are ordered together by value",
       {{"a", 3, 0}, {"b", 2.5, 0}, {"c", 2, 0}, {"d", 1.5, 0}, {"e", 1, 0}},
       {pct({50, 30, 20})},
       {},
       {"a=A", "b=A", "c=B", "d=B", "e=C"}},
      {"negative integers come after the positive ones",
       {{"a", -1, 0}, {"b", -7, 0}, {"y", 5, 0}, {"z", 10, 0}},
       {pct({50, 50})},
       {},
       {"a=B", "b=B", "y=B", "z=A"}},
      {"negative reals come after the positive ones and zero",
       {{"a", -1.5, 0}, {"b", -1e300, 0}, {"x", 0.0, 0}, {"y", 1e-300, 0}, {"z", 10.5, 0}},
       {pct({50, 50})},
       {},
       {"a=B", "b=B", "x=B", "y=B", "z=A"}},
      {"a custom category's items count toward no dimension total",
       {{"a", 6, 0}, {"b", 4, 0}, {"x", 100, 0}},
       {pct({50, 50})},
       {Custom("Big", {ids({"x"})})},
       {"a=A", "b=B", "x=Big"}},
      {"NULL values come last and count as 0",
       {{"a", nullptr, 0}, {"b", 10, 0}, {"c", 10, 0}},
       {pct({50, 50})},
       {},
       {"a=B", "b=A", "c=A"}},
      {"an unknown limit type fails when items are left",
       {{"a", 1, 0}},
       {Dim("V1", "Percent", {80, 20})},
       {},
       {"unknown limitype: Percent"}},
      {"an unknown limit type is no error when no item is left",
       {{"a", 1, 0}},
       {Dim("V1", "Percent", {80, 20})},
       {Custom("All", {Crit("Item", "ID", "NotEqual", {"zz"})})},
       {"a=All"}},
      {"a dimension without limits is refused",
       {{"a", 1, 0}},
       {pct({})},
       {},
       {"dimension on column 'V1' has no limits"}},
      {"more limits than the naming scheme has names are refused",
       {{"a", 1, 0}},
       {pct({10, 10, 10, 10, 10, 10, 10, 10, 10, 10})},
       {},
       {"dimension on column 'V1' has 10 limits but its naming scheme only 9 names"}},
      {"a dimension on a missing column fails",
       {{"a", 1, 0}},
       {Dim("Nope", "Percentage", {80, 20})},
       {},
       {"problem getting sum for dimension: no such column: Nope"}},
      {"a text that is not a number fails the dimension",
       {{"a", "abc", 0}, {"b", 1, 0}},
       {pct({80, 20})},
       {},
       {"unable to get row for dimension: converting \"abc\" to a number: "}},
  };
}

// The parameterized fixture for the Cases table.
class Abc : public ::testing::TestWithParam<Case> {};

TEST_P(Abc, Categories) {
  const Case& c = GetParam();
  auto node = Cat("Cat", c.dims, c.custom);
  // The rows stored in the order of their IDs and the other way round: the categories
  // do not depend on it.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "rows stored by descending ID" : "rows stored by ascending ID");
    EngineProject p(kColumns, legacy::XmlModel{{Root(), node}});
    std::vector<Row> rows = c.rows;
    if (reversed) std::reverse(rows.begin(), rows.end());
    // Cat is preset to "old", so an item that ends with the empty text shows that the step
    // overwrote it.
    for (const auto& r : rows) p.Insert("StateTable", {{r.id, r.v1, r.v2, "g", "old"}});
    util::Error err = ExecuteCategorization(p.project, node);
    // A single expected entry without '=' is an error-message prefix rather than a category list.
    if (c.expected.size() == 1 && c.expected[0].find('=') == std::string::npos) {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Message(), ::testing::StartsWith(c.expected[0]));
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    std::vector<std::string> got;
    // Items are turned into "id=category" texts so they can be compared with Case::expected in one
    // step.
    for (auto& row : p.Rows("SELECT Item, Cat FROM StateTable ORDER BY Item")) got.push_back(row[0] + "=" + row[1]);
    EXPECT_EQ(got, c.expected);
    // The node table holds one row per categorized item, the same categories.
    for (auto& row : p.Rows("SELECT n.Cat, s.Cat FROM categorization_Cat n JOIN StateTable s USING (Item)")) {
      EXPECT_EQ(row[0], row[1]);
    }
  }
}

// Test parameter names may contain only letters, digits and underscores, so every other character
// of the case name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Cases, Abc, ::testing::ValuesIn(Cases()), [](const auto& info) {
  std::string name;
  for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// Item a (100 > 50) goes to Top. Of the rest, with a total of 40, b reaches 75% and closes A,
// leaving c in B.
TEST(Categorization, NodeTableRowsAndStandaloneSteps) {
  auto node =
      Cat("Cat", {Dim("V1", "Percentage", {50, 50})}, {Custom("Top", {Crit("V1", "Number", "Greater", {"50"})})});
  EngineProject p(kColumns, legacy::XmlModel{{Root(), node}});
  // The five values fill Item, V1, V2, Grp and Cat.
  p.Insert("StateTable", {{"a", 100, 0, "g", nullptr}, {"b", 30, 0, "g", nullptr}, {"c", 10, 0, "g", nullptr}});
  ASSERT_FALSE(ExecuteCategorization(p.project, node));
  // Custom rows first, then the dimension rows.
  EXPECT_THAT(p.Rows("SELECT Item, Cat FROM categorization_Cat ORDER BY rowid"),
              ElementsAre(ElementsAre("a", "Top"), ElementsAre("b", "A"), ElementsAre("c", "B")));

  // The two steps on their own give the same node table.
  p.Script("DELETE FROM categorization_Cat");
  // Custom rows must be written first, as the combined step does, for the rowid order to match.
  ASSERT_FALSE(
      ExecuteCustomQuery("categorization_Cat", "Cat", p.project, node.Element.Categorization.CustomCategories[0]));
  ASSERT_FALSE(ExecuteDimensions(node.Element.Categorization.Dimensions, "categorization_Cat", "Cat", p.project));
  EXPECT_THAT(p.Rows("SELECT Item, Cat FROM categorization_Cat ORDER BY rowid"),
              ElementsAre(ElementsAre("a", "Top"), ElementsAre("b", "A"), ElementsAre("c", "B")));

  // Greater with two target values matches no known criterion form, so building the query fails.
  auto bad = Cat("Cat", {}, {Custom("X", {Crit("V1", "Number", "Greater", {"1", "2"})})});
  util::Error e = ExecuteCategorization(p.project, bad);
  ASSERT_TRUE(e);
  EXPECT_EQ(
      e.Message(),
      "unable to get query conditions for custom query: no matching criterion comparetype Greater and targetvalue "
      "length 2");
}

}  // namespace
}  // namespace processing
