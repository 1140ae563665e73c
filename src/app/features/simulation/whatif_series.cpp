// The policy columns of one item day by day: each month's value computed from the
// inputs the item's history gives for that month and the user's what-if values.

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/simulation/transactions.hpp"
#include "app/utils/convert.hpp"
#include "legacy/model.hpp"

namespace app {

using namespace std::chrono;

namespace {

// Matches calculated column names without regard to case; a failed node read is logged and the
// column is treated as a plain one.
bool IsCalculatedColumn(App& app, const std::string& name) {
  auto nodes = GetModelNodes(app);
  if (!nodes) {
    LogErrorf(app.Ctx().ctx, "error getting nodes in isCalculatedColumn: %v", nodes.error());
    return false;
  }
  for (const auto& n : *nodes) {
    if (n.NodeType == legacy::kNodeTypeCalculatedColumn && legacy::EqualFold(n.Element.CalculatedColumn.Name, name)) {
      return true;
    }
  }
  return false;
}

// Describes one policy column: cache key prefixes for its day series and its day map, log formats
// for both, the settings member that names the column, and the reader that gives today's value
// when there are no days.
struct PolicyMember {
  std::string_view series_key;
  std::string_view map_key;
  std::string settings::E2ETransactionSettings::*column;
  util::Result<double> (*fallback)(App&, const std::string&, const settings::E2ETransactionSettings&);
  std::string_view series_log;
  std::string_view map_log;
};

const PolicyMember& Member(PolicyColumn which) {
  using S = settings::E2ETransactionSettings;
  // The order of these entries must match the order of PolicyColumn, because the lookup below
  // indexes by the enumerator's value; safety stock and max stock have no map key or map log.
  static const PolicyMember members[] = {
      {"getWhatIfReorderPointData", "getWhatifReorderPointMap", &S::MasterDataReorderColumn, getTransactionReorderPoint,
       "error getting reorder point in getWhatIfReorderPointData: %v",
       "error getting reorder point data in getWhatIfReorderPointMap: %v"},
      {"getWhatIfROQData", "getWhatifROQMap", &S::MasterDataROQColumn, getTransactionROQ,
       "error getting roq in getWhatIfROQData: %v", "error getting roq data in getWhatIfROQMap: %v"},
      {"getWhatIfLeadTimeData", "getWhatifLeadTimeMap", &S::MasterDataLeadTimeColumn, getTransactionLeadTime,
       "error getting lead time in getWhatIfLeadTimeData: %v",
       "error getting lead time data in getWhatIfLeadTimeMap: %v"},
      {"getWhatIfSafetyStockData", "", &S::MasterDataSafetyColumn, getTransactionSafetyStock,
       "error getting safety stock in getWhatIfSafetyStockData: %v", ""},
      {"getWhatIfMaxStockData", "", &S::MasterDataMaxColumn, getTransactionMaxStock,
       "error getting Max stock in getWhatIfMaxStockData: %v", ""},
  };
  return members[static_cast<int>(which)];
}

}  // namespace

WhatIfValues extractHistoricCustomColumnValuesForMonth(int month, int year, const ItemHistory& history,
                                                       const WhatIfValues& what_if) {
  // Empty history returns the what-if values unchanged and skips the cache.
  if (history.empty()) return what_if;  // nothing to look up
  const std::string key = cache::GenerateCacheKey(std::string_view("extractHistoricCustomColumnValuesForMonth"), month,
                                                  year, history, what_if);
  if (auto cached = cache::GetFromCache<WhatIfValues>(key)) return *cached;
  WhatIfValues out = what_if;
  for (const auto& [column, data] : history) {
    bool seen_without_value = false;
    for (const auto& point : data.data) {
      // A found point is taken when its label is in the asked month, or when it follows a point of
      // that month that was not found. Example: points March found 5, April not found, May found
      // 7; asking for April takes 7, asking for March takes 5, and March is skipped when asking
      // for April.
      const bool take = point.found && (seen_without_value || utils::IsSameMonthMY(point.label, month, year));
      if (take) {
        // A non-numeric value still ends the scan but leaves the what-if value, if any, in place.
        if (point.value.is_number()) out[column] = point.value.get<double>();
        break;
      }
      if (!point.found && utils::IsSameMonthMY(point.label, month, year)) seen_without_value = true;
    }
  }
  cache::StoreInCache<WhatIfValues>(key, out);
  return out;
}

util::Result<SharedPoints> getWhatIfColumnData(App& app, const std::string& column, const std::string& item,
                                               const WhatIfValues& what_if, const ItemHistory& history,
                                               const settings::E2ETransactionSettings& s,
                                               const std::vector<ZonedTime>& days) {
  const std::string key = cache::GenerateCacheKey(std::string_view("getWhatIfColumnData"), column, item, s, what_if,
                                                  history, DaysKey(days));
  if (auto cached = cache::GetFromCache<Points>(key)) return cached;
  // The stored cell is read even for a calculated column, and a read failure fails the whole
  // series.
  auto current = PolicyCell(app, column, item, s);
  if (!current) {
    LogErrorf(app.Ctx().ctx, "error getting current column value getWhatIfColumnData: %v", current.error());
    return util::Fail(current.error());
  }
  const bool calculated = IsCalculatedColumn(app, column);
  auto stored = utils::ToFloat(*current);
  // A cell that does not convert to a number counts as 0.
  const double stored_value = stored ? *stored : 0.0;
  // Today comes from the transaction clock, so a fixed test clock also fixes which month counts as
  // current.
  const year_month_day today(floor<std::chrono::days>(TransactionNow().Local()));
  const year_month this_month(today.year(), today.month());

  // Days of one month share their value.
  std::map<year_month, double> per_month;
  Points out;
  out.reserve(days.size());
  for (const auto& d : days) {
    const year_month_day ymd(floor<std::chrono::days>(d.Local()));
    year_month m(ymd.year(), ymd.month());
    // Days in later months take the current month's inputs, because history holds nothing for the
    // future.
    if (m > this_month) m = this_month;
    auto it = per_month.find(m);
    // The formula runs once per distinct clamped month, not once per day. A range that spans three
    // past months and two future ones makes four evaluations.
    if (it == per_month.end()) {
      const WhatIfValues inputs = extractHistoricCustomColumnValuesForMonth(
          static_cast<int>(static_cast<unsigned>(m.month())), static_cast<int>(m.year()), history, what_if);
      double value = 0;
      // A calculated column is recomputed from the month's inputs; a plain column takes its
      // what-if or history input, or else the stored cell.
      if (calculated) {
        auto v = CalculateFormulaWithCustomValues(app, item, column, inputs);
        if (!v) {
          LogErrorf(app.Ctx().ctx, "error getting data point in getWhatIfColumnData: %v", v.error());
          // One failed month fails the series and nothing is cached.
          return util::Fail(v.error());
        }
        value = *v;
      } else if (auto input = inputs.find(column); input != inputs.end()) {
        value = input->second;
      } else {
        value = stored_value;
      }
      it = per_month.emplace(m, value).first;
    }
    // There is one point per day, in the order of days.
    out.push_back({it->second, d, ""});
  }
  return ShareInCache(key, std::move(out));
}

util::Result<SharedPoints> WhatIfPolicySeries(App& app, PolicyColumn which, const std::string& item,
                                              const settings::E2ETransactionSettings& s, const WhatIfValues& what_if,
                                              const ItemHistory& history, const std::vector<ZonedTime>& days) {
  const PolicyMember& m = Member(which);
  auto series = getWhatIfColumnData(app, s.*m.column, item, what_if, history, s, days);
  if (!series) {
    LogErrorf(app.Ctx().ctx, m.series_log, series.error());
    return util::Fail(series.error());
  }
  // A series is only empty when days is empty.
  if (!(*series)->empty()) return series;
  // No days: today's value alone.
  const std::string key = cache::GenerateCacheKey(m.series_key, item, s, what_if, history, DaysKey(days));
  if (auto cached = cache::GetFromCache<Points>(key)) return cached;
  auto value = m.fallback(app, item, s);
  if (!value) {
    LogErrorf(app.Ctx().ctx, m.series_log, value.error());
    return util::Fail(value.error());
  }
  // The fallback point is dated now and cached under the member's own series key.
  return ShareInCache(key, Points{{*value, TransactionNow(), ""}});
}

util::Result<Points> getWhatIfPolicyData(App& app, PolicyColumn which, const std::string& item,
                                         const settings::E2ETransactionSettings& s, const WhatIfValues& what_if,
                                         const ItemHistory& history, const std::vector<ZonedTime>& days) {
  auto series = WhatIfPolicySeries(app, which, item, s, what_if, history, days);
  if (!series) return util::Fail(series.error());
  // The shared cached points are copied into the returned value.
  return **series;
}

DayMap convertToDateMap(const Points& series) {
  DayMap out;
  // Series run in date order, so each new day goes in at the end; a repeated day keeps the last value.
  for (const auto& p : series) {
    std::string day = DayKey(p.Date);
    // A day later than the last key is appended with a hint; an earlier or equal day goes through
    // insert_or_assign, so out-of-order input still lands in place and a repeated day keeps its
    // last value.
    if (out.empty() || std::prev(out.end())->first < day) {
      out.emplace_hint(out.end(), std::move(day), p.Units);
    } else {
      out.insert_or_assign(std::move(day), p.Units);
    }
  }
  return out;
}

util::Result<SharedDayMap> getWhatIfPolicyMap(App& app, PolicyColumn which, const std::string& item,
                                              const settings::E2ETransactionSettings& s, const WhatIfValues& what_if,
                                              const ItemHistory& history, const std::vector<ZonedTime>& days) {
  const PolicyMember& m = Member(which);
  // The key leaves out the column name; it is identified by the member's map key prefix.
  const std::string key = cache::GenerateCacheKey(m.map_key, item, s, what_if, history, DaysKey(days));
  if (auto cached = cache::GetFromCache<DayMap>(key)) return cached;
  auto series = WhatIfPolicySeries(app, which, item, s, what_if, history, days);
  if (!series) {
    LogErrorf(app.Ctx().ctx, m.map_log, series.error());
    return util::Fail(series.error());
  }
  // The map is built from the shared series and stored separately, so a later call with the same
  // inputs skips both the series lookup and the conversion.
  return ShareInCache(key, convertToDateMap(**series));
}

}  // namespace app
