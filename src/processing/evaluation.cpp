#include "processing/evaluation.hpp"

#include <algorithm>
#include <set>

#include "legacy/project_file.hpp"
#include "processing/base_data.hpp"
#include "processing/built_tables.hpp"
#include "processing/calculated_column.hpp"
#include "processing/categorization.hpp"
#include "processing/node_run.hpp"
#include "processing/order.hpp"
#include "processing/sql.hpp"
#include "processing/state_memory.hpp"

namespace processing {

Evaluation::Evaluation(legacy::ProjectFile& project) : memory_(std::make_unique<StateMemory>(project)) {}

Evaluation::~Evaluation() {
  if (!built_) {
    (void)memory_->Sync();
    return;
  }
  // Writes still queued go with the memory; the built tables go after them.
  memory_.reset();
  built_.reset();
}

// After a node in memory: the node-table rows built so far are copied in (which keeps
// few of them waiting in memory); after a failed one, everything the nodes before it
// computed reaches the tables.
util::Error Evaluation::Settle(util::Error err) {
  if (err) {
    if (!built_) (void)memory_->Sync();
    return err;
  }
  return memory_->Nodes().WriteSome();
}

void Evaluation::Plan(const std::vector<legacy::XmlNode>& nodes) {
  std::set<std::string> produced;
  for (const auto& node : nodes) produced.insert(nodeOutputColumn(node));
  node_tables_.clear();
  for (const auto& node : nodes) {
    if (node.NodeType == legacy::kNodeTypeCalculatedColumn || node.NodeType == legacy::kNodeTypeCategorization) {
      node_tables_.push_back(node.TableName);
    }
  }
  // The root's copy waits for values computed in memory; with none to wait for it is
  // made at once (which needs no column in memory).
  defer_copy_ = std::any_of(nodes.begin(), nodes.end(), [](const legacy::XmlNode& node) {
    return node.NodeType == legacy::kNodeTypeCalculatedColumn || node.NodeType == legacy::kNodeTypeCategorization;
  });
  std::vector<std::string> columns;
  if (auto ids = StateIdColumns(memory_->Project())) columns = std::move(*ids);
  for (const auto& node : nodes) {
    for (auto& name : nodeRequiredColumns(node)) {
      if (!produced.contains(name)) columns.push_back(std::move(name));
    }
  }
  memory_->Plan(std::move(columns));
}

// The root's rows are copied into the state table together with the values the nodes
// compute, when the tables allow it; otherwise at once.
util::Error Evaluation::BaseData(const legacy::XmlNode& root) {
  legacy::ProjectFile& project = memory_->Project();
  if (!built_) {
    if (util::Error e = memory_->Sync()) return e;
    auto built = BuiltTables::Begin(project, root, node_tables_);
    if (!built) return built.error();
    built_ = std::make_unique<BuiltTables>(std::move(*built));
    memory_->SetNames(built_->Names());
  }
  memory_->Reset();
  const TableNames& names = memory_->Names();
  auto source = PrepareBaseData(project, root, names);
  if (!source) return source.error();
  auto deferred = defer_copy_ ? memory_->DeferCopy(*source) : util::Result<bool>(false);
  if (!deferred) return deferred.error();
  if (!*deferred) {
    if (util::Error e = CopyBaseData(project, *source, names)) return e;
  }
  // The indexes exist while the nodes run, as the queries they plan expect.
  if (util::Error e = CreateIdIndexes(project, names)) return e;
  if (*deferred) {
    auto ids = StateIdColumns(project);
    if (!ids) return ids.error();
    auto unique = memory_->IdsUniqueInMemory(*ids);
    if (!unique) return unique.error();
    if (*unique) return {};
    // The table names a key that occurs twice.
    if (util::Error e = memory_->Flush()) return e;
  }
  return CheckUniqueIds(project, names);
}

util::Error Evaluation::CalculatedColumn(const legacy::XmlNode& node) {
  if (FormulaFitsMemory(*memory_, node)) return Settle(ExecuteFormulaInMemory(*memory_, node));
  if (util::Error e = memory_->Sync()) return e;
  memory_->Forget(node.Element.CalculatedColumn.Name);
  return ExecuteFormulaOnTable(memory_->Project(), node, memory_->Names());
}

util::Error Evaluation::Categorization(const legacy::XmlNode& node) {
  if (CategorizationFitsMemory(*memory_, node)) return Settle(ExecuteCategorizationInMemory(*memory_, node));
  if (util::Error e = memory_->Sync()) return e;
  memory_->Forget(node.Element.Categorization.Name);
  return ExecuteCategorizationOnTable(memory_->Project(), node, memory_->Names());
}

util::Error Evaluation::MatrixFormula(const legacy::XmlNode& node) {
  if (util::Error e = memory_->Sync()) return e;
  memory_->Forget(node.Element.MatrixFormula.Name);
  return ExecuteSingleDatasetMatrixFormula(memory_->Project(), node, memory_->Names());
}

util::Error Evaluation::Report(const legacy::XmlNode& node) {
  if (util::Error e = memory_->Sync()) return e;
  return ExecuteReport(memory_->Project(), node, memory_->Names());
}

util::Error Evaluation::Finish(const std::function<util::Error()>& with_results) {
  if (!built_) {
    if (util::Error e = memory_->Sync()) return e;
    return with_results ? with_results() : util::Error();
  }
  // The rows copied at the end reach the state table without its indexes, which are
  // made once it is in place.
  if (memory_->CopyDeferred()) {
    if (util::Error e = built_->DropStateIndexes()) return e;
  }
  if (util::Error e = memory_->Sync()) return e;
  // The columns in memory go before the tables are swapped.
  memory_->SetNames({});
  memory_->Reset();
  if (util::Error e = built_->PutInPlace(with_results)) return e;
  built_.reset();
  return {};
}

// One node on its own: read, evaluated and written back at once.
util::Error ExecuteFormula(legacy::ProjectFile& project, legacy::XmlNode node) {
  Evaluation eval(project);
  if (util::Error e = eval.CalculatedColumn(node)) return e;
  return eval.Finish();
}

util::Error ExecuteCategorization(legacy::ProjectFile& project, legacy::XmlNode node) {
  Evaluation eval(project);
  if (util::Error e = eval.Categorization(node)) return e;
  return eval.Finish();
}

}  // namespace processing
