#pragma once

// A model evaluated node by node with the state table held in memory: the columns the
// nodes read are read once, each node's own table is written as it runs, and the
// state table's new values are written in one pass at the end, each row once.
//
//   processing::Evaluation eval(project);
//   eval.Plan(ordered);                             // the order of ReorderNodes
//   for (const auto& node : ordered) {
//     util::Error err = node is the root ? eval.BaseData(node) : eval.CalculatedColumn(node) ...;
//     if (err) return err;                          // the nodes before it are written
//   }
//   return eval.Finish();
//
// The tables end up exactly as running the nodes one by one on the table would leave
// them, failures included: when a node fails, the values of the nodes before it are
// written before its error is returned. Steps that need the table itself (criteria,
// totals, reports, matrix formulas) get the pending values written first.
//
// A whole evaluation (one with the root) writes tables of its own beside the shown ones
// (built_tables.hpp) and Finish puts them in place in one transaction: until then every
// read answers the last complete results, and a failure (or an evaluation destroyed
// before Finish) leaves them as they were.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "legacy/model.hpp"
#include "util/error.hpp"

namespace legacy {
struct ProjectFile;
}

namespace processing {

class BuiltTables;
class StateMemory;

class Evaluation {
 public:
  explicit Evaluation(legacy::ProjectFile& project);
  // Writes the values Finish would write when it was not called (errors are dropped);
  // a whole evaluation drops what it built instead.
  ~Evaluation();
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;

  // The nodes about to run: the columns they read from the table are read in one pass.
  void Plan(const std::vector<legacy::XmlNode>& nodes);

  // The root node: the state table rebuilt from the raw data.
  util::Error BaseData(const legacy::XmlNode& root);
  util::Error CalculatedColumn(const legacy::XmlNode& node);
  util::Error Categorization(const legacy::XmlNode& node);
  // A matrix formula of one data set; other kinds are left alone.
  util::Error MatrixFormula(const legacy::XmlNode& node);
  util::Error Report(const legacy::XmlNode& node);

  // Writes the state table's pending values; a whole evaluation then puts its tables in
  // place and runs with_results in that transaction (BuiltTables::PutInPlace), another
  // runs it once the values are written.
  util::Error Finish(const std::function<util::Error()>& with_results = {});

 private:
  util::Error Settle(util::Error err);
  std::unique_ptr<StateMemory> memory_;
  std::unique_ptr<BuiltTables> built_;
  std::vector<std::string> node_tables_;  // of the planned nodes that have one
  bool defer_copy_ = false;
};

}  // namespace processing
