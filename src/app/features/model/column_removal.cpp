// Columns a data update drops, removed from the model and the view settings together
// with everything built on them.

#include <unordered_set>

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"

namespace app {

namespace {

// The names that are columns of the state table as it is now (a data update renames them
// before its definitions follow), each once, in the given order; the others name nothing
// to remove.
util::Result<std::vector<std::string>> KnownColumns(App& app, const std::vector<std::string>& names) {
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(ErrProjectNotLoaded());
  auto rows = open.Project->Db.Query(open.projectCtx, "SELECT name FROM pragma_table_info(?)",
                                     {dbtools::Value(std::string(legacy::kStateTable))});
  if (!rows) return util::Fail(rows.error());
  std::unordered_set<std::string> known;
  while (rows->Next()) known.insert(legacy::FoldCase(rows->Text(0)));
  if (util::Error err = rows->Err()) return util::Fail(err);
  std::vector<std::string> out;
  for (const auto& name : names) {
    // Erased once taken, so that a repeated name is taken once.
    if (known.erase(legacy::FoldCase(legacy::SanitizeColumn(name))) > 0) out.push_back(name);
  }
  if (out.size() < names.size()) {
    LogWarnf(app.Ctx().ctx, "skipping %d names that are no column or repeat in removeColumns",
             static_cast<std::int64_t>(names.size() - out.size()));
  }
  return out;
}

// Adds the columns of the categorizations' dimensions that the removal of name takes away.
void NoteLostDimensions(const std::vector<legacy::XmlNode>& nodes, const std::string& name,
                        MissingDimensionColumns& lost) {
  for (const auto& node : nodes) {
    if (node.NodeType != legacy::kNodeTypeCategorization) continue;
    const auto& categorization = node.Element.Categorization;
    if (legacy::EqualFold(categorization.Name, name)) continue;  // it goes itself
    for (const auto& dimension : categorization.Dimensions) {
      if (dimension.HasColumn(name)) {
        lost[categorization.Name].push_back(dimension.Column.Name);
        break;
      }
    }
  }
}

}  // namespace

util::Error removeColumns(App& app, const std::vector<std::string>& names) {
  auto model = GetModel(app);
  if (!model) return model.error();
  auto columns = KnownColumns(app, names);
  if (!columns) return columns.error();
  MissingDimensionColumns lost;
  for (const auto& column : *columns) {
    auto deps = GetModelDependencies(app, column);
    if (!deps) return deps.error();
    std::vector<std::string> removed = {column};
    for (const auto& c : deps->CalculatedColumns) removed.push_back(c.Name);
    for (const auto& m : deps->MatrixFormulas) removed.push_back(m.Name);
    for (const auto& name : removed) {
      NoteLostDimensions(model->Nodes, name, lost);
      auto nodes = removeColumn(app, name, std::move(model->Nodes));
      if (!nodes) return nodes.error();
      model->Nodes = std::move(*nodes);
      if (util::Error err = removeDroppedColumnFromSettings(app, name)) return err;
    }
  }
  if (util::Error err = noteMissingDimensionColumns(app, lost)) return err;
  return UpdateModel(app, *model, true);
}

}  // namespace app
