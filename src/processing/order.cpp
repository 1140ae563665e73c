/*
 * Decides the order in which a model's nodes are evaluated, from the columns each node reads and
 * adds, or explains in an error why some nodes can never be evaluated. ReorderNodesWithColumns
 * starts from the raw data's column names and places nodes pass by pass using requiredColumnsState
 * and nodeOutputColumn. End-to-end matrix formulas, and nodes that read their results, are kept
 * apart as deferred. When nodes are left over, unresolvedNodesError rebuilds who waits for whom
 * and uses nodesInCycles to tell circular waits from missing columns. It then attaches
 * ErrMissingColumns as a cause that MissingColumnsOf can find later.
 */
#include "processing/order.hpp"

#include <algorithm>

#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "processing/sql.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

using legacy::XmlNode;

bool IsType(const XmlNode& node, std::string_view type) { return node.NodeType == type; }

bool IsReport(const XmlNode& node) { return IsType(node, legacy::kNodeTypeReport); }

// A node that goes through the readiness test.
bool IsOrderedKind(const XmlNode& node) {
  return IsType(node, legacy::kNodeTypeCalculatedColumn) || IsType(node, legacy::kNodeTypeCategorization) ||
         (IsType(node, legacy::kNodeTypeMatrixFormula) && !isEndToEndMatrixFormula(node));
}

// Only the first match changes, and text without `from` comes back unchanged.
std::string ReplaceFirst(const std::string& text, std::string_view from, std::string_view to) {
  const std::size_t pos = text.find(from);
  if (pos == std::string::npos) return text;
  std::string out = text;
  out.replace(pos, from.size(), to);
  return out;
}

}  // namespace

std::set<std::string> GetRequiredColumnsFormulaString(std::string_view formula) {
  return legacy::GetRequiredColumnsFormulaString(formula);
}

std::vector<std::string> GetRequiredColumnsFormula(const legacy::XmlElementTypeCalculatedColumn& column) {
  return column.GetRequiredColumns();
}

bool isEndToEndMatrixFormula(const XmlNode& node) {
  return IsType(node, legacy::kNodeTypeMatrixFormula) && node.Element.MatrixFormula.Type != "SingleDataset";
}

std::string nodeOutputColumn(const XmlNode& node) {
  if (IsType(node, legacy::kNodeTypeCalculatedColumn)) return node.Element.CalculatedColumn.Name;
  if (IsType(node, legacy::kNodeTypeCategorization)) return node.Element.Categorization.Name;
  if (IsType(node, legacy::kNodeTypeMatrixFormula)) return node.Element.MatrixFormula.Name;
  return {};
}

// Calculated columns delegate entirely. Categorizations list their dimension columns first, then
// every criterion column of every custom category. End-to-end matrix formulas and other kinds
// require nothing here.
std::vector<std::string> nodeRequiredColumns(const XmlNode& node) {
  std::vector<std::string> out;
  if (IsType(node, legacy::kNodeTypeCalculatedColumn)) {
    return GetRequiredColumnsFormula(node.Element.CalculatedColumn);
  }
  if (IsType(node, legacy::kNodeTypeCategorization)) {
    const auto& cat = node.Element.Categorization;
    for (const auto& dim : cat.Dimensions) out.push_back(dim.Column.Name);
    for (const auto& custom : cat.CustomCategories) {
      for (const auto& criterion : custom.Criteria) out.push_back(criterion.Column.Name);
    }
    return out;
  }
  if (IsType(node, legacy::kNodeTypeMatrixFormula) && !isEndToEndMatrixFormula(node)) {
    const auto& mf = node.Element.MatrixFormula;
    // Empty bucket column names are skipped, and a foreign column equal to the main one is not
    // listed twice.
    if (!mf.MainBucketColumn.empty()) out.push_back(mf.MainBucketColumn);
    if (!mf.ForeignBucketColumn.empty() && mf.ForeignBucketColumn != mf.MainBucketColumn) {
      out.push_back(mf.ForeignBucketColumn);
    }
  }
  return out;
}

// Stops at the first column found in neither set. Example: with available {A} and deferred {E}, a
// node needing [A, E] gives (true, true), [A] gives (true, false), and [A, X] gives (false, false)
// whatever follows X.
std::pair<bool, bool> requiredColumnsState(const std::set<std::string>& available,
                                           const std::set<std::string>& deferred, const XmlNode& node) {
  bool waiting = false;
  for (const auto& name : nodeRequiredColumns(node)) {
    if (available.contains(name)) continue;
    if (deferred.contains(name)) {
      waiting = true;
      continue;
    }
    return {false, false};
  }
  return {true, waiting};
}

