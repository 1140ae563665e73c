#pragma once

// KPI tiles: the values per category of each stored tile's column and aggregation,
// returned with the tile's setting.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings/records.hpp"
#include "legacy/model.hpp"
#include "util/error.hpp"

namespace app {

class App;

// The values of one categorization for one column and aggregation.
struct CategorizationData {
  std::map<std::string, double> CategoryValueMap;  // category_value_map
  double TotalValue = 0;                           // total_value
  std::int64_t TotalCount = 0;                     // total_count
  std::int64_t FilteredCount = 0;                  // filtered_count

  friend bool operator==(const CategorizationData&, const CategorizationData&) = default;
};

// One request for the values of a categorization.
struct categorizationDataParams {
  std::string Table;
  std::string CategorizationName;
  std::string AggregationColumn;
  std::string Aggregation;
  std::vector<legacy::XmlCriterion> Slicer;
  bool HasLimitSlicer = false;
  bool WithLoad = false;

  friend bool operator==(const categorizationDataParams&, const categorizationDataParams&) = default;
};

void to_json(nlohmann::ordered_json& j, const CategorizationData& v);
void to_json(nlohmann::ordered_json& j, const categorizationDataParams& v);

// One tile's values followed by its setting, as one flat JSON object.
struct KpiData {
  CategorizationData Values;
  settings::KpiViewSettings Tile;

  friend bool operator==(const KpiData&, const KpiData&) = default;
};

void to_json(nlohmann::ordered_json& j, const KpiData& v);
void to_json(nlohmann::json& j, const KpiData& v);

// Computes the values of a categorization for one request: by default
// App::getCategorizationDataInternal; tests may install their own.
using CategorizationDataSource =
    std::function<util::Result<CategorizationData>(App& app, const categorizationDataParams& params)>;
util::Result<CategorizationData> CategorizationDataFor(App& app, const categorizationDataParams& params);
// An empty function restores the default.
void SetCategorizationDataSource(CategorizationDataSource source);

}  // namespace app
