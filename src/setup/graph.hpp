#pragma once
// The node graph of a setup: one node per location, input, transformation, aggregation,
// download, calculation, executable, upload and bucket upload, with the dependencies
// worked out from names and from the embedded queries and scripts.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "setup/records.hpp"
#include "util/error.hpp"

namespace setup {

using Element =
    std::variant<Location, Input, Transformation, Aggregation, Download, Calculation, Executable, Upload, BucketUpload>;

struct Node {
  std::string Type;
  std::string Name;
  bool Done = false;
  Element Elem;
  std::vector<Node*> Dependencies;  // not owned
  std::vector<Node*> UsedIn;        // not owned

  // The node's transitive dependencies, each after the ones it needs, ending with the
  // node itself; "loop in dependencies detected - Stopping execution" on a cycle.
  util::Result<std::vector<Node*>> GetAllDependencies() const;
  bool CanProcess() const;
  bool ElementEquals(const Element& other) const;
};

const util::Error& ErrDependencyLoop();

// The closures of several nodes joined in order, each node once (first occurrence).
util::Result<std::vector<Node*>> Closure(std::span<Node* const> roots);

// Nodes in setup order; the graph owns them and the pointers stay valid while it lives.
struct Graph {
  std::vector<std::unique_ptr<Node>> Nodes;
  std::size_t size() const { return Nodes.size(); }
  Node* operator[](std::size_t i) const { return Nodes[i].get(); }
};

util::Result<Graph> GetNodes(const Setup& s);

// Pieces of the graph building, exposed for callers that need them alone.
std::vector<std::unique_ptr<Node>> CreateNodes(const Setup& s);
util::Error CreateDependencies(const Setup& s, std::vector<std::unique_ptr<Node>>& nodes);
void CreateUsedIn(std::vector<std::unique_ptr<Node>>& nodes);

}  // namespace setup
