// Making a simulation column permanent: it takes the name, place, node table and values
// of the column it stood in for, whose definition goes.

#include <exception>

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "app/features/model/edit.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/features/views/views.hpp"
#include "processing/graph.hpp"
#include "util/format.hpp"

namespace app {

namespace {

bool IsFormulaNode(const legacy::XmlNode& node) {
  return node.NodeType == legacy::kNodeTypeCalculatedColumn || node.NodeType == legacy::kNodeTypeMatrixFormula;
}

// The first calculated column or matrix formula of that name in any letter case.
std::optional<std::size_t> FindFormulaNode(const std::vector<legacy::XmlNode>& nodes, const std::string& name) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (IsFormulaNode(nodes[i]) && legacy::EqualFold(ElementName(nodes[i]), name)) return i;
  }
  return std::nullopt;
}

std::string TableNameFor(const legacy::XmlNode& kind, const std::string& name) {
  return kind.NodeType == legacy::kNodeTypeMatrixFormula ? MatrixFormulaTableName(name)
                                                         : CalculatedColumnTableName(name);
}

// True when the simulation node uses the original, directly or not; naming the original
// as the column a matrix formula replaces is no use.
util::Result<bool> formulaNodeDependsOn(std::vector<legacy::XmlNode> nodes, std::size_t sim,
                                        const legacy::XmlNode& original) {
  // The vector is taken by value, so clearing the matrix formula's replaced-column link only
  // touches this copy. Only real uses of the original then count, and the caller's model is left
  // as it was.
  nodes[sim].Element.MatrixFormula.ReplacesColumn.clear();
  // Asks for every node that builds on the original. The simulation node counts as a user when its
  // table name appears among them.
  auto dependants = processing::GetDependentNodes({original}, nodes);
  // A failed dependency walk is passed up as an error, never read as "no use".
  if (!dependants) return util::Fail(dependants.error());
  for (const auto& node : *dependants) {
    if (node.TableName == nodes[sim].TableName) return true;
  }
  return false;
}

// Takes the model by value and returns the changed copy. The caller's model stays usable for the
// later steps, which need the old table names.
legacy::XmlModel replaceFormulaNode(legacy::XmlModel model, std::size_t sim, std::size_t original,
                                    const std::string& original_name) {
  // The simulation node keeps its own definition but is renamed to the original's name. Its table
  // name is derived from its own kind, matrix formula or calculated column.
  legacy::XmlNode copy = model.Nodes[sim];
  const std::string sim_name = ElementName(copy);
  if (copy.NodeType == legacy::kNodeTypeMatrixFormula) {
    copy.Element.MatrixFormula.Name = original_name;
    copy.Element.MatrixFormula.ReplacesColumn.clear();
  } else {
    copy.Element.CalculatedColumn.Name = original_name;
  }
  copy.TableName = TableNameFor(copy, original_name);
  std::vector<legacy::XmlNode> nodes;
  // Rebuilds the node list without the simulation node, putting the renamed copy where the
  // original stood. For example, [A, B(orig), C, S(sim)] becomes [A, S-as-B, C].
  for (std::size_t i = 0; i < model.Nodes.size(); ++i) {
    if (i == sim) continue;
    nodes.push_back(i == original ? copy : model.Nodes[i]);
  }
  // Indexes are renumbered 0..n-1 because dropping the simulation node leaves a gap. In the
  // example the indexes become 0, 1 and 2.
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].Index = static_cast<std::int64_t>(i);
  // Every reference to the simulation column's name in the remaining nodes now points at the
  // original name.
  model.Nodes = renameColumnInNodes(std::move(nodes), sim_name, original_name);
  return model;
}

util::Error moveFormulaNodeData(App& app, const std::string& original_name, const legacy::XmlNode& sim,
                                const legacy::XmlNode& original) {
  const std::string sim_name = ElementName(sim);
  const std::string table = TableNameFor(sim, original_name);
  // The original's table is deleted first so that the simulation table can be renamed onto a free
  // name. The first failing step returns its error and skips the rest.
  if (util::Error err = deleteTable(app, original.TableName)) return err;
  if (util::Error err = renameTable(app, sim.TableName, table)) return err;
  // The renamed table still holds its column under the simulation name, so that column is renamed
  // inside it as well.
  if (util::Error err = renameColumnInTable(app, table, sim_name, original_name)) return err;
  return duplicateNumberColumn(app, sim_name, original_name);
}

