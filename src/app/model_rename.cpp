// A column renamed or removed across the model's nodes.

#include "app/model_rename.hpp"

#include "app/app.hpp"
#include "app/model.hpp"
#include "util/format.hpp"

namespace app {

namespace {

using legacy::EqualFold;

// Replaces every non-overlapping match, left to right and case-sensitive. Scanning resumes after
// each inserted replacement, so it is never rescanned. For example, "[a]+[a]" with "[a]"→"[b]"
// gives "[b]+[b]". An empty from would match everywhere, so it returns at once. Text with no match
// is left untouched.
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
  if (!hit) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// Renames only when the whole field matches old_name through EqualFold. Partial matches stay.
void RenameIfSame(std::string& field, const std::string& old_name, const std::string& new_name) {
  if (EqualFold(field, old_name)) field = new_name;
}

void RenameInFormula(legacy::XmlFormula& formula, const std::string& old_name, const std::string& new_name) {
  // Only bracketed references change, so "[old]*2" becomes "[new]*2" while a bare old in the text
  // stays. Unlike the field compares, this match is case-exact.
  ReplaceAll(formula.FormulaString, "[" + old_name + "]", "[" + new_name + "]");
  for (auto& value : formula.Values) RenameIfSame(value.Value, old_name, new_name);
}

void RenameInCategorization(legacy::XmlNode& node, const std::string& old_name, const std::string& new_name) {
  auto& element = node.Element.Categorization;
  // When the categorization itself is renamed, its table name follows and its dimensions and
  // criteria are not scanned.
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

void RenameInCalculatedColumn(legacy::XmlNode& node, const std::string& old_name, const std::string& new_name) {
  auto& element = node.Element.CalculatedColumn;
  // Unlike a categorization, a renamed calculated column still has its own column and all its
  // formulas rewritten.
  if (EqualFold(element.Name, old_name)) {
    element.Name = new_name;
    node.TableName = CalculatedColumnTableName(new_name);
  }
  RenameIfSame(element.Column.Name, old_name, new_name);
  RenameInFormula(element.DefaultFormula, old_name, new_name);
  for (auto& value : element.Values) RenameInFormula(value.Formula, old_name, new_name);
}

void RenameInMatrixFormula(legacy::XmlNode& node, const std::string& old_name, const std::string& new_name) {
  auto& element = node.Element.MatrixFormula;
  if (EqualFold(element.Name, old_name)) {
    element.Name = new_name;
    node.TableName = MatrixFormulaTableName(new_name);
  }
  RenameIfSame(element.MainBucketColumn, old_name, new_name);
  RenameIfSame(element.ReplacesColumn, old_name, new_name);
}

}  // namespace

// Takes the nodes by value and returns them, so the caller moves them in. Nodes of any other type
// pass through unchanged.
std::vector<legacy::XmlNode> renameColumnInNodes(std::vector<legacy::XmlNode> nodes, const std::string& old_name,
                                                 const std::string& new_name) {
  for (auto& node : nodes) {
    if (node.NodeType == legacy::kNodeTypeCategorization) {
      RenameInCategorization(node, old_name, new_name);
    } else if (node.NodeType == legacy::kNodeTypeCalculatedColumn) {
      RenameInCalculatedColumn(node, old_name, new_name);
    } else if (node.NodeType == legacy::kNodeTypeMatrixFormula) {
      RenameInMatrixFormula(node, old_name, new_name);
    }
  }
  return nodes;
}

// A GetModel failure is returned before anything changes. Otherwise the whole rewritten model goes
// back through UpdateModel.
util::Error App::renameColumnInModel(const std::string& old_name, const std::string& new_name) {
  auto model = GetModel();
  if (!model) return model.error();
  model->Nodes = renameColumnInNodes(std::move(model->Nodes), old_name, new_name);
  return UpdateModel(*model, true);
}

}  // namespace app
