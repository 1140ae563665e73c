/*
 * Shared fixture for the simulation tests. It opens a project with ItemID, Price, Qty and Class
 * columns and a model made of a filtered root and three calculated columns, then writes three
 * items straight into StateTable with the values a recalculation would give. Both caches are
 * cleared before opening and again on teardown, so no cached result crosses tests. Derived tests
 * use the helpers to build model nodes, criteria, adjustments and KPI tiles, to add a per-category
 * column, and to read table names and stored column values back from SQLite.
 */
#pragma once

// Three items (Price 10/20/5, Qty 2/1/4, Class A/B/A) with UnitPrice = [Price],
// Revenue = [UnitPrice] * [Qty] and the simulation column "UnitPrice - New" = 12.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/model/model.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {

// The node's table name is calculated_ followed by the column name, and index is the node's
// position in the model.
inline legacy::XmlNode SimCalc(const std::string& name, const std::string& formula, std::int64_t index) {
  auto n = Node("CalculatedColumn", "calculated_" + name, index);
  n.Element.CalculatedColumn.Name = name;
  n.Element.CalculatedColumn.DefaultFormula.FormulaString = formula;
  return n;
}

// Builds one AND criterion that matches the column when it equals any entry of targets.
inline legacy::XmlCriterion SimCriterion(const std::string& column, std::vector<std::string> targets,
                                         const std::string& type = "Text") {
  legacy::XmlCriterion c;
  c.LogicOperator = "AND";
  c.Column = {column, type};
  c.CompareType = "Equal";
  c.Target = std::move(targets);
  return c;
}

// Pairs an adjustment column name with the column it stands in for; a test may leave OrigName
// empty to build an adjustment with no original.
inline settings::AdjustmentColumn Adjustment(const std::string& name, const std::string& orig) {
  settings::AdjustmentColumn a;
  a.Name = name;
  a.OrigName = orig;
  return a;
}

class SimulationFixture : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Cleared before opening so the new project cannot be answered from the previous test's cached
    // results.
    cache::ClearAllCache();
    cache::ClearSimulationCache();
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"}, {"Price", "Number"}, {"Qty", "Number"}, {"Class", "Text"}};
    // No rows are generated here; Items writes the rows itself once the project is open.
    spec.rows = 0;
    legacy::XmlModel m;
    // The root takes index 0, so the three calculated columns get indexes 1 to 3.
    m.Nodes.push_back(FilteredRoot());
    m.Nodes.push_back(SimCalc("UnitPrice", "[Price]", 1));
    m.Nodes.push_back(SimCalc("Revenue", "[UnitPrice] * [Qty]", 2));
    m.Nodes.push_back(SimCalc("UnitPrice - New", "12", 3));
    spec.model = m;
    // settings_ is empty unless a derived fixture fills it before this SetUp runs.
    spec.settings = settings_;
    OpenProject(spec);
    // Stored revenue is 10 x 2, 20 x 1 and 5 x 4, so it is 20 for every item; simulated revenue is
    // 12 x Qty.
    Items({{"i1", 10, 2, "A"}, {"i2", 20, 1, "B"}, {"i3", 5, 4, "A"}});
  }
  void TearDown() override {
    cache::ClearAllCache();
    cache::ClearSimulationCache();
    AppTest::TearDown();
  }

  struct Item {
    std::string id;
    double price, qty;
    std::string cls;
  };

  // The stored values as a recalculation would leave them.
  void Items(const std::vector<Item>& items) {
    auto open = app_->Current();
    // The table is emptied first, so calling Items again replaces the rows instead of adding to
    // them.
    ASSERT_TRUE(open.Project->Db.Exec(open.projectCtx, "DELETE FROM StateTable"));
    for (const auto& it : items) {
      // UnitPrice copies Price, Revenue is price times qty, and the simulation column is fixed at
      // 12, which mirrors the model's formulas without running them.
      auto r = open.Project->Db.Exec(open.projectCtx,
                                     "INSERT INTO StateTable (ItemID, Price, Qty, Class, UnitPrice, Revenue, "
                                     "`UnitPrice - New`) VALUES (?, ?, ?, ?, ?, ?, 12)",
                                     {it.id, it.price, it.qty, it.cls, it.price, it.price * it.qty});
      ASSERT_TRUE(r) << r.error().Message();
    }
    // Cached results from before the insert are dropped, and the row count query must then succeed
    // against the new rows.
    cache::ClearAllCache();
    ASSERT_TRUE(app::getTotalRowCountInternal(*app_, true));
  }

  // Adds a calculated column totalled per category to the model, and to the state table
  // when with_column is set.
  void AddPerCategoryColumn(const std::string& name, const std::string& formula, bool with_column) {
    auto model = app::GetModel(*app_);
    ASSERT_TRUE(model);
    // Taking the current node count as the index appends the node after the last one.
    auto node = SimCalc(name, formula, static_cast<std::int64_t>(model->Nodes.size()));
    node.Element.CalculatedColumn.PerCategory = true;
    model->Nodes.push_back(node);
    ASSERT_FALSE(app::UpdateModel(*app_, *model, true));
    // Without with_column the column exists only in the model, with no matching StateTable column.
    if (!with_column) return;
    auto open = app_->Current();
    // The name is wrapped in backticks so names with spaces work as SQL identifiers.
    ASSERT_TRUE(open.Project->Db.Exec(open.projectCtx, "ALTER TABLE StateTable ADD COLUMN `" + name + "` REAL"));
  }

  // Every tile built here sums its column and is marked as a simulation tile.
  static settings::SimulationKPISettings Kpi(const std::string& column,
                                             std::vector<settings::AdjustmentColumn> adjustments) {
    settings::SimulationKPISettings k;
    k.ColumnName = column;
    k.Aggregation = "SUM";
    k.IsSimulation = true;
    k.AdjustmentColumns = std::move(adjustments);
    return k;
  }

  static settings::SimulationKPISettings RevenueKpi() {
    // Revenue tile whose own adjustment swaps UnitPrice for UnitPrice - New.
    return Kpi("Revenue", {Adjustment("UnitPrice - New", "UnitPrice")});
  }

  // Returns the names in sqlite_master that match the LIKE pattern. A failed query records a
  // non-fatal failure and gives an empty list.
  std::vector<std::string> Tables(const std::string& like) {
    std::vector<std::string> out;
    auto open = app_->Current();
    auto rows = open.Project->Db.Query(open.projectCtx, "SELECT name FROM sqlite_master WHERE name LIKE ?", {like});
    EXPECT_TRUE(rows) << rows.error().Message();
    while (rows && rows->Next()) out.push_back(rows->Get(0).AsText());
    return out;
  }

  std::vector<double> Stored(const std::string& column) {
    std::vector<double> out;
    auto open = app_->Current();
    // Rows come back ordered by ItemID, so the values are in i1, i2, i3 order.
    auto rows = open.Project->Db.Query(open.projectCtx, "SELECT `" + column + "` FROM StateTable ORDER BY ItemID");
    EXPECT_TRUE(rows) << rows.error().Message();
    while (rows && rows->Next()) out.push_back(rows->Get(0).AsReal());
    return out;
  }

  std::map<std::string, std::string> settings_;
};

}  // namespace apptest
