/*
 * Builds model nodes, models and database probes for tests that edit a project's model. The node
 * builders take table names from the app's naming functions and leave Index at 0, and ModelOf then
 * numbers the nodes by position. ModelProjectTest::Open writes and loads a project with such a
 * model and clears the load's events. After that, Stored, HasTable and the free probes read the
 * open project's database directly. The probes use Current().Project directly, so they require an
 * open project.
 */
#pragma once

// Builders of model nodes for the model-editing tests.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/features/model/model.hpp"
#include "app/support/app_fixture.hpp"
#include "legacy/model.hpp"

namespace apptest {

// Two-argument counterpart of the five-argument Criterion in criteria.hpp: an AND, Equal criterion
// on a Text column with one target, "x" by default.
inline legacy::XmlCriterion Criterion(std::string column, std::string target = "x") {
  legacy::XmlCriterion c;
  c.LogicOperator = "AND";
  c.Column = {std::move(column), "Text"};
  c.CompareType = "Equal";
  c.Target = {std::move(target)};
  return c;
}

// With no criteria the node names RawData both as its table and as its filtered table. Any
// criterion switches both to FilteredData.
inline legacy::XmlNode RootNode(std::vector<legacy::XmlCriterion> criteria = {}) {
  const bool filtered = !criteria.empty();
  auto n = Node("Root", filtered ? "FilteredData" : "RawData", 0);
  n.Element.Criteria = std::move(criteria);
  n.Element.DataTableName = "RawData";
  n.Element.FilteredTableName = filtered ? "FilteredData" : "RawData";
  return n;
}

// per_value becomes the column's name with type Text; it is empty by default.
inline legacy::XmlNode CalcNode(const std::string& name, const std::string& formula, std::string per_value = "") {
  auto n = Node("CalculatedColumn", app::CalculatedColumnTableName(name), 0);
  n.Element.CalculatedColumn.Name = name;
  n.Element.CalculatedColumn.DefaultFormula.FormulaString = formula;
  n.Element.CalculatedColumn.Column = {std::move(per_value), "Text"};
  return n;
}

inline legacy::XmlCustomCategory Custom(std::string name, std::vector<legacy::XmlCriterion> criteria) {
  legacy::XmlCustomCategory c;
  c.Name = std::move(name);
  c.Criteria = std::move(criteria);
  return c;
}

// Each dimension column is typed Number and gets percentage limits 80, 15 and 5, plus the "_ABC"
// naming variant.
inline legacy::XmlNode CatNode(const std::string& name, std::vector<std::string> dimension_columns = {},
                               std::vector<legacy::XmlCustomCategory> custom = {}) {
  auto n = Node("Categorization", app::CategorizationTableName(name), 0);
  n.Element.Categorization.Name = name;
  for (auto& column : dimension_columns) {
    legacy::XmlCategorizationDimension d;
    d.Column = {std::move(column), "Number"};
    d.LimitType = "Percentage";
    d.Limits = {80, 15, 5};
    d.NamingSchemeVariant = "_ABC";
    n.Element.Categorization.Dimensions.push_back(std::move(d));
  }
  n.Element.Categorization.CustomCategories = std::move(custom);
  return n;
}

// Foreign and replaces columns are empty unless given. The type is always SingleDataset.
inline legacy::XmlNode MatrixNode(const std::string& name, std::string main, std::string foreign = "",
                                  std::string replaces = "") {
  auto n = Node("MatrixFormula", app::MatrixFormulaTableName(name), 0);
  auto& m = n.Element.MatrixFormula;
  m.Name = name;
  m.MainBucketColumn = std::move(main);
  m.ForeignBucketColumn = std::move(foreign);
  m.ReplacesColumn = std::move(replaces);
  m.Type = "SingleDataset";
  return n;
}

// Overwrites every Index by position, so {RootNode(), CalcNode(...)} gets indexes 0 and 1 whatever
// the builders set.
inline legacy::XmlModel ModelOf(std::vector<legacy::XmlNode> nodes) {
  legacy::XmlModel m;
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].Index = static_cast<std::int64_t>(i);
  m.Nodes = std::move(nodes);
  return m;
}

// Element names of the nodes (the table name for the root and reports), in order.
inline std::vector<std::string> NodeNames(const std::vector<legacy::XmlNode>& nodes) {
  // Any node type other than the three named ones, the root included, contributes its NodeType.
  std::vector<std::string> out;
  for (const auto& n : nodes) {
    if (n.NodeType == "CalculatedColumn") {
      out.push_back(n.Element.CalculatedColumn.Name);
    } else if (n.NodeType == "Categorization") {
      out.push_back(n.Element.Categorization.Name);
    } else if (n.NodeType == "MatrixFormula") {
      out.push_back(n.Element.MatrixFormula.Name);
    } else {
      out.push_back(n.NodeType);
    }
  }
  return out;
}

inline std::vector<std::int64_t> NodeIndexes(const std::vector<legacy::XmlNode>& nodes) {
  std::vector<std::int64_t> out;
  for (const auto& n : nodes) out.push_back(n.Index);
  return out;
}

// Names of the tables in the open project's database.
inline std::vector<std::string> DatabaseTables(app::App& app) {
  auto open = app.Current();
  std::vector<std::string> out;
  // Lists only entries of type table in sqlite_master, sorted by name. A failed query yields an
  // empty list.
  auto rows = open.Project->Db.Query(util::Context::Background(),
                                     "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  if (!rows) return out;
  while (rows->Next()) out.push_back(rows->Text(0));
  return out;
}

// The columns of a table of the open project, in order.
inline std::vector<std::string> TableColumns(app::App& app, const std::string& table) {
  std::vector<std::string> out;
  auto rows = app.Current().Project->Db.Query(util::Context::Background(), "SELECT name FROM pragma_table_info(?)",
                                              {dbtools::Value(table)});
  if (!rows) return out;
  while (rows->Next()) out.push_back(rows->Text(0));
  return out;
}

// One column of the state table as texts, in row order.
inline std::vector<std::string> StateColumn(app::App& app, const std::string& column) {
  std::vector<std::string> out;
  // CAST to TEXT makes numbers compare as strings, so a REAL 10.0 reads "10.0". A failed query
  // returns one "<message>" entry so the mismatch shows why.
  auto rows = app.Current().Project->Db.Query(util::Context::Background(),
                                              "SELECT CAST(`" + column + "` AS TEXT) FROM StateTable ORDER BY rowid");
  if (!rows) return {"<" + rows.error().Message() + ">"};
  while (rows->Next()) out.push_back(rows->Text(0));
  return out;
}

// A project opened from a model, with the load's events cleared.
class ModelProjectTest : public AppTest {
 protected:
  void Open(legacy::XmlModel model, std::map<std::string, std::string> settings = {}) {
    ProjectSpec spec;
    spec.model = std::move(model);
    spec.settings = std::move(settings);
    OpenProject(spec);
    // Clearing after the load leaves only the events of the test's own actions.
    host_.ClearEvents();
  }
  // The model nodes as stored in the open project.
  std::vector<legacy::XmlNode> Stored() {
    // If extraction fails the test records a non-fatal failure and gets an empty list.
    auto m = app_->Current().Project->ExtractModel();
    EXPECT_TRUE(m) << m.error().Message();
    return m ? m->Nodes : std::vector<legacy::XmlNode>{};
  }
  bool HasTable(const std::string& name) {
    auto tables = DatabaseTables(*app_);
    return std::find(tables.begin(), tables.end(), name) != tables.end();
  }
};

}  // namespace apptest
