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

// Gives the slice fingerprint from the context, or an empty string when none is set; every cache
// key in this file includes it.
std::string SlicerHash(const util::Context& ctx) {
  const auto* hash = ctx.ValueAs<std::string>(kSimSlicerHashCtxKey);
  return hash ? *hash : std::string();
}

}  // namespace

util::Result<std::shared_ptr<const processing::SimItems>> simItems(App& app, const util::Context& ctx) {
  // A slice's fingerprint names its rows whichever copy of it is read.
  const std::string hash = SlicerHash(ctx);
  // With a fingerprint the table name is left out of the key, so two scratch copies of the same
  // slice share one entry. Without a fingerprint, the simulation table's name takes its place in
  // the key.
  const std::string key =
      cache::GenerateCacheKey("simItems", hash, hash.empty() ? processing::SimTable(ctx) : std::string());
  // A cache hit returns the stored rows without consulting the project.
  if (auto cached = cache::GetFromCache<processing::SimItems>(key)) return cached;
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("simItems"));
  auto rows = processing::SimItems::Read(ctx, *open.Project);
  // A failed read is returned as is, and nothing is cached.
  if (!rows) return rows;
  cache::Data().Store<processing::SimItems>(key, *rows, (*rows)->Bytes());
  return rows;
}

// The key covers the node and the cache keys of the values computed before it. A changed upstream
// input therefore gives a new key even when the node itself is unchanged.
std::string calculateFormulaCtxKey(const util::Context& ctx, const legacy::XmlNode& node, const ValuesSoFar& so_far) {
  return cache::GenerateCacheKey("calculateFormulaCtx", SlicerHash(ctx), node, so_far.keys);
}

util::Result<std::shared_ptr<const processing::RowValues>> calculateFormulaCtx(
    App& app, const util::Context& ctx, const std::shared_ptr<const processing::SimItems>& rows,
    const legacy::XmlNode& node, const ValuesSoFar& so_far) {
  const std::string key = calculateFormulaCtxKey(ctx, node, so_far);
  // Values kept for other rows (the rows were read again meanwhile) are not used.
  if (auto cached = cache::GetFromCache<processing::RowValues>(key); cached && cached->rows == rows) return cached;
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("calculateFormulaCtx"));
  // Upstream values in so_far.values feed the formula. The result is shared, so the cache and the
  // caller hold the same object.
  auto values = processing::CalculateFormulaRows(ctx, *open.Project, rows, so_far.values, node);
  if (!values) return util::Fail(values.error());
  auto shared = std::make_shared<const processing::RowValues>(std::move(*values));
  cache::Data().Store<processing::RowValues>(key, shared, shared->Bytes());
  return shared;
}

// Evaluates the changed nodes and everything that depends on them over the simulation rows, then
// caches the whole result in the simulation cache.
util::Result<std::shared_ptr<const processing::RowResults>> calculateNodesAndDependentNodesFromModelForSimulation(
    App& app, const util::Context& ctx, const legacy::XmlModel& model, const std::vector<legacy::XmlNode>& changed) {
  using Results = processing::RowResults;
  const std::string key =
      cache::GenerateCacheKey("calculateNodesAndDependentNodesFromModelForSimulation", SlicerHash(ctx), model, changed);
  if (auto cached = cache::GetFromSimulationCache<Results>(key)) return cached;
  if (!app.Current().Project) {
    return util::Fail(app.ProjectNotLoaded("calculateNodesAndDependentNodesFromModelForSimulation"));
  }
  // The nodes are evaluated in the returned order, and values from earlier nodes reach later ones
  // through so_far.
  auto ordered = processing::GetDependentNodes(changed, model.Nodes);
  if (!ordered) return util::Fail(ordered.error());
  auto rows = simItems(app, ctx);
  if (!rows) return util::Fail(rows.error());
  ValuesSoFar so_far;
  // Nodes of any type other than matrix formula and calculated column add nothing to the result.
  for (const auto& node : *ordered) {
    // Checked before each node, so a cancelled context stops the work between nodes.
    if (util::Error err = ctx.Err()) return util::Fail(err);
    // Matrix formulas are computed per item key and then spread onto the rows. Their key is
    // recorded so that the cache keys of later columns change with it.
    if (node.NodeType == legacy::kNodeTypeMatrixFormula) {
      auto values = calculateMatrixFormulaCtx(app, ctx, node);
      if (!values) return util::Fail(values.error());
      const std::string& name = node.Element.MatrixFormula.Name;
      so_far.keys[name] = calculateMatrixFormulaCtxKey(ctx, node);
      so_far.values[name] =
          std::make_shared<const processing::RowValues>(processing::RowValuesFromKeys(*rows, *values));
    } else if (node.NodeType == legacy::kNodeTypeCalculatedColumn) {
      // Taken before the call, from the same so_far the call sees, so the recorded key matches the
      // one the value was cached under.
      std::string step_key = calculateFormulaCtxKey(ctx, node, so_far);
      auto values = calculateFormulaCtx(app, ctx, *rows, node, so_far);
      if (!values) return util::Fail(values.error());
      const std::string& name = node.Element.CalculatedColumn.Name;
      so_far.keys[name] = std::move(step_key);
      so_far.values[name] = std::move(*values);
    }
  }
  // An error raised during the last node is still reported instead of being cached.
  if (util::Error err = ctx.Err()) return util::Fail(err);
  auto out = std::make_shared<Results>();
  out->rows = std::move(*rows);
  out->columns = std::move(so_far.values);
  // Measured while the result is still mutable, before it is frozen as const for sharing.
  const std::size_t bytes = out->Bytes();
  std::shared_ptr<const Results> shared = std::move(out);
  cache::Simulation().Store<Results>(key, shared, cache::kSimulationLifetime, bytes);
  return shared;
}

// Evaluates one calculated column for one item with the given input values. Every failure yields 0
// instead of an error, and only a successful result is cached.
util::Result<double> CalculateFormulaWithCustomValues(App& app, const std::string& item, const std::string& column,
                                                      const std::map<std::string, double>& values) {
  const util::Context log_ctx = app.Ctx().ctx;
  const std::string key = cache::GenerateCacheKey("CalculateFormulaWithCustomValues", item, column, values);
  if (auto cached = cache::GetFromCache<double>(key)) return *cached;
  auto nodes = GetModelNodes(app);
  // A failed model read gives 0, and nothing is cached.
  if (!nodes) return 0.0;  // logged by the read
  const legacy::XmlNode* found = nullptr;
  // The first calculated column with that name wins.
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
  // NaN or an infinity becomes 0 before caching; for example, inf is both stored and returned as
  // 0.
  const double result = std::isfinite(*value) ? *value : 0.0;
  cache::StoreInCache<double>(key, result);
  return result;
}

}  // namespace app
