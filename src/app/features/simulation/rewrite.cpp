// The model as a simulation sees it: references to an adjusted column name the
// adjustment column instead.

#include "app/features/model/model.hpp"
#include "app/features/simulation/simulation.hpp"

namespace app {

void RewriteForAdjustments(std::vector<legacy::XmlNode>& nodes,
                           const std::vector<settings::AdjustmentColumn>& adjustments) {
  // Adjustments are applied in list order, so renames can chain. If A→B comes before B→C, a
  // formula using [A] ends up naming [C].
  for (const auto& adjustment : adjustments) {
    // An adjustment with no original name or no name of its own is skipped.
    if (adjustment.OrigName.empty() || adjustment.Name.empty()) continue;
    for (auto& node : nodes) {
      // Only calculated columns are rewritten; matrix formulas keep their formulas.
      if (node.NodeType != legacy::kNodeTypeCalculatedColumn) continue;
      auto& column = node.Element.CalculatedColumn;
      // The adjustment column keeps its own definition (it may build on the original).
      if (legacy::EqualFold(column.Name, adjustment.Name)) continue;
      RenameInFormula(column.DefaultFormula, adjustment.OrigName, adjustment.Name);
      for (auto& value : column.Values) RenameInFormula(value.Formula, adjustment.OrigName, adjustment.Name);
    }
  }
}

}  // namespace app

namespace app {

std::vector<legacy::XmlNode> SimulationChangedNodes(const std::vector<legacy::XmlNode>& nodes,
                                                    const std::vector<settings::AdjustmentColumn>& adjustments,
                                                    const std::vector<legacy::XmlNode>& extra) {
  std::vector<legacy::XmlNode> changed;
  // A node is added only when no node with the same table name is already in the list. The first
  // one in adjustment order, then in extra order, wins.
  auto add = [&](const legacy::XmlNode& node) {
    for (const auto& c : changed) {
      if (c.TableName == node.TableName) return;
    }
    changed.push_back(node);
  };
  for (const auto& adjustment : adjustments) {
    for (const auto& node : nodes) {
      // Adjustments with an empty name match nothing.
      if (!adjustment.Name.empty() && legacy::EqualFold(ElementName(node), adjustment.Name) &&
          (node.NodeType == legacy::kNodeTypeCalculatedColumn || node.NodeType == legacy::kNodeTypeMatrixFormula)) {
        add(node);
      }
    }
  }
  for (const auto& node : extra) add(node);
  return changed;
}

}  // namespace app
