// Simulated KPI totals: a KPI column evaluated in memory as if each adjustment column
// stood in for the column it adjusts, over the items under the page's criteria.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/cache/cache.hpp"
#include "app/features/model/model.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/features/simulation/single_flight.hpp"
#include "app/features/views/data_query.hpp"
#include "app/utils/timetrack.hpp"
#include "legacy/model_json.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "processing/graph.hpp"
#include "processing/order.hpp"
#include "util/format.hpp"

namespace app {

// JSON has no NaN or infinity, so non-finite figures are written as 0; ordered_json keeps the
// fields in the order listed.
void to_json(nlohmann::ordered_json& j, const SimulationKPIResult& v) {
  auto finite = [](double d) { return std::isfinite(d) ? d : 0.0; };
  j = nlohmann::ordered_json{{"count", finite(v.Count)}, {"min", finite(v.Min)}, {"max", finite(v.Max)},
                             {"avg", finite(v.Avg)},     {"sum", finite(v.Sum)}, {"timestamp", v.Timestamp}};
}

namespace {

// The original names of the adjustments, in their order: part of every key.
std::vector<std::pair<std::string, std::string>> AdjustmentPairs(
    const std::vector<settings::AdjustmentColumn>& adjustments) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& a : adjustments) out.emplace_back(a.Name, a.OrigName);
  return out;
}

// Returns the first calculated column with exactly this name, or null. The pointer is valid only
// while nodes is not changed.
const legacy::XmlNode* FindCalculatedColumn(const std::vector<legacy::XmlNode>& nodes, const std::string& name) {
  for (const auto& node : nodes) {
    if (node.NodeType == legacy::kNodeTypeCalculatedColumn && node.Element.CalculatedColumn.Name == name) return &node;
  }
  return nullptr;
}

// One process-wide flight group shared by every computeSimulatedKPI call; the static local is
// created once on first use.
SingleFlight<util::Result<SimulatedKpi>>& KpiFlights() {
  static SingleFlight<util::Result<SimulatedKpi>> flights;
  return flights;
}

// The flight group shared by every total, keyed by the full total key.
SingleFlight<util::Result<SimulationKPIResult>>& TotalFlights() {
  static SingleFlight<util::Result<SimulationKPIResult>> flights;
  return flights;
}

// Rewrites the model nodes for the adjustments and evaluates the KPI with its changed dependents.
// It then sums the KPI over rows.ids, taking min and max from the first id onward; a missing or
// non-finite value counts as 0. With no ids, Sum stays 0 and Min and Max keep their defaults. Avg
// is not set here.
util::Result<SimulatedKpi> EvaluateKpi(App& app, const SimRows& rows,
                                       const std::vector<settings::AdjustmentColumn>& adjustments,
                                       const legacy::XmlNode& kpi_node) {
  auto model = GetModel(app);
  if (!model) return util::Fail(model.error());
  // Cancellation is checked before the rewrite and again after the evaluation, so a cancelled call
  // returns its error instead of a result.
  if (util::Error err = rows.ctx.Err()) return util::Fail(err);
  RewriteForAdjustments(model->Nodes, adjustments);
  const std::string& kpi_name = kpi_node.Element.CalculatedColumn.Name;
  // The rewritten KPI is preferred; if the rewrite left no column by that name, the KPI as loaded
  // is used.
  const legacy::XmlNode* rewritten = FindCalculatedColumn(model->Nodes, kpi_name);
  const std::vector<legacy::XmlNode> changed =
      SimulationChangedNodes(model->Nodes, adjustments, {rewritten ? *rewritten : kpi_node});
  auto results = calculateNodesAndDependentNodesFromModelForSimulation(app, rows.ctx, *model, changed);
  if (!results) return util::Fail(results.error());
  if (util::Error err = rows.ctx.Err()) return util::Fail(err);
  const processing::RowValues* values = (*results)->Find(kpi_name);
  if (values == nullptr) return util::Fail(util::Errorf("no kpi data"));
  SimulatedKpi out;
  for (std::size_t i = 0; i < rows.ids.size(); ++i) {
    const auto v = values->ForKey(rows.ids[i]);
    const double value = !v || !std::isfinite(*v) ? 0.0 : *v;
    out.Sum += value;
    if (i == 0 || value < out.Min) out.Min = value;
    if (i == 0 || value > out.Max) out.Max = value;
  }
  return out;
}

