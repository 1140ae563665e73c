// Evaluation of the whole model into the project's tables, and the page's request
// for it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/core/project_pin.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/model/edit.hpp"
#include "app/features/model/model.hpp"
#include "dbtools/pool.hpp"
#include "legacy/tables.hpp"
#include "processing/evaluation.hpp"
#include "processing/graph.hpp"
#include "processing/node_run.hpp"
#include "processing/order.hpp"
#include "util/duration.hpp"
#include "util/format.hpp"

namespace app {

namespace {

constexpr std::string_view kProcessingFailed = "something went wrong while processing data";

void PrintLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Matrix formulas of one data set are evaluated with the other nodes; the end-to-end
// kind reads the connected setup's tables and writes its column itself, so it runs
// once the evaluation is written (see ExecuteInOrder).
bool IsEndToEnd(const legacy::XmlNode& node) {
  return node.NodeType == legacy::kNodeTypeMatrixFormula && node.Element.MatrixFormula.Type != "SingleDataset";
}

// Logs a failing matrix formula and keeps the first failure in matrix_failure when given.
void NoteMatrixFailure(const util::Context& ctx, const legacy::XmlNode& node, const util::Error& err,
                       util::Error* matrix_failure) {
  LogWarnf(ctx, "error processing matrix formula (%s): %v", node.Element.MatrixFormula.Name, err);
  if (matrix_failure != nullptr && !*matrix_failure) *matrix_failure = err;
}

// Runs one node of an evaluation and prints how long it took. The root node (base
// data) is run only with_root; otherwise it counts as an unknown type. A failing
// matrix formula is logged and passed over; reports are left to the engine's runs.
util::Error ExecuteNode(const util::Context& ctx, processing::Evaluation& eval, const legacy::XmlNode& node,
                        bool with_root, util::Error* matrix_failure) {
  const auto start = std::chrono::steady_clock::now();
  if (node.NodeType == legacy::kNodeTypeRoot && with_root) {
    if (util::Error err = eval.BaseData(node)) return err;
  } else if (node.NodeType == legacy::kNodeTypeCategorization) {
    if (util::Error err = eval.Categorization(node)) return err;
  } else if (node.NodeType == legacy::kNodeTypeCalculatedColumn) {
    if (util::Error err = eval.CalculatedColumn(node)) return err;
  } else if (node.NodeType == legacy::kNodeTypeMatrixFormula) {
    if (node.Element.MatrixFormula.Name.empty()) {
      NoteMatrixFailure(ctx, node, util::Error("matrix formula has no name"), matrix_failure);
    } else if (util::Error err = eval.MatrixFormula(node)) {
      NoteMatrixFailure(ctx, node, err, matrix_failure);
    }
  } else if (node.NodeType != legacy::kNodeTypeReport) {
    return util::Errorf("unknown NodeType %s", node.NodeType);
  }
  PrintLine(util::Format("Processing node: %s (%s) took %s\n", processing::nodeName(node), node.NodeType,
                         util::FormatDuration(std::chrono::steady_clock::now() - start)));
  return {};
}

// The nodes in their order in one evaluation: the columns they read are read once and
// each state-table row is written once at the end. With the root, the evaluation builds
// its tables beside the shown ones and puts them in place when it succeeds, with_results
// in the same transaction: a failure leaves the last complete results. Without it, when a
// node fails, what the nodes before it computed is written and its error returned.
util::Error ExecuteInOrder(App& app, legacy::ProjectFile& project, const std::vector<legacy::XmlNode>& ordered,
                           bool with_root, bool show_progress, util::Error* matrix_failure,
                           const std::function<util::Error()>& with_results = {}) {
  const util::Context ctx = app.Ctx().ctx;
  std::vector<legacy::XmlNode> in_memory;
  std::vector<legacy::XmlNode> end_to_end;
  for (const auto& node : ordered) (IsEndToEnd(node) ? end_to_end : in_memory).push_back(node);
  const std::size_t n = ordered.size();
  std::size_t done = 0;
  auto progress = [&] {
    ++done;
    if (show_progress) {
      app.EmitEvent("set_load_text", host::EventData::array({util::Format("Processing nodes (%d/%d)", done, n)}));
    }
  };
  util::Error failed = [&]() -> util::Error {
    processing::Evaluation eval(project);
    eval.Plan(in_memory);
    for (const auto& node : in_memory) {
      progress();
      if (util::Error err = ExecuteNode(ctx, eval, node, with_root, matrix_failure)) return err;
    }
    return eval.Finish(with_results);
  }();
  if (failed) return failed;
  for (const auto& node : end_to_end) {
    progress();
    if (util::Error err = processMatrixFormulaNode(app, node)) NoteMatrixFailure(ctx, node, err, matrix_failure);
  }
  return {};
}

}  // namespace

util::Error executeAllNodesOf(App& app, legacy::ProjectFile& project, const util::Context& ctx) {
  // Every step, the matrix formulas that read through the application included, runs on
  // this project, also when it is not the open one (a new project being built).
  const bool shown = app.Current().Project.get() == &project;
  std::optional<ProjectPin> pin;
  if (!shown) {
    pin.emplace(app, OpenProject{std::shared_ptr<legacy::ProjectFile>(std::shared_ptr<void>(), &project), {}, ctx});
  }
  auto model = project.ExtractModelTx(ctx);
  if (!model) return model.error();
  auto ordered = processing::ReorderNodes(model->Nodes, project);
  if (!ordered) return ordered.error();
  if (ordered->empty()) return {};
  // The row count goes in place with the rows. The caches are emptied just before that
  // commit, which drops again what reads of the old results store meanwhile.
  auto with_results = [&]() -> util::Error {
    if (auto count = WriteTotalRowCount(ctx, project); !count) return count.error();
    if (shown) cache::ClearAllCache();
    return {};
  };
  return ExecuteInOrder(app, project, *ordered, true, true, nullptr, with_results);
}

util::Error executeAllNodes(App& app) {
  std::lock_guard lock(RecalculationMutex());
  auto loaded = app.RequireProject("executeAllNodes");
  if (!loaded) return loaded.error();
  const OpenProject open = std::move(*loaded);
  util::Error err = executeAllNodesOf(app, *open.Project, open.projectCtx);
  // After a failure too: the caches then answer what the tables hold.
  cache::ClearAllCache();
  return err;
}

util::Error executeNodesAndDependentNodesFromModel(App& app, const std::vector<legacy::XmlNode>& nodes,
                                                   const std::vector<legacy::XmlNode>& changed, bool show_progress,
                                                   util::Error* matrix_failure) {
  std::lock_guard lock(RecalculationMutex());
  auto loaded = app.RequireProject("executeNodesAndDependentNodesFromModel");
  if (!loaded) return loaded.error();
  const OpenProject open = std::move(*loaded);
  auto ordered = processing::GetDependentNodes(changed, nodes);
  if (!ordered) return ordered.error();
  if (ordered->empty()) return {};

  // The nodes' tables and columns change in one transaction, pinned to this thread (a
  // savepoint of the edit's when an edit runs it): a read sees all of the results or none.
  util::Error err = [&]() -> util::Error {
    auto tx = open.Project->Db.BeginImmediate(open.projectCtx);
    if (!tx) return tx.error();
    std::optional<dbtools::ThreadPin> pin(open.Project->Db.PinThread(*tx));
    util::Error failed = ExecuteInOrder(app, *open.Project, *ordered, false, show_progress, matrix_failure);
    pin.reset();
    return failed ? failed : tx->Commit();
  }();
  cache::ClearAllCache();
  return err;
}

util::Error RecalculateAllData(App& app) {
  ProjectPin pin(app);
  const util::Context ctx = app.Ctx().ctx;
  auto count = getTotalRowCountInternal(app, true);
  if (!count) {
    LogErrorf(ctx, "error getting total row count in RecalculateAllData: %v", count.error());
    return util::Error(std::string(kProcessingFailed));
  }
  if (*count <= 0) {
    // An empty state table may only mean that the last pre-filter removed every row:
    // the raw rows still have to be evaluated then.
    const OpenProject open = app.Current();
    if (!open.Project) return {};
    auto raw = open.Project->Db.QueryRow(
        open.projectCtx, util::Format("select count(1) from (select 1 from `%s` limit 1)", legacy::kRawDataTable));
    if (!raw || (*raw)[0].AsInt() <= 0) return {};
  }

  app.Tasks().Post([] { cache::ClearCache(); });
  app.EmitEvent("add_load");
  LoadDoneOnExit done(app);
  if (util::Error err = executeAllNodes(app)) {
    LogErrorf(ctx, "error executing all nodes in RecalculateAllData: %v", err);
    // Nodes that read what is not there are named: the page cannot tell them otherwise.
    const std::string missing = processing::MissingColumnsOf(err);
    if (!missing.empty()) return util::Errorf("%s: %s", kProcessingFailed, missing);
    return util::Error(std::string(kProcessingFailed));
  }
  app.EmitEvent("datasource_updated");
  return {};
}

}  // namespace app
