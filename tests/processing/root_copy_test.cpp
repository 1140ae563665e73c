// A full evaluation copies the root's rows into the state table together with the values
// the nodes compute. Whatever the model and the tables, the project must end up as
// running the root's copy first and then each node on its own leaves it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builders.hpp"
#include "legacy/tables.hpp"
#include "processing/base_data.hpp"
#include "processing/calculated_column.hpp"
#include "processing/categorization.hpp"
#include "processing/evaluation.hpp"
#include "processing/order.hpp"
#include "processing/state_memory.hpp"
#include "project_fixture.hpp"

namespace processing {
namespace {

using namespace processing::testing;

const std::vector<legacy::ImportColumn> kColumns = {
    {"Item", "ID"}, {"Group", "Text"}, {"Sales", "Number"}, {"Price", "Number"}, {"Cost", "Number"}};

const std::vector<std::vector<dbtools::Value>> kRows = {
    {"i1", "G", 100, 5, 2},     {"i2", "G", 50, 4, 1},     {"i3", "g", 10, 6, 3},
    {"i4", "G", 5, 8, 1},       {"i5", "N", 20, 10, 2},    {"i6", "X", 1000, 1, 0},
    {"i7", nullptr, 3, 0.1, 0}, {"i8", "N", 0, 2.5, 1.25}, {"i9", "G", 7.5, 3, 1},
};

// Every table's rows by row id, each value with its storage class, then the indexes.
std::vector<std::string> Contents(EngineProject& p) {
  std::vector<std::string> out;
  for (const auto& table : p.Column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    for (const auto& row : p.Rows("SELECT rowid, * FROM `" + table + "` ORDER BY rowid")) {
      std::string line = table;
      for (const auto& v : row) line += "|" + v;
      out.push_back(line);
    }
  }
  // Numbers keep their storage class (an integral real is read back as a real).
  for (const auto& types : p.Column("SELECT group_concat(typeof(Sales) || typeof(Price) || typeof(Cost), ',') "
                                    "FROM (SELECT * FROM StateTable ORDER BY rowid)"))
    out.push_back("types " + types);
  for (const auto& index : p.Column("SELECT name || ' ' || sql FROM sqlite_master WHERE type = 'index' ORDER BY 1"))
    out.push_back(index);
  return out;
}

// The reference: the root's copy, then each node on its own evaluation.
util::Error NodeByNode(EngineProject& p, const legacy::XmlModel& model) {
  auto ordered = ReorderNodes(model.Nodes, p.project);
  if (!ordered) return ordered.error();
  for (const auto& node : *ordered) {
    util::Error e;
    if (node.NodeType == legacy::kNodeTypeRoot) e = CreateBaseData(p.project, node);
    if (node.NodeType == legacy::kNodeTypeCalculatedColumn) e = ExecuteFormula(p.project, node);
    if (node.NodeType == legacy::kNodeTypeCategorization) e = ExecuteCategorization(p.project, node);
    if (e) return e;
  }
  return {};
}

// One evaluation of the whole model.
util::Error Together(EngineProject& p, const legacy::XmlModel& model) {
  auto ordered = ReorderNodes(model.Nodes, p.project);
  if (!ordered) return ordered.error();
  Evaluation eval(p.project);
  eval.Plan(*ordered);
  for (const auto& node : *ordered) {
    util::Error e;
    if (node.NodeType == legacy::kNodeTypeRoot) e = eval.BaseData(node);
    if (node.NodeType == legacy::kNodeTypeCalculatedColumn) e = eval.CalculatedColumn(node);
    if (node.NodeType == legacy::kNodeTypeCategorization) e = eval.Categorization(node);
    if (e) return e;
  }
  return eval.Finish();
}

struct Case {
  const char* name;
  std::vector<legacy::XmlNode> nodes;  // after the root
  std::vector<legacy::XmlCriterion> prefilter;
  std::string setup;     // SQL run on both projects before the evaluation
  bool twice = false;    // evaluated a second time over the first run's tables
  std::string error;     // not empty when both runs fail (with the same message)
  bool deferred = true;  // whether the tables let the copy wait
};

std::vector<Case> Cases() {
  const auto revenue = Calc("Revenue", "[Sales] * [Price]");
  const auto margin = Calc("Margin", "[Revenue] - [Sales] * [Cost]");
  const auto abc = Cat("ABC", {Dim("Revenue", "Percentage", {80, 15, 5})},
                       {Custom("Big", {Crit("Sales", "Number", "Greater", {"60"})})});
  const auto abcThenMargin = std::vector<legacy::XmlNode>{revenue, margin, abc};
  return {
      {"custom category on a raw column", abcThenMargin, {}, "", true, "", true},
      {"pre-filter", {revenue, abc}, {Crit("Group", "Text", "Equal", {"X"})}, "", false, "", true},
      {"custom category on a computed column",
       {revenue, margin,
        Cat("ByMargin", {Dim("Margin", "ActualValues", {100, 10, 0})},
            {Custom("Loss", {Crit("Margin", "Number", "Less", {"1"})})})},
       {},
       "",
       false,
       "",
       true},
      {"custom category on the ID column",
       {revenue, Cat("Picked", {}, {Custom("One", {Crit("Item", "Text", "Equal", {"i3"})})})},
       {},
       "",
       false,
       "",
       true},
      {"formula per category",
       {revenue, abc, Calc("Bonus", "0", "ABC", {{"A", "[Revenue] * 0.1"}, {"Big", "1"}})},
       {},
       "",
       false,
       "",
       true},
      {"failing node", {revenue, Calc("Broken", "[Sales] * [Group]"), margin}, {}, "", false, "fails", true},
      {"duplicate item", {revenue}, {}, "INSERT INTO RawData VALUES ('i2', 'G', 1, 1, 1)", false, "fails", true},
      {"state table with a trigger",
       {revenue, abc},
       {},
       "CREATE TABLE Audit (n); CREATE TRIGGER StateAudit AFTER INSERT ON StateTable BEGIN "
       "INSERT INTO Audit VALUES (new.Item); END",
       false,
       "",
       false},
      {"raw data with an index", {revenue, abc}, {}, "CREATE INDEX RawBySales ON RawData (Sales)", false, "", false},
      // Gaps in the source's row ids.
      {"deleted raw rows",
       abcThenMargin,
       {},
       "INSERT INTO RawData WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
       "SELECT 'm' || i, CASE i % 3 WHEN 0 THEN 'G' WHEN 1 THEN 'N' END, i % 97, i % 13 + 0.5, i % 7 FROM n; "
       "DELETE FROM RawData WHERE rowid % 5 = 0",
       true,
       "",
       true},
      {"state column declared otherwise",
       {revenue, abc},
       {},
       "ALTER TABLE StateTable RENAME TO OldState; CREATE TABLE StateTable AS SELECT * FROM OldState WHERE 0; "
       "DROP TABLE OldState",
       false,
       "",
       false},
  };
}

TEST(RootCopy, EvaluationEqualsNodeByNode) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    legacy::XmlModel model{{Root(c.prefilter)}};
    model.Nodes.insert(model.Nodes.end(), c.nodes.begin(), c.nodes.end());
    EngineProject expected(kColumns, model), actual(kColumns, model);
    for (EngineProject* p : {&expected, &actual}) {
      p->Insert("RawData", kRows);
      if (!c.setup.empty()) p->Script(c.setup);
    }

