// Names the user gives to calculated columns, categorizations and matrix formulas:
// characters the formula language cannot reference, and the rule that a name is free.

#include <algorithm>

#include "app/core/app.hpp"
#include "app/features/model/model.hpp"
#include "legacy/element_name.hpp"
#include "legacy/sanitize.hpp"
#include "util/format.hpp"

namespace app {

namespace {

// Names are compared after SanitizeColumn and then ignoring case. Two names that differ only in
// characters the sanitizer changes therefore count as the same.
bool SameSqlName(std::string_view a, std::string_view b) {
  return legacy::EqualFold(legacy::SanitizeColumn(a), legacy::SanitizeColumn(b));
}

}  // namespace

// Root, report and any other node types give an empty name, which NameTaken never treats as a
// clash.
std::string ElementName(const legacy::XmlNode& node) {
  if (node.NodeType == legacy::kNodeTypeCategorization) return node.Element.Categorization.Name;
  if (node.NodeType == legacy::kNodeTypeCalculatedColumn) return node.Element.CalculatedColumn.Name;
  if (node.NodeType == legacy::kNodeTypeMatrixFormula) return node.Element.MatrixFormula.Name;
  return {};
}

// A name is taken when any data-source column or element name matches it. A match that is also
// equal to own does not count, so an element may keep its own name, even in another case. An empty
// own excuses nothing.
bool NameTaken(const std::string& name, const std::vector<legacy::XmlNode>& nodes,
               const std::vector<std::string>& columns, const std::string& own) {
  auto taken = [&](const std::string& other) {
    return !other.empty() && SameSqlName(other, name) && !(!own.empty() && SameSqlName(other, own));
  };
  return std::any_of(columns.begin(), columns.end(), taken) ||
         std::any_of(nodes.begin(), nodes.end(), [&](const legacy::XmlNode& n) { return taken(ElementName(n)); });
}

// Collects the column names of every data-source table, in table order, keeping duplicates.
util::Result<std::vector<std::string>> DefinedColumnNames(App& app) {
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(ErrProjectNotLoaded());
  auto tables = open.Project->GetDataSourceTableTx(open.projectCtx);
  if (!tables) return util::Fail(tables.error());
  std::vector<std::string> out;
  for (const auto& table : *tables) {
    for (const auto& column : table.Columns) out.push_back(column.Name);
  }
  return out;
}

util::Error CheckNewElementName(App& app, const std::vector<legacy::XmlNode>& nodes, const std::string& name,
                                const std::string& own) {
  // The form of the name is checked first, so an invalid name fails before any table is read.
  if (util::Error err = legacy::CheckElementName("model element", name)) return err;
  auto columns = DefinedColumnNames(app);
  if (!columns) return columns.error();
  if (NameTaken(name, nodes, *columns, own)) return util::Errorf("a column named %q already exists", name);
  return {};
}

util::Result<std::string> FreeName(App& app, const std::vector<legacy::XmlNode>& nodes, const std::string& base) {
  auto columns = DefinedColumnNames(app);
  if (!columns) return util::Fail(columns.error());
  return FreeNameAmong(base, nodes, *columns);
}

// Tries base, then base(1), base(2) and so on, always adding the suffix to the original base. For
// example, with "Total" and "Total(1)" taken, the result is "Total(2)".
std::string FreeNameAmong(const std::string& base, const std::vector<legacy::XmlNode>& nodes,
                          const std::vector<std::string>& columns) {
  std::string candidate = base;
  for (int k = 1; NameTaken(candidate, nodes, columns, ""); ++k) candidate = util::Format("%s(%d)", base, k);
  return candidate;
}

}  // namespace app

namespace app {

util::Error CheckRenameTarget(App& app, const std::string& old_name, const std::string& new_name) {
  auto model = GetModel(app);
  if (!model) return model.error();
  // Passing old_name as own lets a rename change only the case of a name, or keep the same name,
  // without a clash.
  return CheckNewElementName(app, model->Nodes, new_name, old_name);
}

}  // namespace app
