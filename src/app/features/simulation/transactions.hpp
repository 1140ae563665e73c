#pragma once

// Item transactions of the end-to-end drill-down tables, the stock graph of one item,
// its reorder-point simulation, forecast and what-if policy series.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/columns.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/views/views.hpp"
#include "app/settings/records.hpp"
#include "app/utils/calendar.hpp"
#include "util/error.hpp"

namespace app {

using utils::ZonedTime;

// ---- records ----

// One dated value: a transaction (Type "procurement" or "sale"), a policy value or a
// forecast demand (Type empty).
struct TransactionGraphDataPoint {
  double Units = 0;
  ZonedTime Date;
  std::string Type;
  friend bool operator==(const TransactionGraphDataPoint&, const TransactionGraphDataPoint&) = default;
};

// One point of a stock graph.
struct TransactionGraphData {
  ZonedTime Date;                      // date
  double Value = 0;                    // value
  bool IsPurchase = false;             // is_purchase
  double PurchaseAmount = 0;           // purchase_amount
  double SuggestedPurchaseAmount = 0;  // suggested_purchase_amount
  friend bool operator==(const TransactionGraphData&, const TransactionGraphData&) = default;
};

using Points = std::vector<TransactionGraphDataPoint>;
using StockLine = std::vector<TransactionGraphData>;

struct TransactionGraphDataHolder {
  Points ReorderPointData;
  Points ROQData;
  Points LeadTimeData;
  Points SafetyStockData;
  Points MaxStockData;
  StockLine CollapsedGraphData;
  StockLine DataPoints;
  StockLine OptimalGraphData;
  StockLine CollapsedOptimalGraphData;
  StockLine ForecastGraphData;
  StockLine CollapsedForecastGraphData;
};

// An item's history per column, as the page passes it in (records of the cloud feature).
using ItemHistory = std::map<std::string, ItemHistoryData>;
using WhatIfValues = std::map<std::string, double>;

struct LumexColumnsByTable {
  std::vector<data::ColumnWithType> procurement_columns;
  std::vector<data::ColumnWithType> sale_columns;
};

// An order the simulation placed that has not arrived yet.
struct PendingOrder {
  ZonedTime ArrivalDate;
  double Amount = 0;
};

// Day string to value ("2006-01-02" in the time's own zone).
using DayMap = std::map<std::string, double>;

// Results shared with the cache, never copied out of it.
using SharedPoints = std::shared_ptr<const Points>;
using SharedDayMap = std::shared_ptr<const DayMap>;

// Stores the value in the data cache and returns it as the cache holds it.
template <typename T>
std::shared_ptr<const T> ShareInCache(const std::string& key, T value) {
  const std::size_t bytes = cache::ApproxBytes(value);
  auto shared = std::make_shared<const T>(std::move(value));
  cache::Data().Store<T>(key, shared, bytes);
  return shared;
}

void to_json(nlohmann::ordered_json& j, const TransactionGraphDataPoint& v);
void to_json(nlohmann::ordered_json& j, const TransactionGraphData& v);
void to_json(nlohmann::ordered_json& j, const TransactionGraphDataHolder& v);
void to_json(nlohmann::ordered_json& j, const LumexColumnsByTable& v);

// ---- time ----

// Now in the local zone; tests install a fixed clock (an empty function restores the system clock).
ZonedTime TransactionNow();
void SetTransactionClock(std::function<ZonedTime()> clock);
// "2006-01-02T15:04:05.999999999+01:00" (fraction only when present, "Z" for UTC).
std::string FormatRfc3339(const ZonedTime& t);
// "2006-01-02" in the time's own zone.
std::string DayKey(const ZonedTime& t);
// A short text that tells lists of days apart (cache keys): the first and last day, the
// count and a hash of every day.
std::string DaysKey(const std::vector<ZonedTime>& days);
// The same for a list of transactions: their count and a hash of every value.
std::string PointsKey(const std::vector<TransactionGraphDataPoint>& points);
// The same for a day map: its count and a hash of every day and value.
std::string DayMapKey(const DayMap& map);
// The stock views compare times in one base: the wall clock, each time read in its own
// zone. A transaction date without a zone is a calendar day (stored as UTC), "now" is
// local; compared as instants, the first hours of a local day east of UTC would fall
// before the first transaction day and the evenings west of UTC after the last.
std::chrono::local_days CalendarDay(const ZonedTime& t);
bool WallClockAfter(const ZonedTime& a, const ZonedTime& b);
// Midnight of the calendar day in the zone of the given time.
ZonedTime MidnightIn(std::chrono::local_days day, const ZonedTime& zone_of);
// The same wall-clock time n calendar days later, same zone.
ZonedTime AddDays(const ZonedTime& t, long n);
// Calendar months added, overflowing days carried into the next month (30 Nov + 3 = 2 Mar).
ZonedTime AddMonths(const ZonedTime& t, int n);

// ---- settings and policy values ----

util::Result<settings::E2ETransactionSettings> GetE2ETransactionSettings(App& app);
util::Error UpdateE2ETransactionSettings(App& app, settings::E2ETransactionSettings record);

// The item's cell of a policy column of the settings, its policy columns read in one query.
util::Result<ColumnValue> PolicyCell(App& app, const std::string& column, const std::string& item,
                                     const settings::E2ETransactionSettings& s);
util::Result<double> getTransactionCurrentUnits(App& app, const std::string& item,
                                                const settings::E2ETransactionSettings& s);
util::Result<double> getTransactionReorderPoint(App& app, const std::string& item,
                                                const settings::E2ETransactionSettings& s);
util::Result<double> getTransactionROQ(App& app, const std::string& item, const settings::E2ETransactionSettings& s);
util::Result<double> getTransactionLeadTime(App& app, const std::string& item,
                                            const settings::E2ETransactionSettings& s);
util::Result<double> getTransactionSafetyStock(App& app, const std::string& item,
                                               const settings::E2ETransactionSettings& s);
util::Result<double> getTransactionMaxStock(App& app, const std::string& item,
                                            const settings::E2ETransactionSettings& s);

// ---- transaction source ----

// The procurement table, and the sale table (empty without one). Fails with
// "LUMEX setup has fewer than 2 columns".
struct DrilldownTables {
  std::string procurement;
  std::string sale;
};
util::Result<DrilldownTables> getDrilldownTables(App& app);
// An index on the reference column of each drill-down table, when missing.
util::Error ensureDrilldownReferenceIndex(App& app, const settings::E2ETransactionSettings& s);
// An index on the state table's ID column, so that one item's policy values are not read by a scan.
util::Error ensureStateTableIdIndex(App& app);
// Both with the stored settings: run where the drill-down tables are imported, where the
// settings are written, where a data update makes the state table again and where a project
// is opened (files whose tables came without them); a read never makes them. Failures are
// logged; without tables there is nothing to do.
void IndexDrilldownTables(App& app);

struct UnionSql {
  std::string sql;
  std::vector<data::ColumnWithType> columns;
};
util::Result<UnionSql> buildLumexFullUnionSQL(App& app);
util::Result<std::string> buildLumexDataSourceSQL(App& app, const settings::E2ETransactionSettings& s);
// The graph filter of one table as a WHERE clause (empty without criteria there), as the
// in-graph flag of a row of the union, and of one table. A criterion that cannot be
// converted fails them with the conversion error.
util::Result<std::string> buildTableIgnoreClause(App& app, const settings::E2ETransactionSettings& s,
                                                 const std::string& table);
util::Result<std::string> buildInGraphExpression(App& app, const settings::E2ETransactionSettings& s);
util::Result<std::string> buildTableInGraphCond(App& app, const settings::E2ETransactionSettings& s,
                                                const std::string& table);

util::Result<ZonedTime> parseLumexDate(std::string_view text);
util::Result<Points> getLumexTransactionGraphDataPoints(App& app, const std::string& item,
                                                        const settings::E2ETransactionSettings& s);
// The same, shared with the cache.
util::Result<SharedPoints> LumexTransactionPoints(App& app, const std::string& item,
                                                  const settings::E2ETransactionSettings& s);
struct OutlierStats {
  double stddev = 0;
  double median = 0;
  bool apply = false;
};
util::Result<OutlierStats> getLumexOutlierStats(App& app, const std::string& item, bool remove_outliers,
                                                const settings::E2ETransactionSettings& s);

// ---- transaction table ----

util::Result<DataHolder> GetE2ETransactionData(App& app, const std::string& item, std::int64_t limit,
                                               std::int64_t offset, const std::string& sort_column,
                                               const std::string& sort_direction, const std::string& search,
                                               const std::string& search_column);
util::Result<LumexColumnsByTable> GetLumexDrilldownColumnsByTable(App& app);
util::Result<std::vector<data::ColumnWithType>> GetLumexDrilldownColumnsForGraph(App& app);
util::Result<std::vector<std::string>> GetLumexDrilldownDistinctColumnValues(App& app, const std::string& column,
                                                                             const std::string& search,
                                                                             std::int64_t limit);

// ---- stock graph ----

util::Result<TransactionGraphDataHolder> GetTransactionGraphData(App& app, const std::string& item,
                                                                 bool remove_outliers, double growth,
                                                                 const WhatIfValues& what_if,
                                                                 const ItemHistory& history);
util::Result<Points> getTransactionGraphDataPoints(App& app, const std::string& item);
util::Result<StockLine> getTransactionGraphDataInternal(App& app, const std::string& item,
                                                        const settings::E2ETransactionSettings& s, double current,
                                                        const Points& transactions, const WhatIfValues& what_if,
                                                        const ItemHistory& history);
StockLine collapseDataPerDay(const StockLine& points);
StockLine fillMissingDays(StockLine points);
StockLine fillMissingDaysInternal(StockLine points, const ZonedTime& first, const ZonedTime& last);

// The smallest whole multiple n*roq (n >= 1) with position + n*roq > reorder_point;
// 0 when there is no usable amount (non-finite values, a multiple beyond exact range).
double OrderAmount(double position, double reorder_point, double roq);

// ---- simulation ----

util::Result<std::vector<ZonedTime>> buildSimulationDateRange(const ZonedTime& from, const ZonedTime& to);
util::Result<OutlierStats> getOutlierStats(App& app, const std::string& item, bool remove_outliers);
DayMap groupUnitsPerDayWithOutlierRemoval(const Points& points, const OutlierStats& stats);
util::Result<StockLine> simulateInventory(App& app, const std::string& item, const settings::E2ETransactionSettings& s,
                                          double start_stock, const std::vector<ZonedTime>& days, const DayMap& demand,
                                          const WhatIfValues& what_if, const ItemHistory& history);
// The day-by-day run given the three policy maps (no reads).
StockLine SimulateStock(double start_stock, const std::vector<ZonedTime>& days, const DayMap& demand,
                        const DayMap& reorder_point, const DayMap& roq, const DayMap& lead_time);
util::Result<StockLine> getWhatIfGraphData(App& app, const std::string& item, double start_stock,
                                           const ZonedTime& start, const ZonedTime& end, const Points& transactions,
                                           const settings::E2ETransactionSettings& s, bool remove_outliers,
                                           const WhatIfValues& what_if, const ItemHistory& history);

// ---- forecast ----

struct ForecastWindow {
  ZonedTime first;
  ZonedTime last;
};
ForecastWindow getForecastDateRange();
Points filterDatapointsForForecast(const Points& points);
Points getWeeklyAverageDatapoints(const Points& points, double growth);
StockLine fillMissingDaysForecast(StockLine points);
util::Result<Points> getForecastDataPoints(App& app, const std::string& item, double growth);
util::Result<StockLine> getTransactionForecastGraph(App& app, const std::string& item, double growth, double current,
                                                    bool remove_outliers, const WhatIfValues& what_if,
                                                    const ItemHistory& history);
// The same with the settings already read and the item's transactions.
util::Result<StockLine> TransactionForecastGraph(App& app, const std::string& item,
                                                 const settings::E2ETransactionSettings& s, const Points& transactions,
                                                 double growth, double current, bool remove_outliers,
                                                 const WhatIfValues& what_if, const ItemHistory& history);

// ---- what-if policy series ----

WhatIfValues extractHistoricCustomColumnValuesForMonth(int month, int year, const ItemHistory& history,
                                                       const WhatIfValues& what_if);
util::Result<SharedPoints> getWhatIfColumnData(App& app, const std::string& column, const std::string& item,
                                               const WhatIfValues& what_if, const ItemHistory& history,
                                               const settings::E2ETransactionSettings& s,
                                               const std::vector<ZonedTime>& days);
// The five policy columns.
enum class PolicyColumn { ReorderPoint, ROQ, LeadTime, SafetyStock, MaxStock };
util::Result<Points> getWhatIfPolicyData(App& app, PolicyColumn which, const std::string& item,
                                         const settings::E2ETransactionSettings& s, const WhatIfValues& what_if,
                                         const ItemHistory& history, const std::vector<ZonedTime>& days);
// The same, shared with the cache.
util::Result<SharedPoints> WhatIfPolicySeries(App& app, PolicyColumn which, const std::string& item,
                                              const settings::E2ETransactionSettings& s, const WhatIfValues& what_if,
                                              const ItemHistory& history, const std::vector<ZonedTime>& days);
util::Result<SharedDayMap> getWhatIfPolicyMap(App& app, PolicyColumn which, const std::string& item,
                                              const settings::E2ETransactionSettings& s, const WhatIfValues& what_if,
                                              const ItemHistory& history, const std::vector<ZonedTime>& days);
DayMap convertToDateMap(const Points& series);

util::Result<std::vector<std::string>> GetTransactionWhatIfAdjustmentColumns(App& app);

}  // namespace app
