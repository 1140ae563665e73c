/*
 * Orders model nodes by their dependencies: a node depends on another when it reads a column the
 * other produces. Producers maps each output column to its producer's table name. DependentsGraph
 * precomputes, for each producing table, the nodes that read it, and walks forward from changed
 * nodes. GetNodeDependencies walks backward from a target through the tables it needs. Both walks
 * collect nodes in a Reached set keyed by table name and pass it to OrderReached, which sorts them
 * and lists the nodes caught in a cycle.
 */
#include "processing/graph.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "processing/order.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

using legacy::XmlNode;

// Only these three kinds count as producers; an output column named by a node of another kind is
// not linked to its readers.
bool ProvidesOutput(const XmlNode& node) {
  return node.NodeType == legacy::kNodeTypeCalculatedColumn || node.NodeType == legacy::kNodeTypeCategorization ||
         node.NodeType == legacy::kNodeTypeMatrixFormula;
}

std::map<std::string, std::string> Producers(const std::vector<XmlNode>& all) {
  std::map<std::string, std::string> producers;
  for (const auto& node : all) {
    // A column produced by two nodes maps to the later one in all.
    if (ProvidesOutput(node)) producers[nodeOutputColumn(node)] = node.TableName;
  }
  return producers;
}

// Nodes reached, by table name, in the order they were first reached.
struct Reached {
  std::vector<std::string> order;
  std::map<std::string, XmlNode> nodes;

  bool Add(const XmlNode& node) {
    // The table name is the identity: a second node with the same table name is ignored, and this
    // return also stops the recursive walks when they meet a cycle.
    if (nodes.contains(node.TableName)) return false;
    nodes.emplace(node.TableName, node);
    order.push_back(node.TableName);
    return true;
  }
};

// Kahn's method over the reached nodes; the cycle error when some are left.
util::Result<std::vector<XmlNode>> OrderReached(const Reached& reached, std::map<std::string, int>& inDegree,
                                                const std::map<std::string, std::vector<std::string>>& dependents) {
  std::deque<std::string> queue;
  for (const auto& name : reached.order) {
    // inDegree is read with operator[], so a reached name that is missing from the map starts at
    // zero and is queued.
    if (inDegree[name] == 0) queue.push_back(name);
  }
  std::vector<XmlNode> out;
  while (!queue.empty()) {
    const std::string name = queue.front();
    queue.pop_front();
    out.push_back(reached.nodes.at(name));
    auto it = dependents.find(name);
    if (it == dependents.end()) continue;
    for (const auto& dep : it->second) {
      if (!reached.nodes.contains(dep)) continue;
      // Edges to nodes outside the reached set are skipped, so a node's count covers only reached
      // predecessors.
      if (--inDegree[dep] == 0) queue.push_back(dep);
    }
  }
  // Fewer nodes out than reached means some never fell to zero in-degree; those in a cycle or
  // behind one are listed in the order they were first reached.
  if (out.size() == reached.order.size()) return out;
  std::string lines;
  for (const auto& name : reached.order) {
    if (inDegree[name] <= 0) continue;
    if (!lines.empty()) lines += "\n";
    lines += "- " + nodeDisplayName(reached.nodes.at(name));
  }
  return util::Fail(util::Errorf("circular dependency detected in nodes:\n%s", lines));
}

}  // namespace

util::Result<std::vector<XmlNode>> GetDependentNodes(const std::vector<XmlNode>& changed,
                                                     const std::vector<XmlNode>& all) {
  return DependentsGraph(all).DependentsOf(changed);
}

DependentsGraph::DependentsGraph(const std::vector<XmlNode>& all) : all_(all) {
  const auto producers = Producers(all);
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (const auto& column : nodeRequiredColumns(all[i])) {
      auto it = producers.find(column);
      // A node reading two columns of the same producer is listed twice. DependentsOf then raises
      // its in-degree twice, and OrderReached lowers it twice, so the counts match.
      if (it != producers.end()) users_[it->second].push_back(i);
    }
  }
}

util::Result<std::vector<XmlNode>> DependentsGraph::DependentsOf(const std::vector<XmlNode>& changed) const {
  std::map<std::string, int> inDegree;
  // Every node starts at zero, and only edges from reached producers raise a count.
  for (const auto& node : all_) inDegree[node.TableName] = 0;
  std::map<std::string, std::vector<std::string>> dependents;
  Reached reached;

  // A node's edges are recorded only on its first visit, because Add refuses repeats. A node that
  // reads its own output gets an edge to itself, never reaches zero and is reported as circular.
  std::function<void(const XmlNode&)> visit = [&](const XmlNode& x) {
    if (!reached.Add(x)) return;
    const std::string table = x.TableName;
    auto it = users_.find(table);
    if (it == users_.end()) return;
    for (const std::size_t i : it->second) {
      dependents[table].push_back(all_[i].TableName);
      inDegree[all_[i].TableName]++;
      visit(all_[i]);
    }
  };
  for (const auto& node : changed) visit(node);
  return OrderReached(reached, inDegree, dependents);
}

util::Result<std::vector<XmlNode>> GetNodeDependencies(const std::vector<XmlNode>& all, const XmlNode& target) {
  const auto producers = Producers(all);
  std::map<std::string, const XmlNode*> byTable;
  std::map<std::string, std::vector<std::string>> needs;
  std::map<std::string, std::vector<std::string>> neededBy;
  for (const auto& node : all) {
    byTable[node.TableName] = &node;
    std::vector<std::string> own;
    for (const auto& column : nodeRequiredColumns(node)) {
      auto it = producers.find(column);
      if (it == producers.end()) continue;
      // Here each producer is listed once per node, unlike in users_, so every needed table adds
      // exactly one to the node's in-degree below.
      if (std::find(own.begin(), own.end(), it->second) != own.end()) continue;
      own.push_back(it->second);
      neededBy[it->second].push_back(node.TableName);
    }
    needs[node.TableName] = std::move(own);
  }

  Reached reached;
  std::function<void(const XmlNode&)> collect = [&](const XmlNode& node) {
    if (!reached.Add(node)) return;
    auto it = needs.find(node.TableName);
    if (it == needs.end()) return;
    for (const auto& name : it->second) {
      auto n = byTable.find(name);
      if (n != byTable.end()) collect(*n->second);
    }
  };
  collect(target);

  std::map<std::string, int> inDegree;
  for (const auto& name : reached.order) inDegree[name] = 0;
  for (const auto& name : reached.order) {
    auto it = neededBy.find(name);
    if (it == neededBy.end()) continue;
    for (const auto& user : it->second) {
      // Only users inside the reached set count, because neededBy also lists nodes that do not
      // lead to the target.
      if (reached.nodes.contains(user)) inDegree[user]++;
    }
  }
  return OrderReached(reached, inDegree, neededBy);
}

}  // namespace processing
