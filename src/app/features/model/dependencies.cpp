// Dependencies of columns on the model's nodes, the nodes one node needs, the check
// that the whole model can be evaluated, and the comparison of column lists.

#include <unordered_set>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/model/dependency_index.hpp"
#include "app/features/model/model.hpp"
#include "legacy/model_json.hpp"
#include "processing/graph.hpp"
#include "processing/order.hpp"
#include "util/format.hpp"
#include "util/json_fields.hpp"

// Answers what depends on a column. GetModelDependencies and GetNodeDependenciesMultiple read the
// model and ask a DependencyIndex for the calculated columns, matrix formulas, categories and
// categorizations that go or stop with the column, and they cache those answers. The KPI tiles and
// the cross table that read the column, or any dependant that goes with it, are added afterwards
// from view settings read afresh on each call. GetNodeDependenciesNodes caches the engine's
// dependency list for one node. ValidateNodeDependencies checks that the project's model can be
// ordered, and GetMissingColumns compares names ignoring case.
template <>
struct util::fields::Describe<app::ColumnDependencies> {
  using R = app::ColumnDependencies;
  static constexpr auto kFields =
      std::make_tuple(F("custom_categories", &R::CustomCategories), F("calculated_columns", &R::CalculatedColumns),
                      F("matrix_formulas", &R::MatrixFormulas),
                      F("dimension_categorizations", &R::DimensionCategorizations), F("kpi_tiles", &R::KpiTiles),
                      F("cross_table", &R::CrossTable));
};

namespace app {

void to_json(nlohmann::ordered_json& j, const ColumnDependencies& v) { j = util::fields::ToJson(v); }

std::size_t CacheBytes(const ColumnDependencies& v) {
  // Most records of a long list are empty and hold nothing beyond their size.
  if (v.CustomCategories.empty() && v.CalculatedColumns.empty() && v.MatrixFormulas.empty() &&
      v.DimensionCategorizations.empty() && v.KpiTiles.empty()) {
    // A record whose only content is CrossTable also counts as empty here.
    return sizeof(v);
  }
  // The JSON text is a fair measure of what the records hold.
  nlohmann::ordered_json j = v;
  // The replace handler substitutes invalid UTF-8 instead of throwing, so measuring does not fail
  // on odd text.
  return sizeof(v) + j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() * 2;
}

namespace {

// The column and the calculated columns and matrix formulas that go with it, folded.
std::unordered_set<std::string> GoneWith(const std::string& column, const ColumnDependencies& d) {
  std::unordered_set<std::string> gone = {legacy::FoldCase(column)};
  // Dependants already found are included, so a tile reading a calculated column built on the
  // column counts as a use.
  for (const auto& c : d.CalculatedColumns) gone.insert(legacy::FoldCase(c.Name));
  for (const auto& m : d.MatrixFormulas) gone.insert(legacy::FoldCase(m.Name));
  return gone;
}

// The views that read columns: the KPI tiles and the cross table. A document that cannot
// be read names no column (the dependants in the model are still answered).
struct ColumnViews {
  std::vector<settings::KpiViewSettings> tiles;
  settings::CrossTableSettings cross;
};

ColumnViews ReadColumnViews(App& app) {
  ColumnViews out;
  if (auto tiles = GetKpiViewSettings(app)) {
    out.tiles = std::move(*tiles);
  } else {
    // The log message names GetNodeDependencies even when the multiple form is reading.
    LogErrorf(app.Ctx().ctx, "error getting kpi view settings in GetNodeDependencies: %v", tiles.error());
  }
  if (auto cross = GetCrossTableSettings(app)) {
    out.cross = std::move(*cross);
  } else {
    LogErrorf(app.Ctx().ctx, "error getting crosstable settings in GetNodeDependencies: %v", cross.error());
  }
  return out;
}

void AddViewUses(const ColumnViews& views, const std::string& column, ColumnDependencies& d) {
  const auto gone = GoneWith(column, d);
  // Empty names in the views never match.
  const auto reads = [&](const std::string& name) { return !name.empty() && gone.contains(legacy::FoldCase(name)); };
  for (const auto& tile : views.tiles) {
    if (reads(tile.ColumnName)) d.KpiTiles.push_back(tile);
  }
  // The flag is set from the three axes on every call.
  d.CrossTable = reads(views.cross.Vertical) || reads(views.cross.Horizontal) || reads(views.cross.Content);
}

}  // namespace

util::Result<ColumnDependencies> GetNodeDependencies(App& app, const std::string& column) {
  auto d = GetModelDependencies(app, column);
  // Views are added only on success; a failure is returned unchanged.
  if (d) AddViewUses(ReadColumnViews(app), column, *d);
  return d;
}

util::Result<ColumnDependencies> GetModelDependencies(App& app, const std::string& column) {
  // Only the model dependants, without views, are stored under this key.
  const std::string key = cache::GenerateCacheKey("GetNodeDependencies", column);
  if (auto cached = cache::GetFromCache<ColumnDependencies>(key)) return *cached;
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in GetNodeDependencies: %v", model.error());
    return util::Fail(model.error());
  }
  DependencyIndex index(model->Nodes);
  auto out = index.Of(column, app.Ctx().ctx);
  // A column nothing uses is not kept.
  if (out && index.Used(column)) cache::StoreInCache(key, *out);
  return out;
}