    // Whether the copy can wait, seen from the state table in memory (the evaluation
    // empties the state table the same way first).
    {
      auto source = PrepareBaseData(actual.project, model.Nodes[0]);
      ASSERT_TRUE(source) << source.error().Message();
      StateMemory memory(actual.project);
      auto deferred = memory.DeferCopy(*source);
      ASSERT_TRUE(deferred) << deferred.error().Message();
      EXPECT_EQ(*deferred, c.deferred);
    }

    const std::vector<std::string> before = Contents(actual);
    util::Error reference = NodeByNode(expected, model);
    util::Error together = Together(actual, model);
    if (c.twice) {
      ASSERT_FALSE(reference) << reference.Message();
      ASSERT_FALSE(together) << together.Message();
      reference = NodeByNode(expected, model);
      together = Together(actual, model);
    }
    EXPECT_EQ(together.Message(), reference.Message());
    EXPECT_EQ(c.error.empty(), !reference) << reference.Message();
    // A whole evaluation that fails leaves every table as it was.
    EXPECT_EQ(Contents(actual), c.error.empty() ? Contents(expected) : before);
    // Indexes kept through the copy hold every row as well as rebuilt ones.
    EXPECT_THAT(actual.Column("PRAGMA integrity_check"), ::testing::ElementsAre("ok"));
  }
}

}  // namespace
}  // namespace processing
