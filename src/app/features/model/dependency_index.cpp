/*
 * Answers column dependencies from one pass over a model's nodes, which records the folded column
 * names each node reads and the position of the node owning each name. Of takes the readers of a
 * column that come before its own node (all readers when there is none) plus that node, asks the
 * dependency graph once for each one's dependants, and folds them into a ColumnDependencies
 * record. While it does this, a set of gone names grows with each calculated column or matrix
 * formula that goes. The graph and each node's dependants are made on first need and kept for the
 * life of the index.
 */
#include "app/features/model/dependency_index.hpp"

#include <algorithm>

#include "app/core/log.hpp"

namespace app {

namespace {

bool IsKind(const legacy::XmlNode& node, std::string_view kind) { return node.NodeType == kind; }

// The columns a node reads, as the column checks of the model's elements see them.
std::vector<std::string> ColumnsRead(const legacy::XmlNode& node) {
  // Names are returned as written, and the constructor folds them; nodes of other kinds read
  // nothing here.
  std::vector<std::string> reads;
  if (IsKind(node, legacy::kNodeTypeCategorization)) {
    const auto& categorization = node.Element.Categorization;
    for (const auto& category : categorization.CustomCategories) {
      for (const auto& criterion : category.Criteria) reads.push_back(criterion.Column.Name);
    }
    for (const auto& dimension : categorization.Dimensions) reads.push_back(dimension.Column.Name);
  } else if (IsKind(node, legacy::kNodeTypeCalculatedColumn)) {
    reads = node.Element.CalculatedColumn.GetRequiredColumns();
  } else if (IsKind(node, legacy::kNodeTypeMatrixFormula)) {
    reads = node.Element.MatrixFormula.GetRequiredColumns();
  }
  return reads;
}

// Adds what one dependant of the column takes along or stops.
void AddDependant(const legacy::XmlNode& node, const std::string& column, std::unordered_set<std::string>& gone,
                  ColumnDependencies& out) {
  if (IsKind(node, legacy::kNodeTypeCalculatedColumn)) {
    out.CalculatedColumns.push_back(node.Element.CalculatedColumn);
    // A dependent calculated column or matrix formula goes too, so its name joins gone for the
    // dependants that follow.
    gone.insert(legacy::FoldCase(node.Element.CalculatedColumn.Name));
  } else if (IsKind(node, legacy::kNodeTypeMatrixFormula)) {
    out.MatrixFormulas.push_back(node.Element.MatrixFormula);
    gone.insert(legacy::FoldCase(node.Element.MatrixFormula.Name));
  } else if (IsKind(node, legacy::kNodeTypeCategorization)) {
    const auto& categorization = node.Element.Categorization;
    for (const auto& category : categorization.CustomCategories) {
      // A category is listed only when it reads the column itself, not a gone dependant.
      if (category.HasColumn(column)) out.CustomCategories[categorization.Name].push_back(category);
    }
    // The dependants come in evaluation order: a dimension's column that goes is in
    // gone by now. The column's own categorization goes itself.
    const bool loses_dimensions = !legacy::EqualFold(categorization.Name, column) &&
                                  std::any_of(categorization.Dimensions.begin(), categorization.Dimensions.end(),
                                              [&](const legacy::XmlCategorizationDimension& d) {
                                                return gone.contains(legacy::FoldCase(d.Column.Name));
                                              });
    auto& listed = out.DimensionCategorizations;
    // Each categorization is listed once. Example: with column X, calculated column C reading X
    // and categorization K with a dimension on C, gone holds x and c when K arrives, so K is
    // listed.
    if (loses_dimensions && std::find(listed.begin(), listed.end(), categorization.Name) == listed.end()) {
      listed.push_back(categorization.Name);
    }
  }
}

}  // namespace

DependencyIndex::DependencyIndex(const std::vector<legacy::XmlNode>& nodes) : nodes_(nodes) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const legacy::XmlNode& node = nodes[i];
    // emplace keeps the first node for a name; this map is keyed by exact name, while users_ is
    // keyed by folded name.
    if (IsKind(node, legacy::kNodeTypeCategorization)) own_.emplace(node.Element.Categorization.Name, i);
    if (IsKind(node, legacy::kNodeTypeCalculatedColumn)) own_.emplace(node.Element.CalculatedColumn.Name, i);
    std::unordered_set<std::string> seen;
    for (const auto& name : ColumnsRead(node)) {
      std::string folded = legacy::FoldCase(name);
      // seen records a node once per folded name, so each list holds increasing positions without
      // repeats.
      if (seen.insert(folded).second) users_[std::move(folded)].push_back(i);
    }
  }
}

// A column with its own node counts as used even when nothing reads it, because Collected always
// includes that node.
bool DependencyIndex::Used(const std::string& column) const { return !Collected(column).empty(); }

util::Result<ColumnDependencies> DependencyIndex::Of(const std::string& column, const util::Context& log) {
  ColumnDependencies out;
  const std::vector<std::size_t> collected = Collected(column);
  // When no node is concerned, the result is an empty record, not an error.
  if (collected.empty()) return out;
  const auto own = own_.find(column);
  const bool is_categorization = own != own_.end() && IsKind(nodes_[own->second], legacy::kNodeTypeCategorization);
  // gone is shared across all collected nodes, so what one node's dependants take along counts for
  // the next.
  std::unordered_set<std::string> gone = {legacy::FoldCase(column)};
  for (const std::size_t position : collected) {
    if (is_categorization) {
      auto& categories = out.CustomCategories[column];
      const auto& more = nodes_[position].Element.Categorization.CustomCategories;
      categories.insert(categories.end(), more.begin(), more.end());
    }
    const auto& dependants = DependantsOf(position);
    if (!dependants) {
      LogErrorf(log, "error getting dependent nodes in GetNodeDependencies: %v", dependants.error());
      // The first engine failure ends the answer; it is also kept in dependants_, so a later
      // question about that node returns it without a new query.
      return util::Fail(dependants.error());
    }
    for (const auto& node : *dependants) AddDependant(node, column, gone, out);
  }
  return out;
}

std::vector<std::size_t> DependencyIndex::Collected(const std::string& column) const {
  std::vector<std::size_t> out;
  const auto own = own_.find(column);
  const std::size_t end = own == own_.end() ? nodes_.size() : own->second;
  if (auto it = users_.find(legacy::FoldCase(column)); it != users_.end()) {
    for (const std::size_t i : it->second) {
      // Example: an own node at 5 and readers at 2, 4 and 7 give {2, 4, 5}.
      if (i < end) out.push_back(i);
    }
  }
  if (own != own_.end()) out.push_back(own->second);
  return out;
}

const util::Result<std::vector<legacy::XmlNode>>& DependencyIndex::DependantsOf(std::size_t position) {
  auto it = dependants_.find(position);
  if (it == dependants_.end()) {
    // The graph is built once, from all nodes, on the first miss.
    if (!graph_) graph_.emplace(nodes_);
    it = dependants_.emplace(position, graph_->DependentsOf({nodes_[position]})).first;
  }
  // References to unordered_map elements stay valid as the map grows, so this reference survives
  // later calls.
  return it->second;
}

}  // namespace app
