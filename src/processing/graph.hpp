#pragma once

// Dependencies between the nodes of a model: what must be evaluated again when
// nodes change, and what one node needs.

#include <map>
#include <string>
#include <vector>

#include "legacy/model.hpp"
#include "util/error.hpp"

namespace processing {

// The changed nodes and every node that uses their output, directly or not, each
// once, in an order in which they can be evaluated.
util::Result<std::vector<legacy::XmlNode>> GetDependentNodes(const std::vector<legacy::XmlNode>& changed,
                                                             const std::vector<legacy::XmlNode>& all);

// The uses between the nodes of all, read once, for many questions about their
// dependants. all must outlive it.
class DependentsGraph {
 public:
  explicit DependentsGraph(const std::vector<legacy::XmlNode>& all);
  // As GetDependentNodes(changed, all).
  util::Result<std::vector<legacy::XmlNode>> DependentsOf(const std::vector<legacy::XmlNode>& changed) const;

 private:
  const std::vector<legacy::XmlNode>& all_;
  // Per table, the positions in all_ of the nodes that read its output, once per column read.
  std::map<std::string, std::vector<std::size_t>> users_;
};

// The target and every node it needs, directly or not, each once, target last.
util::Result<std::vector<legacy::XmlNode>> GetNodeDependencies(const std::vector<legacy::XmlNode>& all,
                                                               const legacy::XmlNode& target);

}  // namespace processing
