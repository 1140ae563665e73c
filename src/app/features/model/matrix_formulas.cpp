// Matrix formulas in the model: lookup, creation, change, copy, rename, deletion and
// evaluation of one formula with everything built on it.

#include <algorithm>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/views.hpp"
#include "util/format.hpp"

namespace app {

namespace {

using Formula = legacy::XmlElementTypeMatrixFormula;

// A node matches only when it is a matrix formula with exactly this name; a calculated column of
// the same name does not match.
bool IsMatrixFormulaNamed(const legacy::XmlNode& node, const std::string& name) {
  return node.NodeType == legacy::kNodeTypeMatrixFormula && node.Element.MatrixFormula.Name == name;
}

// Returns the first match or nodes.end(); the iterator points into the caller's copy of the model.
std::vector<legacy::XmlNode>::iterator FindFormula(std::vector<legacy::XmlNode>& nodes, const std::string& name) {
  return std::find_if(nodes.begin(), nodes.end(),
                      [&](const legacy::XmlNode& n) { return IsMatrixFormulaNamed(n, name); });
}

util::Error NotFound(const std::string& name) { return util::Errorf("matrix formula '%s' not found", name); }

// Reads the model and logs any failure with the operation's name; the doubled percent sign leaves
// %v in the format for the error.
util::Result<legacy::XmlModel> ReadModel(App& app, std::string_view op) {
  auto model = GetModel(app);
  if (!model) LogErrorf(app.Ctx().ctx, util::Format("error getting model in %s: %%v", op), model.error());
  return model;
}

// Logs an edit step's failure as an error and hands it back.
util::Error Logged(App& app, util::Error err, const std::string& message) {
  // An empty error passes through without being logged.
  if (err) LogErrorf(app.Ctx().ctx, message + ": %v", err);
  return err;
}

}  // namespace

util::Result<std::vector<Formula>> GetMatrixFormulas(App& app) {
  auto model = ReadModel(app, "GetMatrixFormulas");
  if (!model) return util::Fail(model.error());
  std::vector<Formula> out;
  for (const auto& node : model->Nodes) {
    if (node.NodeType == legacy::kNodeTypeMatrixFormula) out.push_back(node.Element.MatrixFormula);
  }
  return out;
}

// Reads the model without logging a failure. An absent formula gives an empty optional, not an
// error, and the node is moved out of the local model copy.
util::Result<std::optional<legacy::XmlNode>> GetMatrixFormulaNode(App& app, const std::string& name) {
  auto model = GetModel(app);
  if (!model) return util::Fail(model.error());
  auto it = FindFormula(model->Nodes, name);
  if (it == model->Nodes.end()) return std::optional<legacy::XmlNode>();
  return std::optional<legacy::XmlNode>(std::move(*it));
}

util::Result<std::optional<Formula>> GetMatrixFormula(App& app, const std::string& name) {
  auto node = GetMatrixFormulaNode(app, name);
  if (!node) return util::Fail(node.error());
  if (!*node) return std::optional<Formula>();
  return std::optional<Formula>((*node)->Element.MatrixFormula);
}

// Runs the name check, the model write, the formula's table and then a number column named after
// the formula, in that order. A failing step stops the rest and is logged.
util::Error CreateMatrixFormula(App& app, const Formula& element) {
  auto model = ReadModel(app, "CreateMatrixFormula");
  if (!model) return model.error();
  if (util::Error err = CheckNewElementName(app, model->Nodes, element.Name)) return err;
  // AppendNode returns the new node so the element can be set in place; the node's table name is
  // derived from the formula name.
  AppendNode(model->Nodes, legacy::kNodeTypeMatrixFormula, MatrixFormulaTableName(element.Name)).Element.MatrixFormula =
      element;
  if (util::Error err = UpdateModel(app, *model, true)) {
    return Logged(app, err, "error updating model in CreateMatrixFormula");
  }
  if (util::Error err = createMatrixFormulaTable(app, element.Name)) {
    return Logged(app, err, "error creating matrix formula table in CreateMatrixFormula");
  }
  return Logged(app, addNumberColumn(app, element.Name), "error adding column in CreateMatrixFormula");
}

// Looks the formula up by element.Name, so this replaces a formula's whole element but cannot
// rename it. The cache is cleared only after the model is written.
util::Error UpdateMatrixFormula(App& app, const Formula& element) {
  auto model = ReadModel(app, "UpdateMatrixFormula");
  if (!model) return model.error();
  auto it = FindFormula(model->Nodes, element.Name);
  if (it == model->Nodes.end()) return NotFound(element.Name);
  it->Element.MatrixFormula = element;
  if (util::Error err = UpdateModel(app, *model, true)) {
    return Logged(app, err, "error updating model in UpdateMatrixFormula");
  }
  cache::ClearAllCache();
  return {};
}

util::Result<Formula> DuplicateMatrixFormula(App& app, const std::string& name) {
  auto model = ReadModel(app, "DuplicateMatrixFormula");
  if (!model) return util::Fail(model.error());
  auto source = FindFormula(model->Nodes, name);
  if (source == model->Nodes.end()) return util::Fail(NotFound(name));
  // The copy's name comes from FreeName, given the source name with " - Copy" appended.
  auto copy_name = FreeName(app, model->Nodes, name + " - Copy");
  if (!copy_name) return util::Fail(copy_name.error());
  legacy::XmlNode node = *source;
  node.Element.MatrixFormula.Name = *copy_name;
  node.TableName = MatrixFormulaTableName(*copy_name);
  // The copy's index is its position at the end; with five nodes it gets 5.
  node.Index = static_cast<std::int64_t>(model->Nodes.size());
  Formula copy = node.Element.MatrixFormula;
  model->Nodes.push_back(std::move(node));
  // Writes the model first, then creates the copy's table, then copies the source formula's column
  // into the copy's.
  if (util::Error err = UpdateModel(app, *model, true)) {
    return util::Fail(Logged(app, err, "error updating model in DuplicateMatrixFormula"));
  }
  if (util::Error err = createMatrixFormulaTable(app, *copy_name)) {
    return util::Fail(Logged(
        app, err,
        util::Format("error creating table (%s) in DuplicateMatrixFormula", MatrixFormulaTableName(*copy_name))));
  }
  if (util::Error err = duplicateNumberColumn(app, name, *copy_name)) {
    return util::Fail(Logged(app, err, util::Format("error duplicating column (%s) in DuplicateMatrixFormula", name)));
  }
  // Returns the copy's element, which carries the new name.
  return copy;
}

util::Error RenameMatrixFormula(App& app, const std::string& old_name, const std::string& new_name) {
  auto model = ReadModel(app, "RenameMatrixFormula");
  if (!model) return model.error();
  // The old name is checked for existence before the new name is checked, and the new name's check
  // is passed the old name.
  if (FindFormula(model->Nodes, old_name) == model->Nodes.end()) return NotFound(old_name);
  if (util::Error err = CheckNewElementName(app, model->Nodes, new_name, old_name)) return err;
  auto step = [&](util::Error err, const char* what) {
    return Logged(app, err, util::Format("%s (%s -> %s)", what, old_name, new_name));
  };
  // Steps run in order and the first failure stops the rest: model, table, the column inside the
  // renamed table, the state table's column, then settings.
  if (util::Error err = step(renameColumnInModel(app, old_name, new_name), "error renaming matrix formula in model")) {
    return err;
  }
  const std::string old_table = MatrixFormulaTableName(old_name);
  const std::string new_table = MatrixFormulaTableName(new_name);
  if (util::Error err = step(renameTable(app, old_table, new_table), "error renaming matrix formula table")) {
    return err;
  }
  if (util::Error err = step(renameColumnInTable(app, new_table, old_name, new_name),
                             "error renaming column in matrix formula table")) {
    return err;
  }
  if (util::Error err = step(renameColumn(app, old_name, new_name), "error renaming column in StateTable")) return err;
  // Settings that cannot be decoded keep their old name; the rest follow.
  (void)step(renameColumnInSettings(app, old_name, new_name), "error renaming matrix formula in settings");
  // The cache is cleared even when the settings step failed, since that failure is only logged.
  cache::ClearAllCache();
  return {};
}

util::Error DeleteMatrixFormula(App& app, const std::string& name) {
  auto found = GetMatrixFormulaNode(app, name);
  if (!found) return found.error();
  if (!*found) return NotFound(name);
  // Dependent calculated columns are removed before the formula itself, which comes last in the
  // list.
  auto deps = GetNodeDependencies(app, name);
  if (!deps) return deps.error();
  std::vector<std::pair<std::string, std::string>> removed;  // column, node table
  for (const auto& column : deps->CalculatedColumns) {
    removed.emplace_back(column.Name, CalculatedColumnTableName(column.Name));
  }
  removed.emplace_back(name, MatrixFormulaTableName(name));
  // For each column: model, then settings (failure only logged), then its table. A model or table
  // failure stops the loop at that column.
  for (const auto& [column, table] : removed) {
    if (util::Error err = removeColumnFromModel(app, column)) {
      return Logged(app, err, util::Format("error removing column (%s) from model in DeleteMatrixFormula", column));
    }
    (void)Logged(app, removeColumnFromSettings(app, column),
                 util::Format("error removing column (%s) from settings in DeleteMatrixFormula", column));
    if (util::Error err = deleteTable(app, table)) {
      return Logged(app, err, util::Format("error deleting table (%s) in DeleteMatrixFormula", table));
    }
  }
  return {};
}

util::Error ProcessMatrixFormula(App& app, const std::string& name) {
  auto model = ReadModel(app, "ProcessMatrixFormula");
  if (!model) return model.error();
  auto it = FindFormula(model->Nodes, name);
  if (it == model->Nodes.end()) return NotFound(name);
  // The formula's own failure reaches the caller; the nodes after it are evaluated all the same.
  util::Error failed;
  // A returned error means evaluation could not run; only in that case are the later steps
  // skipped.
  if (util::Error err = executeNodesAndDependentNodesFromModel(app, model->Nodes, {*it}, true, &failed)) return err;
  // A failure to refresh the data source table is only warned about and does not change the
  // result.
  if (util::Error err = UpdateDataSourceTable(app)) {
    LogWarnf(app.Ctx().ctx, "error updating data source table after processing matrix formula '%s': %v", name, err);
  }
  // Simulation results and the sliced table are invalidated whenever evaluation ran, even if the
  // formula itself failed.
  cache::ClearSimulationCache();
  app.invalidateSimSlicedTable();
  // Empty when the formula evaluated, otherwise its own failure.
  return failed;
}

}  // namespace app
