#pragma once
// Which nodes of a run's graph take part: quick mode (results of an earlier run reused),
// selection codes, or the pruning of nodes that feed no delivery.

#include <cstdint>
#include <vector>

#include "processing/pipeline/runner.hpp"

namespace processing {

struct Selection {
  std::vector<setup::Node*> working;
  std::vector<std::int64_t> organizations;
};

// Marks nodes done and narrows the working list; fails on a dependency loop or a list
// code out of range.
util::Result<Selection> SelectNodes(ProcessingManager& m, setup::Graph& graph, const setup::Setup& s,
                                    const RunArgs& args);

// The steps on their own.
void QuickMode(ProcessingManager& m, setup::Graph& graph, const setup::Setup& s, const RunArgs& args);
// Sets done every done node whose closure holds a node named like a node that is not done,
// until nothing changes.
void ReopenDependants(setup::Graph& graph);
util::Result<std::vector<setup::Node*>> SelectByCodes(ProcessingManager& m, setup::Graph& graph, const setup::Setup& s,
                                                      const std::vector<std::string>& codes);
util::Result<std::vector<std::int64_t>> Prune(ProcessingManager& m, setup::Graph& graph);

}  // namespace processing
