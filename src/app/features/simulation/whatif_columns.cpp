// The columns the reorder-quantity and reorder-point formulas depend on, and the lead
// time column: the inputs the what-if panel may change.

#include <set>

#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/simulation/transactions.hpp"
#include "processing/graph.hpp"
#include "processing/order.hpp"

namespace app {

// Lists the what-if inputs: every calculated column that the ROQ and reorder point formulas depend
// on, each followed by the columns its own formula requires, then the lead time column, with each
// name kept once in first-seen order.
util::Result<std::vector<std::string>> GetTransactionWhatIfAdjustmentColumns(App& app) {
  std::vector<std::string> out;
  // Without an open project the list is empty, not an error.
  if (!app.RequireProject("GetTransactionWhatIfAdjustmentColumns")) return out;
  const util::Context log = app.Ctx().ctx;
  auto s = GetE2ETransactionSettings(app);
  if (!s) {
    LogErrorf(log, "error getting transaction settings in GetTransactionWhatIfAdjustmentColumns: %v", s.error());
    return util::Fail(s.error());
  }
  auto nodes = GetModelNodes(app);
  if (!nodes) {
    LogErrorf(log, "error getting nodes in GetTransactionWhatIfAdjustmentColumns: %v", nodes.error());
    // A failed node read gives an empty list, while a failed settings read fails the call.
    return out;
  }
  const legacy::XmlNode* roq = nullptr;
  const legacy::XmlNode* reorder = nullptr;
  for (const auto& n : *nodes) {
    if (n.NodeType != legacy::kNodeTypeCalculatedColumn) continue;
    const std::string& name = n.Element.CalculatedColumn.Name;
    // Names are compared exactly, and the first calculated column with each settings name wins.
    if (!roq && name == s->MasterDataROQColumn) roq = &n;
    if (!reorder && name == s->MasterDataReorderColumn) reorder = &n;
  }
  // When neither policy column is a calculated column, the lead time column is not listed either.
  if (!roq && !reorder) return out;
  std::set<std::string> listed;
  auto add = [&](const std::string& name) {
    if (listed.insert(name).second) out.push_back(name);
  };
  struct Walk {
    const legacy::XmlNode* node;
    std::string_view log;
  };
  // The ROQ walk runs first, so its dependencies come before those of the reorder point.
  for (const Walk& w :
       {Walk{roq, "error getting roq node dependencies in GetTransactionWhatIfAdjustmentColumns: %v"},
        Walk{reorder, "error getting reorder node dependencies in GetTransactionWhatIfAdjustmentColumns: %v"}}) {
    if (!w.node) continue;
    auto deps = processing::GetNodeDependencies(*nodes, *w.node);
    if (!deps) {
      LogErrorf(log, w.log, deps.error());
      return util::Fail(deps.error());
    }
    for (const auto& d : *deps) {
      if (d.NodeType != legacy::kNodeTypeCalculatedColumn) continue;
      add(d.Element.CalculatedColumn.Name);
      for (const auto& column : processing::GetRequiredColumnsFormula(d.Element.CalculatedColumn)) add(column);
    }
  }
  // A lead time column already listed as a dependency stays at its earlier place.
  add(s->MasterDataLeadTimeColumn);
  return out;
}

}  // namespace app
