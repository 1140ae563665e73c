/*
 * Tests two node runners against a StateTable that each test fills directly, with no model run in
 * between. ExecuteReport clears the report's table and refills it from StateTable rows picked by
 * criterion groups, ordered by the report column and cut to a limit.
 * ExecuteSingleDatasetMatrixFormula looks up a cell for each item by its two category columns and
 * writes the parsed number into the formula's StateTable column. The tests also fix the exact
 * error texts callers see.
 */
#include "processing/node_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builders.hpp"
#include "project_fixture.hpp"
#include "util/format.hpp"

namespace processing {
namespace {

using namespace processing::testing;
using ::testing::ElementsAre;

// Item is the ID column; the fifth value in the matrix test's rows goes beyond these four columns.
const std::vector<legacy::ImportColumn> kColumns = {
    {"Item", "ID"}, {"Cls", "Text"}, {"Grp", "Text"}, {"Sales", "Number"}};

// Builds a report on Sales with the given criterion groups, limit and order direction. A limit of
// 0 returns every matching row.
legacy::XmlNode ReportNode(std::vector<legacy::XmlCriterionGroup> groups, std::int64_t limit, std::string direction) {
  auto n = Report("R");
  n.Element.Report.CriterionGroups = std::move(groups);
  n.Element.Report.Limit = limit;
  n.Element.Report.OrderDirection = std::move(direction);
  n.Element.Report.Column = {"Sales", "Number"};
  return n;
}

class Reports : public ::testing::Test {
 protected:
  Reports() : p(kColumns, legacy::XmlModel{{Root()}}) {
    p.Script("CREATE TABLE report_R AS SELECT * FROM StateTable WHERE 0");
    // Cls is "odd" for odd i. Grp is "y" only when i is a multiple of 3 (i03, i06, i09, i12).
    // Sales is i * 10.
    for (int i = 1; i <= 14; ++i) {
      p.Insert("StateTable", {{util::Format("i%02d", i), i % 2 ? "odd" : "even", i % 3 ? "x" : "y", i * 10}});
    }
  }
  std::vector<std::string> Items() { return p.Column("SELECT Item FROM report_R ORDER BY Item"); }
  EngineProject p;
};

TEST_F(Reports, NegatedAndPlainGroupsOrderAndLimit) {
  legacy::XmlCriterionGroup odd{false, {Crit("Cls", "Text", "Equal", {"odd"})}};
  legacy::XmlCriterionGroup notY{true, {Crit("Grp", "Text", "Equal", {"y"})}};
  // The plain group keeps odd items and the negated group drops Grp "y", leaving 1, 5, 7, 11 and
  // 13.
  ASSERT_FALSE(ExecuteReport(p.project, ReportNode({odd, notY}, 0, "")));
  EXPECT_THAT(Items(), ElementsAre("i01", "i05", "i07", "i11", "i13"));

  // The three highest Sales values (140, 130, 120) give i14, i13 and i12. Each run clears the
  // table first, so earlier rows are gone.
  ASSERT_FALSE(ExecuteReport(p.project, ReportNode({}, 3, "DESC")));
  EXPECT_THAT(Items(), ElementsAre("i12", "i13", "i14"));
  // The lowercase direction is accepted and sorts ascending.
  ASSERT_FALSE(ExecuteReport(p.project, ReportNode({}, 2, "asc")));
  EXPECT_THAT(Items(), ElementsAre("i01", "i02"));
  // Only ASC and DESC reach the statement.
  ASSERT_FALSE(ExecuteReport(p.project, ReportNode({}, 2, "DESC; DROP TABLE StateTable")));
  // The rejected direction text runs nothing and the result sorts ascending, the same as the
  // previous call.
  EXPECT_THAT(Items(), ElementsAre("i01", "i02"));

  p.Script("DROP TABLE report_R");
  util::Error e = ExecuteReport(p.project, ReportNode({}, 0, ""));
  ASSERT_TRUE(e);
  // The clear step fails first, and its message carries the SQLite error text.
  EXPECT_EQ(e.Message(), "error clearing data from 'report_R' : no such table: report_R");
}

TEST(MatrixFormula, CellsByCategoryPair) {
  // The pair a/x appears twice and the later cell (3) is the one used. "-2e1" parses to -20, and
  // "n/a" gives 0.
  auto m = Matrix("F", "SingleDataset", "Cls", "Grp",
                  {{"a", "x", "1.25"}, {"a", "y", "n/a"}, {"b", "", "-2e1"}, {"a", "x", "3"}});
  EngineProject p(kColumns, legacy::XmlModel{{Root(), m}});
  p.Insert("StateTable", {{"i1", "a", "x", 1, 5},
                          {"i'2", "a", "y", 2, 5},     // cell does not parse
                          {"i3", "b", nullptr, 3, 5},  // NULL reads as the empty text
                          {"i4", "c", "x", 4, 5}});    // no cell
  ASSERT_FALSE(ExecuteSingleDatasetMatrixFormula(p.project, m));
  EXPECT_THAT(
      p.Rows("SELECT Item, F FROM StateTable ORDER BY Item"),
      ElementsAre(ElementsAre("i'2", "0"), ElementsAre("i1", "3"), ElementsAre("i3", "-20"), ElementsAre("i4", "0")));
  // Results are written only to StateTable's column, not to the formula's own table.
  EXPECT_EQ(p.Text("SELECT count(*) FROM matrixformula_F"), "0");

  // Other types are left alone.
  auto e2e = m;
  e2e.Element.MatrixFormula.Type = "End2End";
  p.Script("UPDATE StateTable SET F = 7");
  ASSERT_FALSE(ExecuteSingleDatasetMatrixFormula(p.project, e2e));
  // With type End2End this runner does nothing, so F stays 7 on all four rows: 4 * 7 = 28.
  EXPECT_EQ(p.Text("SELECT sum(F) FROM StateTable"), "28");

  auto missing = m;
  missing.Element.MatrixFormula.ForeignBucketColumn = "Nope";
  util::Error err = ExecuteSingleDatasetMatrixFormula(p.project, missing);
  ASSERT_TRUE(err);
  // The message carries the formula name, the query step and the SQLite error.
  EXPECT_EQ(err.Message(), "matrix formula 'F': StateTable query: no such column: Nope");
}

TEST(MatrixFormula, NeedsAnIdColumn) {
  auto m = Matrix("F", "SingleDataset", "Cls", "Grp");
  // Neither column is of type ID, so the formula has no key to write results by.
  EngineProject p({{"Cls", "Text"}, {"Grp", "Text"}}, legacy::XmlModel{{Root(), m}});
  util::Error err = ExecuteSingleDatasetMatrixFormula(p.project, m);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "matrix formula 'F': no ID column found");
}

}  // namespace
}  // namespace processing
