// The model document of the open project: reading and storing it whole, the node
// order, moving a node, lookups by name and the root node.

#include "app/features/model/model.hpp"

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/views/views.hpp"
#include "legacy/sanitize.hpp"
#include "processing/node_run.hpp"
#include "util/format.hpp"

namespace app {

// Reads the open project's model, looks nodes up in it and writes it back, and builds the names of
// node tables. Every write goes through UpdateModel, which stores the model, regenerates the data
// source table from it and emits "datasource_updated". UpdateModelNodes and MoveNode reach it with
// a model built from nodes alone. Each lookup reads the model afresh and scans its nodes in order.
// AppendNode keeps a node's Index equal to its position.
std::string CategorizationTableName(std::string_view name) { return "categorization_" + legacy::SanitizeColumn(name); }

std::string CalculatedColumnTableName(std::string_view name) { return "calculated_" + legacy::SanitizeColumn(name); }

std::string MatrixFormulaTableName(std::string_view name) { return "matrixformula_" + legacy::SanitizeColumn(name); }

// The returned reference stays valid only until the vector next reallocates.
legacy::XmlNode& AppendNode(std::vector<legacy::XmlNode>& nodes, std::string_view type, std::string table) {
  legacy::XmlNode& node = nodes.emplace_back();
  node.NodeType = std::string(type);
  node.TableName = std::move(table);
  // With three nodes already present, the new node gets Index 3.
  node.Index = static_cast<std::int64_t>(nodes.size() - 1);
  return node;
}

namespace {

const std::string& CategorizationsCacheKey() {
  // Built once on first call; the same key is cleared by MoveNode.
  static const std::string key = cache::GenerateCacheKey("GetCategorizations");
  return key;
}

}  // namespace

util::Result<legacy::XmlModel> GetModel(App& app) {
  const OpenProject open = app.Current();
  // No open project fails with ErrProjectNotLoaded.
  if (!open.Project) return util::Fail(ErrProjectNotLoaded());
  return open.Project->ExtractModelTx(open.projectCtx);
}

util::Result<std::vector<legacy::XmlNode>> GetModelNodes(App& app) {
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in GetModelNodes: %v", model.error());
    return util::Fail(model.error());
  }
  return std::move(model->Nodes);
}

util::Error UpdateModel(App& app, const legacy::XmlModel& model, bool clear_cache) {
  // The cache is cleared before the project check, so even a call without a project clears it.
  if (clear_cache) cache::ClearAllCache();
  const OpenProject open = app.Current();
  if (!open.Project) return ErrProjectNotLoaded();
  const util::Context ctx = app.Ctx().ctx;
  // The model is stored before the data source table is built from it. If storing fails, nothing
  // else runs. If the table build fails, the stored model stays and no event is emitted.
  if (util::Error err = open.Project->InsertModelTx(open.projectCtx, model)) {
    LogErrorf(ctx, "error updating model in UpdateModel: %v", err);
    return err;
  }
  if (util::Error err = open.Project->GenerateDataSourceTableNewFromModelTx(open.projectCtx, model)) {
    LogErrorf(ctx, "error updating data source table in UpdateModel: %v", err);
    return err;
  }
  app.EmitEvent("datasource_updated");
  return {};
}

util::Error UpdateModelNodes(App& app, std::vector<legacy::XmlNode> nodes, bool clear_cache) {
  // The current model is read only so that a read failure stops the write. The new model carries
  // only the given nodes.
  auto current = GetModel(app);
  if (!current) {
    LogErrorf(app.Ctx().ctx, "error getting model in UpdateModelNodes: %v", current.error());
    return current.error();
  }
  legacy::XmlModel model;
  model.Nodes = std::move(nodes);
  return UpdateModel(app, model, clear_cache);
}

util::Error UpdateDataSourceTable(App& app) {
  // Unlike UpdateModel, this neither stores the model nor emits an event.
  auto loaded = app.RequireProject("UpdateDataSourceTable");
  if (!loaded) return loaded.error();
  const OpenProject open = std::move(*loaded);
  auto model = open.Project->ExtractModelTx(open.projectCtx);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in UpdateDataSourceTable: %v", model.error());
    return model.error();
  }
  return open.Project->GenerateDataSourceTableNewFromModelTx(open.projectCtx, *model);
}

