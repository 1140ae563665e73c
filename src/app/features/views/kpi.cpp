// KPI tiles: the values per category of every stored tile, or of the tile at one grid
// position, under the slicers and optionally within the limit slicer.

#include <mutex>
#include <unordered_set>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/data_query.hpp"
#include "app/features/views/views.hpp"
#include "legacy/model_json.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"
#include "util/json_fields.hpp"

// Produces the KPI tile values: for every stored tile, or for the tile at grid position (x, y),
// the per-category values of the tile's column and aggregation over a table. The public entry
// points choose that table: either the state table with the criteria, or the limit slicer's
// subquery with no further criteria, because the subquery has already applied them. Both internal
// functions read the tile settings and consult a cache keyed by table, categorization, criteria
// and tiles. They then build one request per tile with TileRequest and fetch its values through
// CategorizationDataFor, which uses the app's installed source when there is one. A tile whose
// column is gone from the data comes back with empty values.
template <>
struct util::fields::Describe<app::CategorizationData> {
  using R = app::CategorizationData;
  static constexpr auto kFields =
      std::make_tuple(F("category_value_map", &R::CategoryValueMap), F("total_value", &R::TotalValue),
                      F("total_count", &R::TotalCount), F("filtered_count", &R::FilteredCount));
};

template <>
struct util::fields::Describe<app::categorizationDataParams> {
  using R = app::categorizationDataParams;
  static constexpr auto kFields =
      std::make_tuple(F("Table", &R::Table), F("CategorizationName", &R::CategorizationName),
                      F("AggregationColumn", &R::AggregationColumn), F("Aggregation", &R::Aggregation),
                      F("Slicer", &R::Slicer), F("HasLimitSlicer", &R::HasLimitSlicer), F("WithLoad", &R::WithLoad));
};

