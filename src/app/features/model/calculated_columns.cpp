// Calculated columns: creating, changing, renaming, duplicating and deleting them,
// and the formula syntax test.

#include <algorithm>

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/views.hpp"
#include "calculation/formula.hpp"
#include "legacy/element_name.hpp"
#include "legacy/sanitize.hpp"
#include "util/format.hpp"

namespace app {

namespace {

using Element = legacy::XmlElementTypeCalculatedColumn;

// The node type is checked first, so a node of another type whose calculated-column element
// carries the name never matches.
bool IsCalculatedColumnNamed(const legacy::XmlNode& node, const std::string& name) {
  return node.NodeType == legacy::kNodeTypeCalculatedColumn && node.Element.CalculatedColumn.Name == name;
}

}  // namespace

// Names in the same order as columns, for name checks against the state table.
std::vector<std::string> ColumnNames(const std::vector<data::ColumnWithType>& columns) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(c.Name);
  return out;
}

// The wanted name is the source name plus " - Copy" ("Sales" gives "Sales - Copy"). FreeNameAmong
// picks the final name against both the model's nodes and the state-table column names, since the
// copy needs a free table column too.
std::string getCalculatedColumnCopyName(const std::string& name, const std::vector<legacy::XmlNode>& nodes,
                                        const std::vector<data::ColumnWithType>& columns) {
  return FreeNameAmong(name + " - Copy", nodes, ColumnNames(columns));
}

// Only checks the formula syntax. app is not used, and success is always true.
util::Result<bool> TestFormula(App& /*app*/, const std::string& formula) {
  if (util::Error err = calculation::TestFormula(formula)) return util::Fail(err);
  return true;
}

// Order: name rules, a free name in the model, the new node saved with the model, then its own
// table and a number column in the state table. Each failure returns at once, and the steps
// already taken stay in place.
util::Result<Element> CreateCalculatedColumn(App& app, const Element& column) {
  const util::Context ctx = app.Ctx().ctx;
  if (util::Error err = legacy::CheckElementName("calculated column", column.Name)) return util::Fail(err);
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(ctx, "error getting model in CreateCalculatedColumn: %v", model.error());
    return util::Fail(model.error());
  }
  if (util::Error err = CheckNewElementName(app, model->Nodes, column.Name)) return util::Fail(err);
  // AppendNode returns the new node, whose element is set to the given column and whose table name
  // is derived from the column name.
  AppendNode(model->Nodes, legacy::kNodeTypeCalculatedColumn, CalculatedColumnTableName(column.Name))
      .Element.CalculatedColumn = column;
  if (util::Error err = UpdateModel(app, *model, true)) {
    LogErrorf(ctx, "error updating model in CreateCalculatedColumn: %v", err);
    return util::Fail(err);
  }
  if (util::Error err = createCalculatedColumnTable(app, column.Name)) {
    LogErrorf(ctx, "error creating table (%s) in CreateCalculatedColumn: %v", CalculatedColumnTableName(column.Name),
              err);
    return util::Fail(err);
  }
  if (util::Error err = addNumberColumn(app, column.Name)) {
    LogErrorf(ctx, "error creating column (%s) in CreateCalculatedColumn: %v", column.Name, err);
    return util::Fail(err);
  }
  // Returns the given column unchanged.
  ShowMadeColumn(app, column.Name, "CreateCalculatedColumn");
  return column;
}

// Replaces the stored definition of the first node with that name and saves the model; no
// recalculation runs here.
util::Error UpdateCalculatedColumn(App& app, const Element& column) {
  const util::Context ctx = app.Ctx().ctx;
  if (util::Error err = RequireNode(app, legacy::kNodeTypeCalculatedColumn, column.Name)) return err;
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(ctx, "error getting model in UpdateCalculatedColumn: %v", model.error());
    return model.error();
  }
  auto it = std::find_if(model->Nodes.begin(), model->Nodes.end(),
                         [&](const legacy::XmlNode& n) { return IsCalculatedColumnNamed(n, column.Name); });
  if (it != model->Nodes.end()) it->Element.CalculatedColumn = column;
  if (util::Error err = UpdateModel(app, *model, true)) {
    LogErrorf(ctx, "error updating model in UpdateCalculatedColumn: %v", err);
    return err;
  }
  return {};
}

// Carries the name through the model, the column's table, the column inside that table, the
// state-table column and then the settings. Each of the first four steps stops the rename on
// failure, leaving the earlier steps done.
util::Error RenameCalculatedColumn(App& app, const Element& column, const std::string& new_name) {
  const util::Context ctx = app.Ctx().ctx;
  if (util::Error err = legacy::CheckElementName("calculated column", new_name)) return err;
  const std::string& old_name = column.Name;
  if (util::Error err = RequireNode(app, legacy::kNodeTypeCalculatedColumn, old_name)) return err;
  if (util::Error err = CheckRenameTarget(app, old_name, new_name)) return err;
  if (util::Error err = renameColumnInModel(app, old_name, new_name)) {
    LogErrorf(ctx, "error renaming column (%s) to (%s) in model in RenameCalculatedColumn: %v", old_name, new_name,
              err);
    return err;
  }
  const std::string old_table = CalculatedColumnTableName(old_name);
  const std::string new_table = CalculatedColumnTableName(new_name);
  if (util::Error err = renameTable(app, old_table, new_table)) {
    LogErrorf(ctx, "error renaming table (%s) to (%s) in RenameCalculatedColumn: %v", old_table, new_table, err);
    return err;
  }
  // The table already carries the new name, so the column is renamed inside new_table.
  if (util::Error err = renameColumnInTable(app, new_table, old_name, new_name)) {
    LogErrorf(ctx, "error renaming column (%s) to (%s) in table (%s) in RenameCalculatedColumn: %v", old_name, new_name,
              new_table, err);
    return err;
  }
  if (util::Error err = renameColumn(app, old_name, new_name)) {
    LogErrorf(ctx, "error renaming column (%s) to (%s) in RenameCalculatedColumn: %v", old_name, new_name, err);
    return err;
  }
  if (util::Error err = renameColumnInSettings(app, old_name, new_name)) {
    LogErrorf(ctx, "error renaming column (%s) to (%s) in settings in RenameCalculatedColumn: %v", old_name, new_name,
              err);  // the other documents followed: the rename stands
  }
  return {};
}

