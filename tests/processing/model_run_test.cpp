// A whole model evaluated into the state table, values worked out by hand.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builders.hpp"
#include "processing/manager.hpp"
#include "project_fixture.hpp"

namespace processing {
namespace {

using namespace processing::testing;
using ::testing::ElementsAre;

// Keeps each logged message as one line joined by JoinLogValues, so a test can compare the exact
// sequence of node messages. LogfValues ignores its format text and records only the values.
class RecordingLogger : public Logger {
 public:
  std::vector<std::string> lines;
  void LogValues(std::span<const util::FormatArg> values) override { lines.push_back(JoinLogValues(values)); }
  void LogfValues(std::string_view, std::span<const util::FormatArg> values) override {
    lines.push_back(JoinLogValues(values));
  }
};

// In the test below, the root criterion on Group = "X" is what removes i6, while i7 with a NULL
// group stays.
legacy::XmlModel SmallModel() {
  auto root = Root({Crit("Group", "Text", "Equal", {"X"})});
  // Margin is stored before the column it needs.
  auto margin = Calc("Margin", "[Revenue] - [Sales] * [Cost]");
  // Worked example: for i1, Revenue is 100 * 5 = 500, and it stays an integer because both
  // operands are integers.
  auto revenue = Calc("Revenue", "[Sales] * [Price]");
  // The letters come from Revenue (A/B/C) and then Sales (X/Y/Z). The expected rows put Sales 100
  // in X, Sales 50 and 10 in Y, and Sales 5 and 3 in Z. The custom category, stored with an
  // escaped ampersand, matches Group "N" and is read back as "Top & New".
  auto abc = Cat(
      "ABC", {Dim("Revenue", "Percentage", {80, 15, 5}, "_ABC"), Dim("Sales", "ActualValues", {100, 10, 0}, "_XYZ")},
      {Custom("Top &amp; New", {Crit("Group", "Text", "Equal", {"N"})})});
  // The cells are keyed by ABC category and Group. The test expects "2 units" to give 2, "abc" to
  // give 0 and a missing cell to give 0.
  auto factor = Matrix("Factor", "SingleDataset", "ABC", "Group",
                       {{"AX", "G", "1.5"}, {"BZ", "G", "2 units"}, {"Top & New", "N", "9"}, {"AY", "G", "abc"}});
  // The report node comes last in storage, and the test creates its report_Top table before
  // running the model.
  return legacy::XmlModel{{root, margin, revenue, abc, factor, Report("Top")}};
}

// Values passed to Insert follow this column order. Item is the ID column that the StateTable
// index is built on.
const std::vector<legacy::ImportColumn> kColumns = {
    {"Item", "ID"}, {"Group", "Text"}, {"Sales", "Number"}, {"Price", "Number"}, {"Cost", "Number"}};

TEST(ModelRun, EvaluatesEveryNodeIntoTheStateTable) {
  EngineProject p(kColumns, SmallModel());
  // Gives the report an empty table with StateTable's columns, because a report run fails when its
  // table is missing.
  p.Script("CREATE TABLE report_Top AS SELECT * FROM StateTable WHERE 0");
  p.Insert("RawData", {
                          {"i1", "G", 100, 5, 2},
                          {"i2", "G", 50, 4, 1},
                          {"i3", "G", 10, 6, 3},
                          {"i4", "G", 5, 8, 1},
                          {"i5", "N", 20, 10, 2},
                          {"i6", "X", 1000, 1, 0},
                          {"i7", nullptr, 3, 0.1, 0},
                      });
  auto log = std::make_shared<RecordingLogger>();
  auto manager = New({WithLogger(log)});
  {
    // A util::Error tests false on success.
    util::Error run = manager->ExecuteNodes(p.project);
    ASSERT_FALSE(run) << run.Message();
  }

  // i6 is filtered out; i7, whose group is NULL, is not.
  // Revenue total of the items left for the dimensions: 500+200+60+40+0.3 = 800.3;
  // A closes once the running sum passes 640.24 (at i2), B takes the rest.
  EXPECT_THAT(
      p.Rows("SELECT Item, Revenue, Margin, ABC, Factor FROM StateTable ORDER BY Item"),
      ElementsAre(ElementsAre("i1", "500", "300", "AX", "1.5"),  //
                  ElementsAre("i2", "200", "150", "AY", "0"),    // cell "abc" does not parse
                  ElementsAre("i3", "60", "30", "BY", "0"),      // no cell
                  ElementsAre("i4", "40", "35", "BZ", "2"),      // leading number of "2 units"
                  ElementsAre("i5", "200", "160", "Top & New", "9"), ElementsAre("i7", "0.3", "0.3", "BZ", "0")));
  // FilteredData holds exactly the items the root criterion keeps.
  EXPECT_THAT(p.Column("SELECT Item FROM FilteredData ORDER BY Item"), ElementsAre("i1", "i2", "i3", "i4", "i5", "i7"));
  EXPECT_EQ(p.Text("SELECT count(*) FROM calculated_Revenue"), "6");
  EXPECT_EQ(p.Text("SELECT Margin FROM calculated_Margin WHERE Item = 'i7'"), "0.3");
  // The custom category's row for i5 is stored before the dimension results.
  EXPECT_THAT(p.Rows("SELECT Item, ABC FROM categorization_ABC ORDER BY rowid LIMIT 1"),
              ElementsAre(ElementsAre("i5", "Top & New")));
  EXPECT_EQ(p.Text("SELECT count(*) FROM categorization_ABC"), "6");
  // Revenue stays an integer product, while Factor holds the parsed 1.5 as a real.
  EXPECT_EQ(p.Text("SELECT typeof(Revenue) || typeof(Factor) FROM StateTable WHERE Item = 'i1'"), "integerreal");
  // The report has no criteria or limit here, so it copies all six filtered items.
  EXPECT_EQ(p.Text("SELECT count(*) FROM report_Top"), "6");
  EXPECT_THAT(p.Column("SELECT name FROM sqlite_master WHERE type = 'index'"), ElementsAre("StateTable_Item_ID"));
  // Margin waits for the second pass of the ordering.
  EXPECT_THAT(log->lines, ElementsAre("Calculated column [Revenue]", "Categorization [ABC]",
                                      "Single dataset matrix formula [Factor]", "Calculated column [Margin]"));

  // A second run over unchanged data gives the same state table.
  const auto before = p.Rows("SELECT * FROM StateTable ORDER BY Item");
  {
    // A second run on the same manager re-evaluates every node; the check below expects identical
    // rows.
    util::Error run = manager->ExecuteNodes(p.project);
    ASSERT_FALSE(run) << run.Message();
  }
  EXPECT_EQ(p.Rows("SELECT * FROM StateTable ORDER BY Item"), before);
}

// The End2End matrix, the column computed from it and the categorization on that column are all
// deferred. Plain (1 + 1 = 2) is the only node that is calculated.
TEST(ModelRun, DefersNodesThatNeedEndToEndResults) {
  auto model =
      legacy::XmlModel{{Root(), Matrix("E2E", "End2End"), Calc("UsesE2E", "[E2E] * 2"),
                        Cat("OnUses", {Dim("UsesE2E", "Percentage", {80, 20})}), Calc("Plain", "[Sales] + 1")}};
  EngineProject p(kColumns, model);
  p.Insert("RawData", {{"i1", "G", 1, 1, 1}});
  auto log = std::make_shared<RecordingLogger>();
  auto manager = New({WithLogger(log)});
  {
    util::Error run = manager->ExecuteNodes(p.project);
    ASSERT_FALSE(run) << run.Message();
  }
  EXPECT_THAT(log->lines,
              ElementsAre("Calculated column [Plain]",
                          "Deferring [E2E] until End2End matrix formulas are processed in bucket upload",
                          "Deferring [UsesE2E] until End2End matrix formulas are processed in bucket upload",
                          "Deferring [OnUses] until End2End matrix formulas are processed in bucket upload"));
  // Deferred nodes leave their StateTable columns NULL.
  EXPECT_THAT(p.Rows("SELECT Plain, UsesE2E, OnUses FROM StateTable"), ElementsAre(ElementsAre("2", "NULL", "NULL")));
}

TEST(ModelRun, DependentNodes) {
  auto model = SmallModel();
  EngineProject p(kColumns, model);
  p.Script("CREATE TABLE report_Top AS SELECT * FROM StateTable WHERE 0");
  p.Insert("RawData", {{"i1", "G", 100, 5, 2}, {"i2", "G", 50, 4, 1}});
  auto manager = New();
  {
    util::Error run = manager->ExecuteNodes(p.project);
    ASSERT_FALSE(run) << run.Message();
  }
  // Only i1 changes; its Revenue drops from 100 * 5 to 100 * 1.
  p.Script("UPDATE StateTable SET Price = 1 WHERE Item = 'i1'");
  ::testing::internal::CaptureStdout();
  // Recalculates Revenue and every node that depends on it, printing two timing lines to stdout.
  // Margin for i1 becomes 100 - 100 * 2 = -100. In ABC the 80% bound is 240 of 300, so the running
  // sum 200 (i2) and then 300 (i1) still closes A at i1.
  ASSERT_FALSE(manager->ExecuteNodesAndDependentNodes({model.Nodes[2]}, p.project));  // Revenue
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, ::testing::MatchesRegex("GetDependentNodes took [0-9.]+(ns|µs|ms|s)\n"
                                           "Recalculating dependent nodes took [0-9.]+(ns|µs|ms|s)\n"));
  EXPECT_THAT(p.Rows("SELECT Item, Revenue, Margin, ABC FROM StateTable ORDER BY Item"),
              ElementsAre(ElementsAre("i1", "100", "-100", "AX"), ElementsAre("i2", "200", "150", "AY")));

  // The root is not a node this call can recalculate, so it returns an error naming the type.
  auto withRoot = manager->ExecuteNodesAndDependentNodes({model.Nodes[0]}, p.project);
  ASSERT_TRUE(withRoot);
  EXPECT_EQ(withRoot.Message(), "unknown NodeType Root");
}

// Missing columns come back with the ordering's own message, without any prefix.
TEST(ModelRun, ModelErrorsComeBackUnchanged) {
  EngineProject p(kColumns, legacy::XmlModel{{Root(), Calc("Bad", "[Nope]")}});
  auto manager = New();
  util::Error e = manager->ExecuteNodes(p.project);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "nodes depend on columns that are not in the data:\n- column: Bad (missing column(s): Nope)");
  // With the DataState setting gone, loading the model itself fails, and that error is prefixed.
  p.Script("DELETE FROM settings_Project WHERE `Key` = 'DataState'");
  e = manager->ExecuteNodes(p.project);
  ASSERT_TRUE(e);
  EXPECT_THAT(e.Message(), ::testing::StartsWith("error getting model: "));
}

}  // namespace
}  // namespace processing