util::Result<legacy::XmlNode> getRootNode(App& app) {
  auto model = GetModel(app);
  if (!model) return util::Fail(model.error());
  for (auto& node : model->Nodes) {
    // The first root node in node order wins.
    if (node.NodeType == legacy::kNodeTypeRoot) return std::move(node);
  }
  return util::Fail(util::Error("failed to find root node"));
}

util::Result<std::int64_t> GetNodeIndex(App& app, const std::string& name) {
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in GetNodeIndex: %v", model.error());
    return util::Fail(model.error());
  }
  for (const auto& node : model->Nodes) {
    // Only calculated columns and categorizations match, with names compared ignoring case; the
    // first match in node order wins.
    const bool match =
        (node.NodeType == legacy::kNodeTypeCalculatedColumn &&
         legacy::EqualFold(node.Element.CalculatedColumn.Name, name)) ||
        (node.NodeType == legacy::kNodeTypeCategorization && legacy::EqualFold(node.Element.Categorization.Name, name));
    if (match) return node.Index;
  }
  return util::Fail(util::Errorf("node not found (%s)", name));
}

util::Error RequireNode(App& app, std::string_view type, const std::string& name) {
  auto model = GetModel(app);
  if (!model) return model.error();
  return RequireNodeIn(model->Nodes, type, name);
}

util::Error RequireNodeIn(const std::vector<legacy::XmlNode>& nodes, std::string_view type, const std::string& name) {
  for (const auto& node : nodes) {
    // Here the type must be equal and the name must match exactly, letter case included.
    if (node.NodeType == type && processing::nodeName(node) == name) return {};
  }
  return util::Errorf("node not found (%s)", name);
}

util::Result<std::map<std::string, std::int64_t>> GetNodeNameToIndexMap(App& app) {
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in GetNodeNameToIndexMap: %v", model.error());
    return util::Fail(model.error());
  }
  std::map<std::string, std::int64_t> out;
  // Keys are case-sensitive, and a later node with the same name overwrites an earlier index.
  for (const auto& node : model->Nodes) {
    if (node.NodeType == legacy::kNodeTypeCalculatedColumn) {
      out[node.Element.CalculatedColumn.Name] = node.Index;
    } else if (node.NodeType == legacy::kNodeTypeCategorization) {
      out[node.Element.Categorization.Name] = node.Index;
    }
  }
  return out;
}

util::Error MoveNode(App& app, std::int64_t from, std::int64_t to) {
  auto nodes = GetModelNodes(app);
  if (!nodes) return nodes.error();
  const auto n = static_cast<std::int64_t>(nodes->size());
  // Out-of-range positions leave the order as it is, but indexes are still renumbered and the
  // model stored. Moving 0 to 2 in [a,b,c,d] gives [b,c,a,d].
  if (from >= 0 && from < n && to >= 0 && to < n) {
    legacy::XmlNode moved = std::move((*nodes)[static_cast<std::size_t>(from)]);
    nodes->erase(nodes->begin() + from);
    nodes->insert(nodes->begin() + to, std::move(moved));
  }
  for (std::size_t i = 0; i < nodes->size(); ++i) (*nodes)[i].Index = static_cast<std::int64_t>(i);
  // Only the categorizations entry is cleared, since the update below runs with clear_cache false
  // and keeps the rest of the cache.
  cache::ClearCacheKey(CategorizationsCacheKey());
  return UpdateModelNodes(app, std::move(*nodes), false);
}

void ShowMadeColumn(App& app, const std::string& name, std::string_view op) {
  // A failure is logged as a warning naming op and is not returned.
  if (util::Error err = ShowNewColumn(app, name)) {
    LogWarnf(app.Ctx().ctx, "error showing column (%s) in the grid in %s: %v", name, op, err);
  }
}

}  // namespace app
