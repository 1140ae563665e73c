// Columns removed from the model and the view settings together with everything
// built on them.

#include "app/app.hpp"

namespace app {

util::Error App::removeColumns(const std::vector<std::string>& names) {
  auto model = GetModel();
  if (!model) return model.error();
  for (const auto& column : names) {
    auto deps = GetNodeDependencies(column);
    if (!deps) return deps.error();
    std::vector<std::string> removed = {column};
    for (const auto& c : deps->CalculatedColumns) removed.push_back(c.Name);
    for (const auto& m : deps->MatrixFormulas) removed.push_back(m.Name);
    for (const auto& name : removed) {
      auto nodes = removeColumn(name, std::move(model->Nodes));
      if (!nodes) return nodes.error();
      model->Nodes = std::move(*nodes);
      if (util::Error err = removeColumnFromSettings(name)) return err;
    }
  }
  return UpdateModel(*model, true);
}

}  // namespace app