// The source, context, condition and key of the rows a total reads.
util::Result<SimRows> ChooseRows(App& app, const util::Context& sim_ctx, const std::string& source,
                                 const std::vector<legacy::XmlCriterion>& criteria, const std::string& categorization,
                                 const std::string& category, SimScratchTable& scratch) {
  // The state table reuses the active sliced table only when that slice was cut with these exact
  // criteria; otherwise it binds the criteria as a where clause. Any other source is copied whole
  // into the scratch table. The category is added as a bound parameter, and the key combines the
  // slice fingerprint, the table kind and the normalised criteria.
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("getSimulationTotalInternal"));
  SimRows rows;
  std::string fingerprint;
  if (source == legacy::kStateTable) {
    if (!criteria.empty()) {
      auto [active, hash] = app.SimActiveTable();
      // A slice serves only the criteria it was cut with.
      if (!active.empty() && hash == cache::GenerateCacheKey(criteria)) {
        rows.table = active;
        fingerprint = hash;
      }
    }
    // Reached with no criteria, with no active slice, or with a slice cut for other criteria.
    if (rows.table.empty()) {
      rows.table = std::string(legacy::kStateTable);
      auto condition = BoundCriteriaWhereClause(criteria, legacy::kStateTable);
      if (!condition) return util::Fail(condition.error());
      rows.condition = std::move(*condition);
    }
  } else {
    // A limited selection is copied for the evaluation: it reads only those rows and
    // keys them apart from the whole table.
    if (util::Error err = scratch.Create(open, kSimSlicedPrefix, source, "(1=1)")) return util::Fail(err);
    rows.table = scratch.Name();
    fingerprint = cache::GenerateCacheKey(std::string_view("limit slicer"), source);
  }
  if (!category.empty()) {
    rows.condition.sql = util::Format("%s and \"%s\" = ?", rows.condition.sql, legacy::SanitizeColumn(categorization));
    rows.condition.args.emplace_back(category);
  }
  // Any table other than the state table is attached to the context with its fingerprint, so
  // evaluations read that table.
  rows.ctx = rows.table == legacy::kStateTable ? sim_ctx : withSimSlicedTable(sim_ctx, rows.table, fingerprint);
  rows.key = cache::GenerateCacheKey(fingerprint, rows.table == legacy::kStateTable,
                                     NormalisedCriteria(criteria, categorization, category), categorization, category);
  // Quoting happens only after the key and context are built, so both use the bare table name.
  if (rows.table != legacy::kStateTable) rows.table = "`" + rows.table + "`";
  return rows;
}

// Resolves the KPI column, builds a key from the KPI, source, criteria, category and adjustment
// pairs, and computes the total at most once per key across concurrent callers. Each returned
// result, cached or not, carries this call's timestamp in seconds. An unknown KPI column returns
// an empty result with no timestamp.
util::Result<SimulationKPIResult> getSimulationTotalInternal(App& app, settings::SimulationKPISettings kpi,
                                                             const std::string& categorization,
                                                             const std::string& category,
                                                             const std::vector<legacy::XmlCriterion>& criteria,
                                                             const std::string& source) {
  const auto start = std::chrono::steady_clock::now();
  struct Track {
    App& app;
    std::chrono::steady_clock::time_point start;
    // The destructor logs the elapsed time on every return path, including failures.
    ~Track() { utils::TimeTrack(app.Ctx().ctx, start, "GetSimulationTotal"); }
  } track{app, start};
  const std::int64_t timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

  auto sim_ctx = simContext(app);
  if (!sim_ctx) return util::Fail(sim_ctx.error());
  auto nodes = GetModelNodes(app);
  if (!nodes) return util::Fail(nodes.error());
  const legacy::XmlNode* found = FindCalculatedColumn(*nodes, kpi.ColumnName);
  if (found == nullptr) return SimulationKPIResult{};
  const legacy::XmlNode kpi_node = *found;

  auto key = generateSimulationTotalCacheKey(app, kpi, kpi_node, source, criteria, categorization, category);
  if (!key) return util::Fail(key.error());
  const std::string full_key = cache::GenerateCacheKey(*key, AdjustmentPairs(kpi.AdjustmentColumns));
  auto stamped = [&](SimulationKPIResult r) {
    r.Timestamp = timestamp;
    return r;
  };
  if (auto cached = cache::GetFromSimulationCache<SimulationKPIResult>(full_key)) return stamped(*cached);

  auto result = TotalFlights().Do(full_key, *sim_ctx, [&]() -> util::Result<SimulationKPIResult> {
    // Checked again inside the flight, because another caller may have stored the result while
    // this one waited.
    if (auto cached = cache::GetFromSimulationCache<SimulationKPIResult>(full_key)) return *cached;
    auto id_column = getIdColumn(app);
    if (!id_column) return util::Fail(id_column.error());
    SimScratchTable scratch;
    auto rows = ChooseRows(app, *sim_ctx, source, criteria, categorization, category, scratch);
    if (!rows) return util::Fail(rows.error());
    const OpenProject open = app.Current();
    // The project is checked again here, since it could have been unloaded before the flight ran.
    if (!open.Project) return util::Fail(app.ProjectNotLoaded("getSimulationTotalInternal"));
    auto ids = ReadSimIds(open, *rows, *id_column);
    if (!ids) return util::Fail(ids.error());
    rows->ids = std::move(*ids);

    SimulationKPIResult out;
    // A per-row KPI is summed over the ids. A per-category KPI instead sums each adjusted
    // dependency, then combines those sums into one total, which is copied into every figure.
    if (!kpi_node.Element.CalculatedColumn.PerCategory) {
      auto simulated = computeSimulatedKPI(app, *rows, kpi.AdjustmentColumns, kpi_node, categorization, category);
      if (!simulated) return util::Fail(simulated.error());
      out.Sum = simulated->Sum;
      out.Min = simulated->Min;
      out.Max = simulated->Max;
    } else {
      auto sums = getSimulationSums(app, *rows, categorization, kpi_node, kpi, category);
      if (!sums) return util::Fail(sums.error());
      if (util::Error err = rows->ctx.Err()) return util::Fail(err);
      auto total = getPerCategoryTotal(app, rows->table, kpi_node.Element.CalculatedColumn, rows->condition, *sums,
                                       kpi.AdjustmentColumns);
      if (!total) return util::Fail(total.error());
      const double t = std::isfinite(*total) ? *total : 0.0;
      out.Sum = out.Min = out.Max = out.Avg = t;
    }
    out.Count = static_cast<double>(rows->ids.size());
    // Average over distinct ids; with a per-category total of 12 and 4 ids, Avg becomes 3. With no
    // ids, Avg keeps its earlier value.
    if (out.Count > 0) out.Avg = out.Sum / out.Count;
    // A cancelled run returns its error and is never stored in the cache.
    if (util::Error err = rows->ctx.Err()) return util::Fail(err);
    cache::StoreInSimulationCache<SimulationKPIResult>(full_key, out, cache::kSimulationLifetime);
    return out;
  });
  // A failure is returned without a timestamp.
  if (!result) return result;
  return stamped(*result);
}

}  // namespace