util::Error recalculateFormulaNode(App& app, const std::string& name) {
  const util::Context log_ctx = app.Ctx().ctx;
  // Reads the model back after the edit, so the node is looked up under its new, original name.
  auto model = GetModel(app);
  if (!model) return model.error();
  auto at = FindFormulaNode(model->Nodes, name);
  if (!at) return util::Errorf("column %s not found after replacing it", name);
  // Recomputes the node and everything that depends on it. This is the only failure here that is
  // returned as an error.
  if (util::Error err = executeNodesAndDependentNodesFromModel(app, model->Nodes, {model->Nodes[*at]}, true)) {
    LogErrorf(log_ctx, "error recalculating (%s) in recalculateFormulaNode: %v", name, err);
    return err;
  }
  // A failed data-source refresh is only logged as a warning. The values are already recomputed,
  // so the call still succeeds.
  if (util::Error err = UpdateDataSourceTable(app)) {
    LogWarnf(log_ctx, "error updating data source table after recalculating (%s): %v", name, err);
  }
  // All caches and the sliced simulation table are discarded, because every value built on the
  // replaced column may have changed.
  cache::ClearAllCache();
  cache::ClearSimulationCache();
  app.invalidateSimSlicedTable();
  return {};
}

util::Error Replace(App& app, const std::string& name) {
  const util::Context log_ctx = app.Ctx().ctx;
  auto doc = GetSimulationSettings(app);
  if (!doc) return doc.error();
  const settings::AdjustmentColumn* adjustment = nullptr;
  // Takes the first adjustment whose name matches in any letter case.
  for (const auto& a : doc->AdjustmentColumns) {
    if (legacy::EqualFold(a.Name, name)) {
      adjustment = &a;
      break;
    }
  }
  // Only an adjustment with an original name stands in for another column, so only such an
  // adjustment can replace one.
  if (adjustment == nullptr || adjustment->OrigName.empty()) {
    return util::Errorf("%s is not a simulation column replacing another column", name);
  }
  auto model = GetModel(app);
  if (!model) return model.error();
  auto sim = FindFormulaNode(model->Nodes, name);
  if (!sim) return util::Errorf("simulation column %s no longer exists", name);
  auto original = FindFormulaNode(model->Nodes, adjustment->OrigName);
  if (!original) return util::Errorf("%s no longer exists", adjustment->OrigName);
  // These are copies taken before the edit. The data move after UpdateModel still needs the old
  // table names and node kinds.
  const legacy::XmlNode sim_node = model->Nodes[*sim];
  const legacy::XmlNode original_node = model->Nodes[*original];
  const std::string sim_name = ElementName(sim_node);
  const std::string original_name = ElementName(original_node);
  auto uses = formulaNodeDependsOn(model->Nodes, *sim, original_node);
  if (!uses) return uses.error();
  // The check refuses a simulation column that reads the original, because the original's table is
  // deleted by the move.
  if (*uses) return util::Errorf("%s uses %s, so it can't replace it", sim_name, original_name);

  // The model, the tables and the settings change together or not at all.
  std::lock_guard lock(ModelEditMutex());
  // The steps run in order: model, then tables, then settings. The first failure stops the rest
  // and is returned.
  util::Error err = RunModelEdit<util::Error>(app, [&]() -> util::Error {
    if (util::Error e = UpdateModel(app, replaceFormulaNode(*model, *sim, *original, original_name), true)) {
      LogErrorf(log_ctx, "error updating model in ReplaceWithSimulationColumn: %v", e);
      return e;
    }
    if (util::Error e = moveFormulaNodeData(app, original_name, sim_node, original_node)) {
      LogErrorf(log_ctx, "error moving data from (%s) to (%s) in ReplaceWithSimulationColumn: %v", sim_name,
                original_name, e);
      return e;
    }
    if (util::Error e = removeColumnFromSettings(app, sim_name)) {
      LogErrorf(log_ctx, "error removing column (%s) from settings in ReplaceWithSimulationColumn: %v", sim_name, e);
      return e;
    }
    return {};
  });
  if (err) {
    cache::ClearAllCache();  // the rolled-back edit may have cached its own state
    return err;
  }
  // The lock guard lives until the function returns, so recalculation also runs while the model
  // edit mutex is held.
  return recalculateFormulaNode(app, original_name);
}

}  // namespace

util::Error ReplaceWithSimulationColumn(App& app, const std::string& name) {
  // Any std::exception from the replacement is logged and turned into an error result. Exceptions
  // of other types are not caught here.
  try {
    return Replace(app, name);
  } catch (const std::exception& e) {
    LogErrorf(app.Ctx().ctx, "panic in ReplaceWithSimulationColumn(%s): %v\n%s", name, e.what(), "");
    return util::Errorf("unexpected error applying %s: %v", name, e.what());
  }
}

}  // namespace app
