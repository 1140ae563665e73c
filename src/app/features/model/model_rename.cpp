// A column renamed or removed across the model's nodes.

#include <algorithm>

#include "app/core/app.hpp"
#include "app/features/model/model.hpp"
#include "app/features/views/views.hpp"
#include "util/format.hpp"

namespace app {

namespace {

using legacy::EqualFold;

// Replaces every non-overlapping occurrence, scanning left to right. The search resumes after the
// matched text, so inserted text is never rescanned. For example, "[a]+[a]" with "[a]" → "[b]"
// becomes "[b]+[b]". An empty pattern returns at once, because find would match it at every
// position.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  bool hit = false;
  while (true) {
    const std::size_t at = text.find(from, pos);
    if (at == std::string::npos) break;
    hit = true;
    out.append(text, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  // When nothing matched, the text is left exactly as it was instead of being rebuilt.
  if (!hit) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// The whole field must equal the old name, ignoring case, for it to change. A name that only
// contains the old name is left alone.
void RenameIfSame(std::string& field, const std::string& old_name, const std::string& new_name) {
  if (EqualFold(field, old_name)) field = new_name;
}

}  // namespace

// In the formula text only bracketed references change, and they are matched exactly with find. So
// "[Cost]*2" with Cost → Price becomes "[Price]*2", while "[cost]" stays as it is. The formula's
// values are compared ignoring case.
void RenameInFormula(legacy::XmlFormula& formula, const std::string& old_name, const std::string& new_name) {
  ReplaceAll(formula.FormulaString, "[" + old_name + "]", "[" + new_name + "]");
  for (auto& value : formula.Values) RenameIfSame(value.Value, old_name, new_name);
}

namespace {

// When the categorization is itself the renamed column, its name and table name change and the
// function returns, leaving its dimensions and criteria as they were. Otherwise only the
// references in its dimensions and custom criteria are renamed.
void RenameInCategorization(legacy::XmlNode& node, const std::string& old_name, const std::string& new_name) {
  auto& element = node.Element.Categorization;
  if (EqualFold(element.Name, old_name)) {
    element.Name = new_name;
    node.TableName = CategorizationTableName(new_name);
    return;
  }
  for (auto& dimension : element.Dimensions) RenameIfSame(dimension.Column.Name, old_name, new_name);
  for (auto& category : element.CustomCategories) {
    for (auto& criterion : category.Criteria) RenameIfSame(criterion.Column.Name, old_name, new_name);
  }
}

// Unlike a categorization, a calculated column goes on after renaming itself. Its source column
// and all of its formulas are updated as well.
void RenameInCalculatedColumn(legacy::XmlNode& node, const std::string& old_name, const std::string& new_name) {
  auto& element = node.Element.CalculatedColumn;
  if (EqualFold(element.Name, old_name)) {
    element.Name = new_name;
    node.TableName = CalculatedColumnTableName(new_name);
  }
  RenameIfSame(element.Column.Name, old_name, new_name);
  RenameInFormula(element.DefaultFormula, old_name, new_name);
  for (auto& value : element.Values) RenameInFormula(value.Formula, old_name, new_name);
}

// The main bucket column and the replaced column are always renamed. The foreign bucket column is
// renamed only for the SingleDataset type.
void RenameInMatrixFormula(legacy::XmlNode& node, const std::string& old_name, const std::string& new_name) {
  auto& element = node.Element.MatrixFormula;
  if (EqualFold(element.Name, old_name)) {
    element.Name = new_name;
    node.TableName = MatrixFormulaTableName(new_name);
  }
  RenameIfSame(element.MainBucketColumn, old_name, new_name);
  RenameIfSame(element.ReplacesColumn, old_name, new_name);
  // An end-to-end formula's foreign column belongs to another data source's table.
  if (element.Type == "SingleDataset") RenameIfSame(element.ForeignBucketColumn, old_name, new_name);
}

void RenameInRoot(legacy::XmlNode& node, const std::string& old_name, const std::string& new_name) {
  for (auto& criterion : node.Element.Criteria) RenameIfSame(criterion.Column.Name, old_name, new_name);
}

}  // namespace

// Takes the nodes by value and returns the updated copy. Nodes of any type other than these four
// come back unchanged.
std::vector<legacy::XmlNode> renameColumnInNodes(std::vector<legacy::XmlNode> nodes, const std::string& old_name,
                                                 const std::string& new_name) {
  // No column has the empty name; matching it would fill every unset column field.
  if (old_name.empty()) return nodes;
  for (auto& node : nodes) {
    if (node.NodeType == legacy::kNodeTypeCategorization) {
      RenameInCategorization(node, old_name, new_name);
    } else if (node.NodeType == legacy::kNodeTypeCalculatedColumn) {
      RenameInCalculatedColumn(node, old_name, new_name);
    } else if (node.NodeType == legacy::kNodeTypeMatrixFormula) {
      RenameInMatrixFormula(node, old_name, new_name);
    } else if (node.NodeType == legacy::kNodeTypeRoot) {
      RenameInRoot(node, old_name, new_name);
    }
  }
  return nodes;
}

namespace {

// Empties the root's criteria on the column and points its tables at what is left.
void RemoveFromRoot(legacy::XmlNode& node, const std::string& name) {
  auto& root = node.Element;
  std::erase_if(root.Criteria, [&](const legacy::XmlCriterion& c) { return c.HasColumn(name); });
  // With no criteria left the rows are unfiltered, so both the node's table and the filtered table
  // point at RawData. The data table is RawData either way.
  const char* table = root.Criteria.empty() ? "RawData" : "FilteredData";
  node.TableName = table;
  root.DataTableName = "RawData";
  root.FilteredTableName = table;
}

// Keeps the categorization without the parts that use the column: all dimensions
// when any of them does, and each custom category with a criterion on it.
void RemoveFromCategorization(legacy::XmlElementTypeCategorization& element, const std::string& name) {
  // A categorization named like the column never gets here, because DropsWith removes it first.
  // Here only its references to the column are handled.
  const bool any = std::any_of(element.Dimensions.begin(), element.Dimensions.end(),
                               [&](const legacy::XmlCategorizationDimension& d) { return d.HasColumn(name); });
  if (any) element.Dimensions.clear();
  std::erase_if(element.CustomCategories, [&](const legacy::XmlCustomCategory& c) { return c.HasColumn(name); });
}

// Whether the node goes with the column: named like it or, for calculated columns and
// matrix formulas, using it.
bool DropsWith(const legacy::XmlNode& node, const std::string& name) {
  // A categorization goes only when it has the column's name. Its uses of the column are pruned by
  // RemoveFromCategorization instead. Root and report nodes are never dropped.
  if (node.NodeType == legacy::kNodeTypeCategorization) return EqualFold(node.Element.Categorization.Name, name);
  if (node.NodeType == legacy::kNodeTypeCalculatedColumn) {
    const auto& element = node.Element.CalculatedColumn;
    return EqualFold(element.Name, name) || element.HasColumn(name);
  }
  if (node.NodeType == legacy::kNodeTypeMatrixFormula) {
    const auto& element = node.Element.MatrixFormula;
    return EqualFold(element.Name, name) || element.HasColumn(name);
  }
  return false;
}

}  // namespace

// Nodes are processed in order, and each one that goes with the column has its table and then its
// own column dropped. The first failure returns a wrapped error. Kept nodes are moved out of the
// nodes vector into kept.
util::Result<std::vector<legacy::XmlNode>> removeColumn(App& app, const std::string& name,
                                                        std::vector<legacy::XmlNode> nodes) {
  std::vector<legacy::XmlNode> kept;
  kept.reserve(nodes.size());
  for (auto& node : nodes) {
    if (DropsWith(node, name)) {
      if (util::Error err = deleteTable(app, node.TableName)) {
        return util::Fail(util::WrapErr(err, "error deleting table (%s)", node.TableName));
      }
      // A later column of the same name starts clean, with its own type.
      const std::string column = ElementName(node);
      if (util::Error err = dropColumn(app, column)) {
        return util::Fail(util::WrapErr(err, "error dropping column (%s)", column));
      }
      continue;
    }
    if (node.NodeType == legacy::kNodeTypeCategorization) {
      RemoveFromCategorization(node.Element.Categorization, name);
    } else if (node.NodeType == legacy::kNodeTypeRoot) {
      RemoveFromRoot(node, name);
    }
    kept.push_back(std::move(node));
  }
  // The kept nodes are renumbered from zero with no gaps. For example, indexes 0, 1, 2 with node 1
  // dropped become 0, 1.
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i].Index = static_cast<std::int64_t>(i);
  return kept;
}

// The model is written only when every table and column drop succeeded. On error, the model is
// left unwritten.
util::Error removeColumnFromModel(App& app, const std::string& name) {
  auto model = GetModel(app);
  if (!model) return model.error();
  auto nodes = removeColumn(app, name, std::move(model->Nodes));
  if (!nodes) return nodes.error();
  model->Nodes = std::move(*nodes);
  return UpdateModel(app, *model, true);
}

// Only the model's nodes change here. No table or column in the database is renamed.
util::Error renameColumnInModel(App& app, const std::string& old_name, const std::string& new_name) {
  auto model = GetModel(app);
  if (!model) return model.error();
  model->Nodes = renameColumnInNodes(std::move(model->Nodes), old_name, new_name);
  return UpdateModel(app, *model, true);
}

}  // namespace app
