// Evaluation of the whole model into the project's tables, and the page's request
// for it.

#include "app/features/model/model.hpp"
#include "app/features/model/edit.hpp"
#include <chrono>
#include <cstdio>
#include <string>

#include "app/core/app.hpp"
#include "app/core/settings_access.hpp"
#include "app/cache/cache.hpp"
#include "app/logger/logger.hpp"
#include "legacy/tables.hpp"
#include "processing/base_data.hpp"
#include "processing/calculated_column.hpp"
#include "processing/categorization.hpp"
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

// Runs one node and prints how long it took. The root node (base data) is run only
// with_root; otherwise it counts as an unknown type. A failing matrix formula is
// logged and passed over; the first such failure goes to matrix_failure when given.
util::Error ExecuteNode(App& app, const util::Context& ctx, legacy::ProjectFile& project, const legacy::XmlNode& node,
                        bool with_root, util::Error* matrix_failure = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  if (node.NodeType == legacy::kNodeTypeRoot && with_root) {
    if (util::Error err = processing::CreateBaseData(project, node)) return err;
  } else if (node.NodeType == legacy::kNodeTypeCategorization) {
    if (util::Error err = processing::ExecuteCategorization(project, node)) return err;
  } else if (node.NodeType == legacy::kNodeTypeCalculatedColumn) {
    if (util::Error err = processing::ExecuteFormula(project, node)) return err;
  } else if (node.NodeType == legacy::kNodeTypeMatrixFormula) {
    if (util::Error err = processMatrixFormulaNode(app, node)) {
      logger::LogWarnf(ctx, "error processing matrix formula (%s): %v", node.Element.MatrixFormula.Name, err);
      if (matrix_failure != nullptr && !*matrix_failure) *matrix_failure = err;
    }
  } else if (node.NodeType != legacy::kNodeTypeReport) {
    return util::Errorf("unknown NodeType %s", node.NodeType);
  }
  PrintLine(util::Format("Processing node: %s (%s) took %s\n", processing::nodeName(node), node.NodeType,
                         util::FormatDuration(std::chrono::steady_clock::now() - start)));
  return {};
}

// Ends the busy overlay when the request returns.
struct LoadDone {
  App& app;
  ~LoadDone() { app.EmitEvent("load_done"); }
};

}  // namespace

util::Error executeAllNodes(App& app) {
  std::lock_guard lock(RecalculationMutex());
  const util::Context ctx = app.Ctx().ctx;
  auto loaded = app.RequireProject("executeAllNodes");
  if (!loaded) return loaded.error();
  const OpenProject open = std::move(*loaded);
  auto model = open.Project->ExtractModelTx(open.projectCtx);
  if (!model) return model.error();
  auto ordered = processing::ReorderNodes(model->Nodes, *open.Project);
  if (!ordered) return ordered.error();
  if (ordered->empty()) return {};

  const std::size_t n = ordered->size();
  for (std::size_t i = 0; i < n; ++i) {
    const legacy::XmlNode& node = (*ordered)[i];
    app.EmitEvent("set_load_text", host::EventData::array({util::Format("Processing nodes (%d/%d)", i + 1, n)}));
    if (util::Error err = ExecuteNode(app, ctx, *open.Project, node, true)) return err;
  }
  cache::ClearAllCache();
  return {};
}

util::Error executeNodesAndDependentNodesFromModel(App& app, const std::vector<legacy::XmlNode>& nodes,
                                                        const std::vector<legacy::XmlNode>& changed,
                                                        bool show_progress, util::Error* matrix_failure) {
  std::lock_guard lock(RecalculationMutex());
  const util::Context ctx = app.Ctx().ctx;
  auto loaded = app.RequireProject("executeNodesAndDependentNodesFromModel");
  if (!loaded) return loaded.error();
  const OpenProject open = std::move(*loaded);
  auto ordered = processing::GetDependentNodes(changed, nodes);
  if (!ordered) return ordered.error();
  if (ordered->empty()) return {};

  const std::size_t n = ordered->size();
  for (std::size_t i = 0; i < n; ++i) {
    const legacy::XmlNode& node = (*ordered)[i];
    const std::string progress = util::Format("Processing nodes (%d/%d)", i + 1, n);
    if (show_progress) app.EmitEvent("set_load_text", host::EventData::array({progress}));
    if (util::Error err = ExecuteNode(app, ctx, *open.Project, node, false, matrix_failure)) return err;
  }
  cache::ClearAllCache();
  return {};
}

util::Error RecalculateAllData(App& app) {
  const util::Context ctx = app.Ctx().ctx;
  auto count = getTotalRowCountInternal(app, true);
  if (!count) {
    logger::LogErrorf(ctx, "error getting total row count in RecalculateAllData: %v", count.error());
    return util::Error(std::string(kProcessingFailed));
  }
  if (*count <= 0) {
    // An empty state table may only mean that the last pre-filter removed every row:
    // the raw rows still have to be evaluated then.
    const OpenProject open = app.Current();
    if (!open.Project) return {};
    auto raw = open.Project->Db.QueryRow(open.projectCtx,
                                         util::Format("select count(1) from (select 1 from `%s` limit 1)",
                                                      legacy::kRawDataTable));
    if (!raw || (*raw)[0].AsInt() <= 0) return {};
  }

  app.Tasks().Post([] { cache::ClearCache(); });
  app.EmitEvent("add_load");
  LoadDone done{app};
  if (util::Error err = executeAllNodes(app)) {
    logger::LogErrorf(ctx, "error executing all nodes in RecalculateAllData: %v", err);
    return util::Error(std::string(kProcessingFailed));
  }
  // The evaluation changed the state table's rows: keep the stored count in step.
  if (auto after = getTotalRowCountInternal(app, true); !after) {
    logger::LogErrorf(ctx, "error getting total row count in RecalculateAllData: %v", after.error());
  }
  app.EmitEvent("datasource_updated");
  return {};
}

}  // namespace app
