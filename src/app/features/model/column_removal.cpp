// Columns removed from the model and the view settings together with everything
// built on them.

#include "app/core/app.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"

namespace app {

util::Error removeColumns(App& app, const std::vector<std::string>& names) {
  auto model = GetModel(app);
  if (!model) return model.error();
  for (const auto& column : names) {
    auto deps = GetNodeDependencies(app, column);
    if (!deps) return deps.error();
    std::vector<std::string> removed = {column};
    for (const auto& c : deps->CalculatedColumns) removed.push_back(c.Name);
    for (const auto& m : deps->MatrixFormulas) removed.push_back(m.Name);
    for (const auto& name : removed) {
      auto nodes = removeColumn(app, name, std::move(model->Nodes));
      if (!nodes) return nodes.error();
      model->Nodes = std::move(*nodes);
      if (util::Error err = removeColumnFromSettings(app, name)) return err;
    }
  }
  return UpdateModel(app, *model, true);
}

}  // namespace app