namespace app {

void to_json(nlohmann::ordered_json& j, const CategorizationData& v) { j = util::fields::ToJson(v); }

void to_json(nlohmann::ordered_json& j, const categorizationDataParams& v) { j = util::fields::ToJson(v); }

// Writes the values' JSON object and then copies the tile's fields onto it at the top level; on a
// shared key the tile's value wins.
void to_json(nlohmann::ordered_json& j, const KpiData& v) {
  to_json(j, v.Values);
  nlohmann::ordered_json tile = v.Tile;
  for (auto& [k, value] : tile.items()) j[k] = value;
}

namespace {

// Tile requests never set WithLoad, and they carry the criteria and the limit-slicer flag exactly
// as given.
categorizationDataParams TileRequest(const std::string& table, const std::string& categorization,
                                     const settings::KpiViewSettings& tile,
                                     const std::vector<legacy::XmlCriterion>& criteria, bool has_limit_slicer) {
  categorizationDataParams p;
  p.Table = table;
  p.CategorizationName = categorization;
  p.AggregationColumn = tile.ColumnName;
  p.Aggregation = tile.Aggregation;
  p.Slicer = criteria;
  p.HasLimitSlicer = has_limit_slicer;
  p.WithLoad = false;
  return p;
}

// The folded names of the data's columns. A tile on a column that is not among them (a
// data update dropped it) gets no values; the page says which column is missing.
util::Result<std::unordered_set<std::string>> DataColumns(App& app) {
  auto columns = getStateTableColumnsWithType(app);
  if (!columns) return util::Fail(columns.error());
  std::unordered_set<std::string> out;
  // Names are case-folded here and the tile's column is folded at lookup, so the match ignores
  // letter case.
  for (const auto& c : columns->first) out.insert(legacy::FoldCase(c.Name));
  return out;
}

// The tile's values, or none when its column is not among the data's columns.
util::Result<KpiData> TileData(App& app, const categorizationDataParams& request, const settings::KpiViewSettings& tile,
                               const std::unordered_set<std::string>& columns) {
  // A missing column gives an empty CategorizationData with the tile, not an error, so the other
  // tiles still load.
  if (!columns.contains(legacy::FoldCase(tile.ColumnName))) return KpiData{CategorizationData{}, tile};
  auto values = CategorizationDataFor(app, request);
  if (!values) return util::Fail(values.error());
  return KpiData{std::move(*values), tile};
}

}  // namespace

util::Result<CategorizationData> CategorizationDataFor(App& app, const categorizationDataParams& params) {
  const App::CategorizationValuesSource source = app.GetCategorizationValuesSource();
  // An empty source falls back to getCategorizationDataInternal.
  if (!source) return getCategorizationDataInternal(app, params);
  return source(app, params);
}

util::Result<std::vector<KpiData>> GetKpiData(App& app, const std::string& categorization,
                                              const std::vector<legacy::XmlCriterion>& criteria) {
  return getKpiDataInternal(app, std::string(legacy::kStateTable), categorization, criteria, false);
}

util::Result<std::vector<KpiData>> GetKpiDataWithLimitSlicer(App& app, const std::string& categorization,
                                                             const std::vector<legacy::XmlCriterion>& criteria,
                                                             const LimitSlicer& limit_slicer) {
  auto table = LimitSlicerTable(app, "GetKpiDataWithLimitSlicer", limit_slicer, criteria);
  if (!table) return util::Fail(table.error());
  // The criteria are already inside the subquery, so none are passed again and the flag marks the
  // table as limit-sliced.
  return getKpiDataInternal(app, *table, categorization, {}, true);
}

util::Result<KpiData> GetKpiDataFromPos(App& app, const std::string& categorization, std::int64_t x, std::int64_t y,
                                        const std::vector<legacy::XmlCriterion>& criteria) {
  return getKpiDataFromPosInternal(app, std::string(legacy::kStateTable), categorization, x, y, criteria, false);
}

util::Result<KpiData> GetKpiDataFromPosWithLimitSlicer(App& app, const std::string& categorization, std::int64_t x,
                                                       std::int64_t y,
                                                       const std::vector<legacy::XmlCriterion>& criteria,
                                                       const LimitSlicer& limit_slicer) {
  auto table = LimitSlicerTable(app, "GetKpiDataFromPosWithLimitSlicer", limit_slicer, criteria);
  if (!table) return util::Fail(table.error());
  return getKpiDataFromPosInternal(app, *table, categorization, x, y, {}, true);
}

util::Result<std::vector<KpiData>> getKpiDataInternal(App& app, const std::string& table,
                                                      const std::string& categorization,
                                                      const std::vector<legacy::XmlCriterion>& criteria,
                                                      bool has_limit_slicer) {
  const util::Context ctx = app.Ctx().ctx;
  auto tiles = GetKpiViewSettings(app);
  if (!tiles) {
    LogErrorf(ctx, "error getting kpi view settings in getKpiDataInternal: %v", tiles.error());
    return util::Fail(tiles.error());
  }
  // The tile settings are part of the key, so editing the tiles misses the cache; a cached list is
  // returned without rechecking the data's columns.
  const std::string key = cache::GenerateCacheKey("getKpiDataInternal", table, categorization, criteria, *tiles);
  if (auto cached = cache::GetFromCache<std::vector<KpiData>>(key)) return *cached;
  auto columns = DataColumns(app);
  if (!columns) return util::Fail(columns.error());
  std::vector<KpiData> out;
  out.reserve(tiles->size());
  for (const auto& tile : *tiles) {
    auto data = TileData(app, TileRequest(table, categorization, tile, criteria, has_limit_slicer), tile, *columns);
    // The first failing tile fails the whole list, and nothing is cached.
    if (!data) {
      LogErrorf(ctx, "error getting data for categorization (%s) in getKpiDataInternal: %v", categorization,
                data.error());
      return util::Fail(data.error());
    }
    out.push_back(std::move(*data));
  }
  // Only a complete list of tiles is stored.
  cache::StoreInCache<std::vector<KpiData>>(key, out);
  return out;
}

util::Result<KpiData> getKpiDataFromPosInternal(App& app, const std::string& table, const std::string& categorization,
                                                std::int64_t x, std::int64_t y,
                                                const std::vector<legacy::XmlCriterion>& criteria,
                                                bool has_limit_slicer) {
  const util::Context ctx = app.Ctx().ctx;
  auto tiles = GetKpiViewSettings(app);
  if (!tiles) {
    LogErrorf(ctx, "error getting kpi view settings in getKpiDataFromPosInternal: %v", tiles.error());
    return util::Fail(tiles.error());
  }
  const std::string key =
      cache::GenerateCacheKey("getKpiDataFromPosInternal", table, categorization, x, y, criteria, *tiles);
  if (auto cached = cache::GetFromCache<KpiData>(key)) return *cached;
  const settings::KpiViewSettings* found = nullptr;
  for (const auto& tile : *tiles) {
    // If several tiles share a position, the first in settings order is used.
    if (tile.X == x && tile.Y == y) {
      found = &tile;
      break;
    }
  }
  // A missing position is neither logged nor cached.
  if (!found) return util::Fail(util::Errorf("error kpi settings with position x: %d, y:%d not found", x, y));
  auto columns = DataColumns(app);
  if (!columns) return util::Fail(columns.error());
  auto out = TileData(app, TileRequest(table, categorization, *found, criteria, has_limit_slicer), *found, *columns);
  if (!out) {
    LogErrorf(ctx, "error getting data for categorization (%s) in getKpiDataFromPosInternal: %v", categorization,
              out.error());
    return util::Fail(out.error());
  }
  cache::StoreInCache<KpiData>(key, *out);
  return out;
}

}  // namespace app