// Reads the distinct id values as text from the chosen table under its condition, binding the
// condition's arguments. Errors raised while stepping through the rows are checked after the loop.
util::Result<std::vector<std::string>> ReadSimIds(const OpenProject& open, const SimRows& rows,
                                                  const std::string& id_column) {
  const std::string sql = util::Format("select distinct \"%s\"\n\t\tfrom %s\n\t\twhere %s\n\t\t",
                                       legacy::SanitizeColumn(id_column), rows.table, rows.condition.sql);
  auto result = open.Project->Db.Query(rows.ctx, sql, rows.condition.args);
  if (!result) return util::Fail(result.error());
  std::vector<std::string> ids;
  while (result->Next()) ids.push_back(result->Get(0).AsText());
  if (util::Error err = result->Err()) return util::Fail(err);
  return ids;
}

// The key covers the rows, the KPI, the adjustment formulas and matrices, the adjustment pairs and
// the KPI's dependency hash, so a change to any of these recomputes. The evaluation runs once per
// key across concurrent callers, and failures are not cached.
util::Result<SimulatedKpi> computeSimulatedKPI(App& app, const SimRows& rows,
                                               std::vector<settings::AdjustmentColumn> adjustments,
                                               const legacy::XmlNode& kpi_node, const std::string& categorization,
                                               const std::string& category) {
  auto calc_cols = getAdjustmentCalcColsForCache(app, adjustments, categorization, category);
  if (!calc_cols) return util::Fail(calc_cols.error());
  auto matrices = getAdjustmentMatrixFormulasForCache(app, adjustments);
  if (!matrices) return util::Fail(matrices.error());
  auto deps = getSimulationKpiDepsCacheHash(app, kpi_node);
  if (!deps) return util::Fail(deps.error());
  const std::string key =
      cache::GenerateCacheKey(std::string_view("computeSimulatedKPI"), rows.key, kpi_node, *calc_cols, *matrices,
                              AdjustmentPairs(adjustments), *deps, categorization, category);
  if (auto cached = cache::GetFromSimulationCache<SimulatedKpi>(key)) return *cached;
  return KpiFlights().Do(key, rows.ctx, [&]() -> util::Result<SimulatedKpi> {
    if (auto cached = cache::GetFromSimulationCache<SimulatedKpi>(key)) return *cached;
    auto out = EvaluateKpi(app, rows, adjustments, kpi_node);
    if (!out) return out;
    cache::StoreInSimulationCache<SimulatedKpi>(key, *out, cache::kSimulationLifetime);
    return out;
  });
}