std::string nodeDisplayName(const XmlNode& node) {
  // Example: calculated_Total becomes column: Total and categorization_Size becomes
  // categorization: Size; only the first match is replaced.
  if (IsType(node, legacy::kNodeTypeCalculatedColumn)) return ReplaceFirst(node.TableName, "calculated_", "column: ");
  return ReplaceFirst(node.TableName, "_", ": ");
}

std::string unresolvedNodeDescription(const std::vector<std::string>& missing, bool inCycle, const XmlNode& node) {
  const std::string name = nodeDisplayName(node);
  if (inCycle) return util::Format("- %s (part of the circular dependency)", name);
  if (!missing.empty()) return util::Format("- %s (missing column(s): %s)", name, Join(missing, ", "));
  return util::Format("- %s (waiting for another node that could not be calculated)", name);
}

// Repeatedly prunes every node that waits for no member of the set, or that no member waits for,
// until a pass removes nothing. Example: with A waiting for B, B for A and C for A, C has no
// waiter and is dropped, while A and B stay. A node waiting for itself also stays.
std::set<std::string> nodesInCycles(const std::vector<std::string>& tableNames,
                                    const std::map<std::string, std::vector<std::string>>& waitsFor) {
  std::set<std::string> set(tableNames.begin(), tableNames.end());
  std::map<std::string, std::vector<std::string>> waitedBy;
  for (const auto& [name, targets] : waitsFor) {
    for (const auto& target : targets) waitedBy[target].push_back(name);
  }
  auto anyMember = [&](const std::map<std::string, std::vector<std::string>>& edges, const std::string& name) {
    auto it = edges.find(name);
    if (it == edges.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const std::string& n) { return set.contains(n); });
  };
  for (bool changed = true; changed;) {
    changed = false;
    std::vector<std::string> drop;
    for (const auto& name : set) {
      if (!anyMember(waitsFor, name) || !anyMember(waitedBy, name)) drop.push_back(name);
    }
    for (const auto& name : drop) {
      set.erase(name);
      changed = true;
    }
  }
  return set;
}

// A single static instance, so the cause attached in unresolvedNodesError is recognised by
// comparison in MissingColumnsOf.
const util::Error& ErrMissingColumns() {
  static const util::Error e("nodes depend on columns that are not in the data");
  return e;
}

std::string MissingColumnsOf(const util::Error& err) {
  // Returns the message of the link directly above ErrMissingColumns, which unresolvedNodesError
  // fills with the missing-column lines joined by "; ".
  for (util::Error e = err; e; e = e.Cause()) {
    if (e.Cause() == ErrMissingColumns()) return e.Message();
  }
  return {};
}

util::Error unresolvedNodesError(const std::vector<XmlNode>& remaining, const std::set<std::string>& known) {
  // Maps each output column to the table of the remaining node that adds it; when two nodes add
  // one name, the later one wins.
  std::map<std::string, std::string> producers;
  for (const auto& node : remaining) {
    if (IsType(node, legacy::kNodeTypeCalculatedColumn) || IsType(node, legacy::kNodeTypeCategorization) ||
        IsType(node, legacy::kNodeTypeMatrixFormula)) {
      producers[nodeOutputColumn(node)] = node.TableName;
    }
  }
  std::vector<const XmlNode*> unresolved;
  std::vector<std::string> tableNames;
  std::map<std::string, std::vector<std::string>> waitsFor;
  std::map<std::string, std::vector<std::string>> missing;
  for (const auto& node : remaining) {
    if (IsReport(node) || isEndToEndMatrixFormula(node)) continue;
    unresolved.push_back(&node);
    tableNames.push_back(node.TableName);
    auto& waits = waitsFor[node.TableName];
    auto& miss = missing[node.TableName];
    // A column produced by a remaining node becomes a wait edge to that node; one neither known
    // nor produced counts as missing.
    for (const auto& name : nodeRequiredColumns(node)) {
      if (known.contains(name)) continue;
      auto it = producers.find(name);
      if (it != producers.end()) {
        waits.push_back(it->second);
      } else {
        miss.push_back(name);
      }
    }
  }
  const std::set<std::string> cycles = nodesInCycles(tableNames, waitsFor);
  std::vector<std::string> lines;
  std::vector<std::string> missing_lines;  // without the leading "- "
  for (const XmlNode* node : unresolved) {
    const bool in_cycle = cycles.contains(node->TableName);
    lines.push_back(unresolvedNodeDescription(missing[node->TableName], in_cycle, *node));
    if (!in_cycle && !missing[node->TableName].empty()) missing_lines.push_back(lines.back().substr(2));
  }
  // Any cycle makes the whole report a circular-dependency error with no ErrMissingColumns cause.
  // Otherwise the cause is attached only when some node lists missing columns, so a report of
  // nodes that only wait on failed nodes carries none.
  if (!cycles.empty()) return util::Errorf("circular dependency detected in nodes:\n%s", Join(lines, "\n"));
  const std::string text = util::Format("nodes depend on columns that are not in the data:\n%s", Join(lines, "\n"));
  if (missing_lines.empty()) return util::Error(text);
  return util::Error(text, util::Error(Join(missing_lines, "; "), ErrMissingColumns()));
}

