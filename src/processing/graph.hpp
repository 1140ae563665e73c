#pragma once

// Dependencies between the nodes of a model: what must be evaluated again when
// nodes change, and what one node needs.

#include <vector>

#include "legacy/model.hpp"
#include "util/error.hpp"

namespace processing {

// The changed nodes and every node that uses their output, directly or not, each
// once, in an order in which they can be evaluated.
util::Result<std::vector<legacy::XmlNode>> GetDependentNodes(const std::vector<legacy::XmlNode>& changed,
                                                             const std::vector<legacy::XmlNode>& all);

// The target and every node it needs, directly or not, each once, target last.
util::Result<std::vector<legacy::XmlNode>> GetNodeDependencies(const std::vector<legacy::XmlNode>& all,
                                                               const legacy::XmlNode& target);

}  // namespace processing