// True as soon as a dependency is a matrix formula named after an adjusted column, a calculated
// column in another table with such a name, or a formula that reads such a column. Names match
// case-insensitively, and an adjustment with an empty original name never matches.
util::Result<bool> nodeDependsOnAdjustment(const std::vector<legacy::XmlNode>& nodes,
                                           const std::vector<settings::AdjustmentColumn>& adjustments,
                                           const legacy::XmlNode& node) {
  auto adjusted = [&](const std::string& name) {
    return std::any_of(adjustments.begin(), adjustments.end(), [&](const settings::AdjustmentColumn& a) {
      return !a.OrigName.empty() && legacy::EqualFold(a.OrigName, name);
    });
  };
  auto deps = processing::GetNodeDependencies(nodes, node);
  if (!deps) return util::Fail(deps.error());
  for (const auto& dep : *deps) {
    if (dep.NodeType == legacy::kNodeTypeMatrixFormula) {
      if (adjusted(dep.Element.MatrixFormula.Name)) return true;
    } else if (dep.NodeType == legacy::kNodeTypeCalculatedColumn) {
      if (dep.TableName != node.TableName && adjusted(dep.Element.CalculatedColumn.Name)) return true;
      for (const auto& column : processing::GetRequiredColumnsFormula(dep.Element.CalculatedColumn)) {
        if (adjusted(column)) return true;
      }
    }
  }
  return false;
}

// Simulates each calculated column the KPI depends on, except the KPI itself and columns untouched
// by any adjustment, and maps its name to its simulated sum. Cancellation is checked before each
// dependency.
util::Result<std::map<std::string, double>> getSimulationSums(App& app, const SimRows& rows,
                                                              const std::string& categorization,
                                                              const legacy::XmlNode& kpi_node,
                                                              settings::SimulationKPISettings kpi,
                                                              const std::string& category) {
  using Sums = std::map<std::string, double>;
  auto calc_cols = getAdjustmentCalcColsForCache(app, kpi.AdjustmentColumns, categorization, category);
  if (!calc_cols) return util::Fail(calc_cols.error());
  auto matrices = getAdjustmentMatrixFormulasForCache(app, kpi.AdjustmentColumns);
  if (!matrices) return util::Fail(matrices.error());
  auto deps_key = getSimulationKpiDepsCacheHash(app, kpi_node);
  if (!deps_key) return util::Fail(deps_key.error());
  const std::string key =
      cache::GenerateCacheKey(std::string_view("getSimulationSums"), rows.key, kpi_node, *calc_cols, *matrices,
                              AdjustmentPairs(kpi.AdjustmentColumns), *deps_key, categorization, category);
  if (auto cached = cache::GetFromSimulationCache<Sums>(key)) return *cached;

  auto nodes = GetModelNodes(app);
  if (!nodes) return util::Fail(nodes.error());
  auto deps = processing::GetNodeDependencies(*nodes, kpi_node);
  if (!deps) return util::Fail(deps.error());
  Sums sums;
  for (const auto& dep : *deps) {
    if (util::Error err = rows.ctx.Err()) return util::Fail(err);
    if (dep.NodeType != legacy::kNodeTypeCalculatedColumn) continue;
    if (legacy::EqualFold(dep.Element.CalculatedColumn.Name, kpi.ColumnName)) continue;
    auto depends = nodeDependsOnAdjustment(*nodes, kpi.AdjustmentColumns, dep);
    if (!depends) return util::Fail(depends.error());
    if (!*depends) continue;
    auto simulated = computeSimulatedKPI(app, rows, kpi.AdjustmentColumns, dep, categorization, category);
    if (!simulated) return util::Fail(simulated.error());
    sums[dep.Element.CalculatedColumn.Name] = simulated->Sum;
  }
  cache::StoreInSimulationCache<Sums>(key, sums, cache::kSimulationLifetime);
  return sums;
}

// Totals over the state table under the given criteria.
util::Result<SimulationKPIResult> GetSimulationTotal(App& app, settings::SimulationKPISettings kpi,
                                                     const std::string& categorization, const std::string& category,
                                                     const std::vector<legacy::XmlCriterion>& criteria) {
  return getSimulationTotalInternal(app, std::move(kpi), categorization, category, criteria,
                                    std::string(legacy::kStateTable));
}

// The criteria only shape the limit slicer table; the total then reads every row of that table, so
// no criteria are passed on.
util::Result<SimulationKPIResult> GetSimulationTotalWithLimitSlicer(App& app, settings::SimulationKPISettings kpi,
                                                                    const std::string& categorization,
                                                                    const std::string& category,
                                                                    const std::vector<legacy::XmlCriterion>& criteria,
                                                                    const LimitSlicer& limit_slicer) {
  auto table = LimitSlicerTable(app, "GetSimulationTotalWithLimitSlicer", limit_slicer, criteria);
  if (!table) return util::Fail(table.error());
  return getSimulationTotalInternal(app, std::move(kpi), categorization, category, {}, *table);
}

}  // namespace app