util::Result<std::vector<XmlNode>> ReorderNodesWithColumns(const std::vector<XmlNode>& nodes,
                                                           const std::vector<std::string>& rawColumns) {
  // deferred starts with the outputs of end-to-end matrix formulas, which are evaluated after the
  // other nodes.
  std::set<std::string> available(rawColumns.begin(), rawColumns.end());
  std::set<std::string> deferred;
  for (const auto& node : nodes) {
    if (isEndToEndMatrixFormula(node)) deferred.insert(node.Element.MatrixFormula.Name);
  }
  // The root always leads, wherever it is stored, so that the base data is built
  // before any node reads the state table.
  std::vector<XmlNode> roots;
  std::vector<XmlNode> placed;
  std::vector<XmlNode> afterDeferred;
  std::vector<XmlNode> remaining = nodes;
  // idle counts passes since a node was last placed, so the loop ends once two passes in a row
  // place nothing. Roots leave in the first pass; reports and end-to-end formulas stay in
  // remaining throughout.
  int idle = 0;
  while (!remaining.empty() && idle < 2) {
    ++idle;
    std::vector<XmlNode> next;
    for (auto& node : remaining) {
      if (IsType(node, legacy::kNodeTypeRoot)) {
        roots.push_back(std::move(node));
      } else if (IsReport(node) || isEndToEndMatrixFormula(node)) {
        next.push_back(std::move(node));
      } else if (IsOrderedKind(node)) {
        const auto [ready, waiting] = requiredColumnsState(available, deferred, node);
        if (!ready) {
          next.push_back(std::move(node));
        } else if (waiting) {
          deferred.insert(nodeOutputColumn(node));
          afterDeferred.push_back(std::move(node));
          idle = 0;
        } else {
          available.insert(nodeOutputColumn(node));
          placed.push_back(std::move(node));
          idle = 0;
        }
      } else {
        return util::Fail(util::Errorf("unknown NodeType %s", node.NodeType));
      }
    }
    remaining = std::move(next);
  }
  // Only reports and end-to-end formulas may be left. For any other leftover, the error treats
  // deferred columns as known.
  for (const auto& node : remaining) {
    if (!IsReport(node) && !isEndToEndMatrixFormula(node)) {
      std::set<std::string> known = available;
      known.insert(deferred.begin(), deferred.end());
      return util::Fail(unresolvedNodesError(remaining, known));
    }
  }
  // Final order: roots, then nodes needing only available columns in placement order, then
  // end-to-end formulas in input order, then nodes reading deferred columns, then reports in input
  // order.
  std::vector<XmlNode> out = std::move(roots);
  for (auto& node : placed) out.push_back(std::move(node));
  for (const auto& node : remaining) {
    if (isEndToEndMatrixFormula(node)) out.push_back(node);
  }
  for (auto& node : afterDeferred) out.push_back(std::move(node));
  for (const auto& node : remaining) {
    if (IsReport(node)) out.push_back(node);
  }
  return out;
}

util::Result<std::vector<XmlNode>> ReorderNodes(const std::vector<XmlNode>& nodes, legacy::ProjectFile& project) {
  auto columns = project.GetAllColumns(legacy::kRawDataTable);
  if (!columns) return util::Fail(columns.error());
  return ReorderNodesWithColumns(nodes, *columns);
}

}  // namespace processing
