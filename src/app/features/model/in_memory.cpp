// The model evaluated without writing: the changed nodes and their dependants for the
// simulation, one calculated column for every item, and one item with given inputs.

#include "processing/in_memory.hpp"

#include <cmath>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "legacy/model_json.hpp"
#include "processing/graph.hpp"

namespace app {

namespace {

using Results = std::map<std::string, processing::ItemValues>;

std::string SlicerHash(const util::Context& ctx) {
  const auto* hash = ctx.ValueAs<std::string>(kSimSlicerHashCtxKey);
  return hash ? *hash : std::string();
}

}  // namespace

std::string calculateFormulaCtxKey(const util::Context& ctx, const legacy::XmlNode& node, const ValuesSoFar& so_far) {
  return cache::GenerateCacheKey("calculateFormulaCtx", SlicerHash(ctx), node, so_far.keys);
}

util::Result<processing::ItemValues> calculateFormulaCtx(App& app, const util::Context& ctx,
                                                         const legacy::XmlNode& node, const ValuesSoFar& so_far) {
  const std::string key = calculateFormulaCtxKey(ctx, node, so_far);
  if (auto cached = cache::GetFromCache<processing::ItemValues>(key)) return *cached;
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("calculateFormulaCtx"));
  auto values = processing::CalculateFormulaCtx(ctx, *open.Project, so_far.values, node);
  if (!values) return values;
  cache::StoreInCache<processing::ItemValues>(key, *values);
  return values;
}

util::Result<std::shared_ptr<const Results>> calculateNodesAndDependentNodesFromModelForSimulation(
    App& app, const util::Context& ctx, const legacy::XmlModel& model, const std::vector<legacy::XmlNode>& changed) {
  const std::string key =
      cache::GenerateCacheKey("calculateNodesAndDependentNodesFromModelForSimulation", SlicerHash(ctx), model, changed);
  if (auto cached = cache::GetFromSimulationCache<Results>(key)) return cached;
  if (!app.Current().Project) {
    return util::Fail(app.ProjectNotLoaded("calculateNodesAndDependentNodesFromModelForSimulation"));
  }
  auto ordered = processing::GetDependentNodes(changed, model.Nodes);
  if (!ordered) return util::Fail(ordered.error());
  ValuesSoFar so_far;
  for (const auto& node : *ordered) {
    if (util::Error err = ctx.Err()) return util::Fail(err);
    if (node.NodeType == legacy::kNodeTypeMatrixFormula) {
      auto values = calculateMatrixFormulaCtx(app, ctx, node);
      if (!values) return util::Fail(values.error());
      const std::string& name = node.Element.MatrixFormula.Name;
      so_far.keys[name] = calculateMatrixFormulaCtxKey(ctx, node);
      so_far.values[name] = std::move(*values);
    } else if (node.NodeType == legacy::kNodeTypeCalculatedColumn) {
      std::string step_key = calculateFormulaCtxKey(ctx, node, so_far);
      auto values = calculateFormulaCtx(app, ctx, node, so_far);
      if (!values) return util::Fail(values.error());
      const std::string& name = node.Element.CalculatedColumn.Name;
      so_far.keys[name] = std::move(step_key);
      so_far.values[name] = std::move(*values);
    }
  }
  if (util::Error err = ctx.Err()) return util::Fail(err);
  auto out = std::make_shared<const Results>(std::move(so_far.values));
  cache::Simulation().Store<Results>(key, out, cache::kSimulationLifetime, cache::ApproxBytes(*out));
  return out;
}

util::Result<double> CalculateFormulaWithCustomValues(App& app, const std::string& item, const std::string& column,
                                                      const std::map<std::string, double>& values) {
  const util::Context log_ctx = app.Ctx().ctx;
  const std::string key = cache::GenerateCacheKey("CalculateFormulaWithCustomValues", item, column, values);
  if (auto cached = cache::GetFromCache<double>(key)) return *cached;
  auto nodes = GetModelNodes(app);
  if (!nodes) return 0.0;  // logged by the read
  const legacy::XmlNode* found = nullptr;
  for (const auto& node : *nodes) {
    if (node.NodeType == legacy::kNodeTypeCalculatedColumn && node.Element.CalculatedColumn.Name == column) {
      found = &node;
      break;
    }
  }
  if (found == nullptr) {
    LogDebugf(log_ctx, "node not found in CalculateFormulaWithCustomValues");
    return 0.0;
  }
  const OpenProject open = app.Current();
  auto value = processing::CalculateFormulaNodeWithDependenciesSingleItem(item, open.Project.get(), values, *found);
  if (!value) {
    LogErrorf(log_ctx, "error value for formula: %v", value.error());
    return 0.0;
  }
  const double result = std::isfinite(*value) ? *value : 0.0;
  cache::StoreInCache<double>(key, result);
  return result;
}

}  // namespace app
