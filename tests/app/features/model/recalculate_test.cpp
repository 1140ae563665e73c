/*
 * Tests full recalculation of the model over a project's raw rows. RecalculateAllData wraps
 * executeAllNodes: it reads the row count, sends add_load, datasource_updated and load_done, and
 * stores TotalRowCount. executeAllNodes orders the nodes by dependency, reports progress per node
 * with set_load_text, and writes values into the state table. A failing node ends the run with a
 * fixed message and leaves the state table as the last complete run left it. A failing matrix
 * formula only logs a warning, and a circular dependency stops the run before any node runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/features/model/model.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Root without pre-filter, "Margin" = [Sales] * 2, "Double" = [Margin] * 2 stored
// before the column it needs, and a categorization without dimensions.
legacy::XmlModel RecalcModel() {
  legacy::XmlModel m;
  // The root reads and filters the same RawData table, so it applies no pre-filter.
  auto root = Node("Root", "RawData", 0);
  root.Element.DataTableName = "RawData";
  root.Element.FilteredTableName = "RawData";
  m.Nodes.push_back(root);
  auto dbl = Node("CalculatedColumn", "calculated_Double", 1);
  dbl.Element.CalculatedColumn.Name = "Double";
  dbl.Element.CalculatedColumn.DefaultFormula.FormulaString = "[Margin] * 2";
  m.Nodes.push_back(dbl);
  auto calc = Node("CalculatedColumn", "calculated_Margin", 2);
  calc.Element.CalculatedColumn.Name = "Margin";
  calc.Element.CalculatedColumn.DefaultFormula.FormulaString = "[Sales] * 2";
  m.Nodes.push_back(calc);
  auto cat = Node("Categorization", "categorization_ABC", 3);
  cat.Element.Categorization.Name = "ABC";
  m.Nodes.push_back(cat);
  return m;
}

// A single AND criterion on the numeric Sales column. It compares with EqualOrMore against the
// text passed in.
legacy::XmlCriterion SalesAtLeast(const std::string& value) {
  legacy::XmlCriterion c;
  c.LogicOperator = "AND";
  c.Column = {"Sales", "Number"};
  c.CompareType = "EqualOrMore";
  c.Target = {value};
  return c;
}

class RecalculateTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Start();
  }

  // The project spec's rows seed the state table, which starts with ItemID0, ItemID1 and so on, as
  // the failure tests check. Raw row i gets the ItemID "itemi", a Sales value of i*10 and a Group
  // of "odd" or "even". For example, row 3 is item3, 30.0, "odd".
  void Open(legacy::XmlModel model, int raw_rows, int state_rows = 3) {
    ProjectSpec spec;
    spec.model = std::move(model);
    spec.rows = state_rows;
    Load(Project("p.tulx", spec));
    for (int i = 0; i < raw_rows; ++i) {
      auto r = Db().Exec(util::Context::Background(), "INSERT INTO RawData (ItemID, Sales, `Group`) VALUES (?, ?, ?)",
                         {"item" + std::to_string(i), i * 10.0, i % 2 ? "odd" : "even"});
      ASSERT_TRUE(r) << r.error().Message();
    }
    host_.ClearEvents();
  }

  dbtools::Pool Db() { return app_->Current().Project->Db; }

  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    auto rows = Db().Query(util::Context::Background(), sql);
    EXPECT_TRUE(rows) << rows.error().Message();
    while (rows && rows->Next()) out.push_back(rows->Get(0).AsText());
    return out;
  }

  // Each Root node gets the criteria, with table FilteredData when there are criteria and RawData
  // when there are none. InsertModel stores the result without regenerating anything.
  void SetRootCriteria(std::vector<legacy::XmlCriterion> criteria) {
    auto model = app_->Current().Project->ExtractModel();
    ASSERT_TRUE(model);
    for (auto& node : model->Nodes) {
      if (node.NodeType != "Root") continue;
      const std::string table = criteria.empty() ? "RawData" : "FilteredData";
      node.Element.Criteria = criteria;
      node.TableName = table;
      node.Element.FilteredTableName = table;
    }
    ASSERT_FALSE(app_->Current().Project->InsertModel(*model));
  }

  std::vector<std::string> LoadTexts() {
    std::vector<std::string> out;
    for (const auto& e : host_.Events())
      if (e.name == "set_load_text") out.push_back(e.data.at(0).get<std::string>());
    return out;
  }

  // Progress texts are left out, so the lists compare only the lifecycle events.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (auto& n : host_.ForegroundEventNames())
      if (n != "set_load_text") out.push_back(n);
    return out;
  }
};

TEST_F(RecalculateTest, EvaluatesTheWholeModelInDependencyOrder) {
  // The stale entries in both caches are expected to be gone after the run.
  Open(RecalcModel(), 4);
  cache::StoreInCache<std::string>("stale page", "old");
  cache::StoreInCalcCache("stale value", 1.0);

  testing::internal::CaptureStdout();
  util::Error err = RecalculateAllData(*app_);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err) << err.Message();

  EXPECT_THAT(Names(), ElementsAre("add_load", "datasource_updated", "load_done"));
  EXPECT_THAT(LoadTexts(), ElementsAre("Processing nodes (1/4)", "Processing nodes (2/4)", "Processing nodes (3/4)",
                                       "Processing nodes (4/4)"));
  // The state table now holds the raw rows with both columns, Double after Margin.
  EXPECT_THAT(Column("SELECT ItemID || ':' || Margin || ':' || Double FROM StateTable ORDER BY ItemID"),
              ElementsAre("item0:0:0", "item1:20:40", "item2:40:80", "item3:60:120"));
  EXPECT_THAT(out, HasSubstr("Processing node:  (Root) took "));
  const auto margin = out.find("Processing node: Margin (CalculatedColumn) took ");
  const auto dbl = out.find("Processing node: Double (CalculatedColumn) took ");
  ASSERT_NE(margin, std::string::npos);
  ASSERT_NE(dbl, std::string::npos);
  EXPECT_LT(margin, dbl);
  EXPECT_THAT(out, HasSubstr("Processing node: ABC (Categorization) took "));

  EXPECT_EQ(StoredSetting("TotalRowCount"), "4");
  EXPECT_EQ(cache::GetFromCache<std::string>("stale page"), nullptr);
  EXPECT_FALSE(cache::GetFromCalcCache("stale value"));
}

// With no raw rows and no state rows, nothing is run, no event is sent and TotalRowCount is stored
// as 0.
TEST_F(RecalculateTest, NothingHappensWithoutRows) {
  Open(RecalcModel(), 0, 0);
  EXPECT_FALSE(RecalculateAllData(*app_));
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(StoredSetting("TotalRowCount"), "0");
}

// A pre-filter that once removed every row must not leave the project stuck with an
// empty state table once it is loosened again; the stored count follows each run.
TEST_F(RecalculateTest, FollowsThePreFilterBothWays) {
  // The first filter leaves the state table empty with a count of 0. The second filter refills it
  // with three rows, and the count follows.
  Open(RecalcModel(), 4);
  SetRootCriteria({SalesAtLeast("0")});
  ASSERT_FALSE(RecalculateAllData(*app_));
  EXPECT_TRUE(Column("SELECT ItemID FROM StateTable").empty());
  EXPECT_EQ(StoredSetting("TotalRowCount"), "0");

  SetRootCriteria({SalesAtLeast("25")});
  host_.ClearEvents();
  ASSERT_FALSE(RecalculateAllData(*app_));
  EXPECT_THAT(Names(), ElementsAre("add_load", "datasource_updated", "load_done"));
  EXPECT_THAT(Column("SELECT ItemID FROM StateTable ORDER BY ItemID"), ElementsAre("item0", "item1", "item2"));
  EXPECT_EQ(StoredSetting("TotalRowCount"), "3");
}

TEST_F(RecalculateTest, AFailingNodeEndsTheRunWithTheFixedMessage) {
  auto model = RecalcModel();
  // The formula "[Sales] +" is incomplete, so Margin cannot be evaluated.
  model.Nodes[2].Element.CalculatedColumn.DefaultFormula.FormulaString = "[Sales] +";
  Open(model, 2);
  cache::StoreInCache<std::string>("page", "kept");

  util::Error err = RecalculateAllData(*app_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "something went wrong while processing data");
  // There is no datasource_updated, and the detail goes only to the log. The caller sees the fixed
  // message.
  EXPECT_THAT(Names(), ElementsAre("add_load", "load_done"));
  EXPECT_THAT(host_.LogText(), HasSubstr("error executing all nodes in RecalculateAllData: "));
  // The root ran before the failing column, but a failed evaluation leaves the state table
  // as the last complete one left it.
  EXPECT_THAT(Column("SELECT ItemID FROM StateTable ORDER BY ItemID"), ElementsAre("ItemID0", "ItemID1", "ItemID2"));
  EXPECT_THAT(Column("SELECT name FROM sqlite_master WHERE name LIKE 'kept%'"), ElementsAre());
  // Progress stops at the failure, so fewer than four texts are sent.
  const auto texts = LoadTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "Processing nodes (1/4)");
  EXPECT_LT(texts.size(), 4u);
}

TEST_F(RecalculateTest, AFailingMatrixFormulaIsOnlyAWarning) {
  auto model = RecalcModel();
  // The End2End matrix has no bucket columns set. It fails, but only logs a warning.
  auto matrix = Node("MatrixFormula", "matrixformula_E2E", 4);
  matrix.Element.MatrixFormula.Name = "E2E";
  matrix.Element.MatrixFormula.Type = "End2End";
  model.Nodes.push_back(matrix);
  Open(model, 2);

  ASSERT_FALSE(executeAllNodes(*app_));
  EXPECT_THAT(host_.LogText(), HasSubstr("error processing matrix formula (E2E): "));
  // All five nodes report progress, and Double is still computed: item0 gives 0 and item1 gives
  // 40.
  EXPECT_EQ(LoadTexts().size(), 5u);
  EXPECT_THAT(Column("SELECT Double FROM StateTable ORDER BY ItemID"), ElementsAre("0", "40"));
}

TEST_F(RecalculateTest, AnImpossibleOrderChangesNothing) {
  auto model = RecalcModel();
  // Margin now needs Double while Double needs Margin, so no order exists. The run stops before
  // any progress text, and the state table is unchanged.
  model.Nodes[2].Element.CalculatedColumn.DefaultFormula.FormulaString = "[Double] + [Sales]";
  Open(model, 2);

  util::Error err = executeAllNodes(*app_);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("circular dependency detected in nodes:\n"));
  EXPECT_TRUE(LoadTexts().empty());
  EXPECT_THAT(Column("SELECT ItemID FROM StateTable ORDER BY ItemID"), ElementsAre("ItemID0", "ItemID1", "ItemID2"));
}

TEST_F(RecalculateTest, NeedsAnOpenProject) {
  host_.ClearEvents();
  // No project is loaded here. The failure surfaces when RecalculateAllData reads the row count,
  // before add_load is sent.
  util::Error err = RecalculateAllData(*app_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "something went wrong while processing data");
  EXPECT_THAT(host_.LogText(), HasSubstr("error getting total row count in RecalculateAllData: project not loaded"));
  EXPECT_THAT(host_.ForegroundEventNames(), Not(testing::Contains("add_load")));

  // executeAllNodes passes back the plain error rather than the fixed message.
  err = executeAllNodes(*app_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "project not loaded");
}

}  // namespace
}  // namespace apptest