util::Result<std::map<std::string, ColumnDependencies>> GetNodeDependenciesMultiple(
    App& app, const std::vector<std::string>& columns, std::map<std::string, ColumnDependencies>* partial) {
  using Map = std::map<std::string, ColumnDependencies>;
  // The key is built from the whole column list.
  const std::string key = cache::GenerateCacheKey("GetNodeDependenciesMultiple", columns);
  // The dependants in the model are cached; the views are read again on every call, as
  // their settings change without clearing the cache.
  const auto with_views = [&app](Map map) {
    const ColumnViews views = ReadColumnViews(app);
    for (auto& [column, deps] : map) AddViewUses(views, column, deps);
    return map;
  };
  if (auto cached = cache::GetFromCache<Map>(key)) return with_views(*cached);
  const auto failed = [&](const std::string& column, const util::Error& err, Map& so_far) {
    LogErrorf(app.Ctx().ctx, "error getting node dependencies for column (%s) in GetNodeDependenciesMultiple: %v",
              column, err);
    // The columns finished so far, with their views, go to partial when it is given. The returned
    // error names only the column, and the cause is only logged.
    if (partial) *partial = with_views(std::move(so_far));
    return util::Fail(util::Errorf("failed getting dependencies for column: %s", column));
  };
  Map out;
  if (columns.empty()) {
    // An empty list is cached and answered without reading the model.
    cache::StoreInCache(key, out);
    return with_views(std::move(out));
  }
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in GetNodeDependencies: %v", model.error());
    // A model failure is reported against the first column, and partial receives an empty map.
    return failed(columns.front(), model.error(), out);
  }
  // One index serves all the columns, so the graph and each node's dependants are computed at most
  // once per call.
  DependencyIndex index(model->Nodes);
  const util::Context log = app.Ctx().ctx;
  for (const auto& column : columns) {
    auto deps = index.Of(column, log);
    if (!deps) return failed(column, deps.error(), out);
    out[column] = std::move(*deps);
  }
  cache::StoreInCache(key, out);
  return with_views(std::move(out));
}

util::Result<std::vector<legacy::XmlNode>> GetNodeDependenciesNodes(App& app, const legacy::XmlNode& node) {
  using List = std::vector<legacy::XmlNode>;
  const std::string key = cache::GenerateCacheKey("GetNodeDependenciesNodes", node);
  if (auto cached = cache::GetFromCache<List>(key)) return *cached;
  const util::Context log = app.Ctx().ctx;
  auto model = GetModel(app);
  if (!model) {
    LogErrorf(log, "error getting model in GetNodeDependenciesNodes: %v", model.error());
    return util::Fail(model.error());
  }
  auto needed = processing::GetNodeDependencies(model->Nodes, node);
  if (!needed) {
    LogErrorf(log, "error getting node dependencies in GetNodeDependenciesNodes: %v", needed.error());
    return util::Fail(needed.error());
  }
  // Only successes are cached.
  cache::StoreInCache(key, *needed);
  return std::move(*needed);
}

util::Error ValidateNodeDependencies(App& app) {
  auto loaded = app.RequireProject("ValidateNodeDependencies");
  if (!loaded) return loaded.error();
  const OpenProject open = std::move(*loaded);
  // The model is read in the open project's own context, not through GetModel or the cache.
  auto model = open.Project->ExtractModelTx(open.projectCtx);
  if (!model) {
    LogErrorf(app.Ctx().ctx, "error getting model in ValidateNodeDependencies: %v", model.error());
    return model.error();
  }
  auto ordered = processing::ReorderNodes(model->Nodes, *open.Project);
  // Only whether ReorderNodes succeeds matters; its ordering is discarded, and its error is
  // returned without a log entry.
  if (!ordered) return ordered.error();
  return {};
}

std::vector<std::string> GetMissingColumns(App& /*app*/, const std::vector<std::string>& columns,
                                           const std::vector<std::string>& header) {
  std::unordered_set<std::string> present;
  present.reserve(header.size());
  for (const auto& h : header) present.insert(legacy::FoldCase(h));
  std::vector<std::string> missing;
  for (const auto& name : columns) {
    // Header names are folded once. Columns are tested folded but returned with their own
    // spelling, in input order, with duplicates repeated.
    if (!present.contains(legacy::FoldCase(name))) missing.push_back(name);
  }
  return missing;
}

}  // namespace app