// The copy takes the source's whole element, then gets its own name and table name.
util::Result<Element> DuplicateCalculatedColumn(App& app, const Element& column) {
  const util::Context ctx = app.Ctx().ctx;
  if (util::Error err = legacy::CheckElementName("calculated column", column.Name)) return util::Fail(err);
  if (util::Error err = RequireNode(app, legacy::kNodeTypeCalculatedColumn, column.Name)) return util::Fail(err);
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(ctx, "error getting model in DuplicateCalculatedColumn: %v", model.error());
    return util::Fail(model.error());
  }
  // The copy's state-table column is added and then filled: it must not be another column.
  auto columns = getStateTableColumnsWithType(app);
  if (!columns) {
    LogErrorf(ctx, "error getting columns in DuplicateCalculatedColumn: %v", columns.error());
    return util::Fail(columns.error());
  }
  // columns->first holds the state-table columns, which are checked together with the model's
  // nodes.
  const std::string copy_name = getCalculatedColumnCopyName(column.Name, model->Nodes, columns->first);
  Element copy;
  copy.Name = copy_name;
  auto source = std::find_if(model->Nodes.begin(), model->Nodes.end(),
                             [&](const legacy::XmlNode& n) { return IsCalculatedColumnNamed(n, column.Name); });
  if (source != model->Nodes.end()) {
    legacy::XmlNode node = *source;
    node.Element.CalculatedColumn.Name = copy_name;
    node.TableName = CalculatedColumnTableName(copy_name);
    // Index is the node count before the push, which places the copy last in the model's order.
    node.Index = static_cast<std::int64_t>(model->Nodes.size());
    copy = node.Element.CalculatedColumn;
    model->Nodes.push_back(std::move(node));
  }
  if (util::Error err = UpdateModel(app, *model, true)) {
    LogErrorf(ctx, "error updating model in DuplicateCalculatedColumn: %v", err);
    return util::Fail(err);
  }
  if (util::Error err = createCalculatedColumnTable(app, copy_name)) {
    LogErrorf(ctx, "error creating table (%s) in DuplicateCalculatedColumn: %v", CalculatedColumnTableName(copy_name),
              err);
    return util::Fail(err);
  }
  if (util::Error err = duplicateNumberColumn(app, column.Name, copy_name)) {
    LogErrorf(ctx, "error duplicating column (%s) in DuplicateCalculatedColumn: %v", column.Name, err);
    return util::Fail(err);
  }
  ShowMadeColumn(app, copy_name, "DuplicateCalculatedColumn");
  // When no node matched, copy holds only the new name.
  return copy;
}

util::Error DeleteCalculatedColumn(App& app, const Element& column) {
  const util::Context ctx = app.Ctx().ctx;
  if (util::Error err = RequireNode(app, legacy::kNodeTypeCalculatedColumn, column.Name)) return err;
  // Every calculated column that the dependency lookup lists for this column is deleted with it,
  // the named column first.
  auto deps = GetNodeDependencies(app, column.Name);
  if (!deps) return deps.error();
  std::vector<std::string> names = {column.Name};
  for (const auto& c : deps->CalculatedColumns) names.push_back(c.Name);
  // For each name: model, then settings, then table. A settings failure is only logged; a model or
  // table failure stops the loop, and the names already handled stay deleted.
  for (const auto& name : names) {
    if (util::Error err = removeColumnFromModel(app, name)) {
      LogErrorf(ctx, "error removing column (%s) from model in DeleteCalculatedColumn: %v", name, err);
      return err;
    }
    if (util::Error err = removeColumnFromSettings(app, name)) {
      LogErrorf(ctx, "error removing column (%s) from settings in DeleteCalculatedColumn: %v", name, err);
    }
    const std::string table = CalculatedColumnTableName(name);
    if (util::Error err = deleteTable(app, table)) {
      LogErrorf(ctx, "error deleting table (%s) in DeleteCalculatedColumn: %v", table, err);
      return err;
    }
  }
  return {};
}

util::Error RecalculateColumn(App& app, const Element& column, bool show_progress) {
  const util::Context ctx = app.Ctx().ctx;
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(ctx, "error getting model in RecalculateColumn: %v", model.error());
    return model.error();
  }
  // Collects the nodes that are this calculated column. The full node list and this list go to
  // executeNodesAndDependentNodesFromModel along with show_progress.
  std::vector<legacy::XmlNode> changed;
  for (const auto& node : model->Nodes) {
    if (IsCalculatedColumnNamed(node, column.Name)) changed.push_back(node);
  }
  if (util::Error err = executeNodesAndDependentNodesFromModel(app, model->Nodes, changed, show_progress)) {
    LogErrorf(ctx, "error executing nodes in RecalculateColumn: %v", err);
    return err;
  }
  return {};
}

}  // namespace app
