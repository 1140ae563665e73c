#pragma once

// The dependencies of columns on a model's nodes, answered from one reading of the
// model: the columns each node reads are noted once, and the dependants of a node are
// asked of the engine once, so a column's answer costs only the nodes that concern it.
//
//   DependencyIndex index(model.Nodes);
//   for (const auto& column : columns) auto deps = index.Of(column, log);

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/features/model/model.hpp"
#include "legacy/model.hpp"
#include "processing/graph.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace app {

class DependencyIndex {
 public:
  // nodes must outlive the index.
  explicit DependencyIndex(const std::vector<legacy::XmlNode>& nodes);

  // Whether any node reads the column (its letter case ignored) or is named after it.
  bool Used(const std::string& column) const;

  // What goes with the column and what stops working in the model (the views left out).
  // An engine failure is logged on log and returned.
  util::Result<ColumnDependencies> Of(const std::string& column, const util::Context& log);

 private:
  // The nodes that read the column, up to the column's own node, and that node last;
  // later nodes are reached through the dependency graph.
  std::vector<std::size_t> Collected(const std::string& column) const;
  const util::Result<std::vector<legacy::XmlNode>>& DependantsOf(std::size_t position);

  const std::vector<legacy::XmlNode>& nodes_;
  // Folded column name to the positions of the nodes that read it, in model order.
  std::unordered_map<std::string, std::vector<std::size_t>> users_;
  // Name to the position of the first categorization or calculated column so named.
  std::unordered_map<std::string, std::size_t> own_;
  // Made on the first question: most columns have no dependants to ask for.
  std::optional<processing::DependentsGraph> graph_;
  std::unordered_map<std::size_t, util::Result<std::vector<legacy::XmlNode>>> dependants_;
};

}  // namespace app
