// The stock of an item simulated day by day under its reorder-point policy.

#include <cmath>

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "app/features/simulation/transactions.hpp"
#include "app/utils/convert.hpp"

namespace app {

namespace {

// Lead times beyond a century have no meaningful arrival day.
constexpr double kMaxLeadTimeDays = 36525;
// Multiples beyond this are not exact in a double.
constexpr double kMaxMultiple = 9007199254740992.0;  // 2^53

// Lookups of ascending keys in a day map, each starting where the last one ended.
class DayCursor {
 public:
  // The cursor starts at the first key and only moves forward until a lookup goes back.
  explicit DayCursor(const DayMap& map) : map_(map), at_(map.begin()) {}
  // Returns a pointer into the map, or null when the key is absent. Ascending lookups scan the map
  // once in total, because each hit moves past the found key. A lookup of the same or an earlier
  // key restarts from the beginning. This relies on the map iterating in ascending key order.
  const double* Find(const std::string& key) {
    if (at_ != map_.begin() && std::prev(at_)->first >= key) at_ = map_.begin();  // keys went back: start over
    while (at_ != map_.end() && at_->first < key) ++at_;
    if (at_ == map_.end() || at_->first != key) return nullptr;
    return &(at_++)->second;
  }

 private:
  const DayMap& map_;
  DayMap::const_iterator at_;
};

}  // namespace

// Returns the smallest whole number of ROQs that lifts the position strictly above the reorder
// point. For example, position 20, reorder point 50 and ROQ 25 give n = floor(30/25)+1 = 2, and
// 20+50 = 70 > 50 returns 50. A position already above the reorder point still orders one ROQ. A
// non-finite input or a ROQ that is not positive returns 0.
double OrderAmount(double position, double reorder_point, double roq) {
  if (!std::isfinite(position) || !std::isfinite(reorder_point) || !std::isfinite(roq) || !(roq > 0)) return 0;
  const double gap = reorder_point - position;
  double n = gap < 0 ? 1 : std::floor(gap / roq) + 1;
  // Beyond 2^53, n * roq can no longer step by whole ROQs, so no order is made.
  if (!(n <= kMaxMultiple)) return 0;
  // Rounding of the division may be off by one either way.
  while (n > 1 && position + (n - 1) * roq > reorder_point) n -= 1;
  for (int i = 0; i < 4 && !(position + n * roq > reorder_point); ++i) n += 1;
  // If a few extra steps still cannot pass the reorder point, for example when it is so large that
  // adding a ROQ changes nothing, no order is made.
  if (!(position + n * roq > reorder_point)) return 0;
  return n * roq;
}

// Gives one midnight per calendar day from from's day through to's day, inclusive, each built with
// to's zone. Two times on the same day give one entry. Fails only when from is later than to on
// the wall clock.
util::Result<std::vector<ZonedTime>> buildSimulationDateRange(const ZonedTime& from, const ZonedTime& to) {
  if (WallClockAfter(from, to)) return util::Fail(util::Error("from must be before to"));
  std::vector<ZonedTime> out;
  const std::chrono::local_days last = CalendarDay(to);
  for (std::chrono::local_days d = CalendarDay(from); d <= last; d += std::chrono::days(1)) {
    out.push_back(MidnightIn(d, to));
  }
  return out;
}

util::Result<OutlierStats> getOutlierStats(App& app, const std::string& item, bool remove_outliers) {
  auto s = GetE2ETransactionSettings(app);
  if (!s) return util::Fail(s.error());
  return getLumexOutlierStats(app, item, remove_outliers, *s);
}

// Sums non-procurement units per day key. Units that cannot be parsed are skipped. With outlier
// removal on, a point two or more standard deviations from the median is dropped: with median 10
// and deviation 3, a point of 17 scores 2.33 and is dropped, while 15 scores 1.67 and is kept. A
// zero deviation drops every value except the median itself.
DayMap groupUnitsPerDayWithOutlierRemoval(const Points& points, const OutlierStats& stats) {
  DayMap out;
  for (const auto& p : points) {
    auto units = utils::ToFloat(p.Units);
    if (!units) continue;
    if (p.Type == "procurement") continue;
    if (stats.apply) {
      const double score = std::fabs(*units - stats.median) / stats.stddev;
      if (score >= 2.0) continue;  // NaN keeps the point
    }
    out[DayKey(p.Date)] += *units;
  }
  return out;
}

// For each day in order, orders due by that day's instant arrive first, each adding a purchase
// point. The day's opening point follows, then its demand is subtracted, which shows in the next
// day's point. A new order is placed only when that day has a reorder point, ROQ and lead time,
// and both stock and stock plus open orders are at or below the reorder point. An order with lead
// time 0 arrives at the start of the next day. Orders still open after the last day do not appear.
StockLine SimulateStock(double start_stock, const std::vector<ZonedTime>& days, const DayMap& demand,
                        const DayMap& reorder_point, const DayMap& roq, const DayMap& lead_time) {
  StockLine out;
  out.reserve(days.size() + 16);
  std::vector<PendingOrder> pending;
  double stock = start_stock;
  DayCursor demand_at(demand), rp_at(reorder_point), roq_at(roq), lt_at(lead_time);
  for (const auto& d : days) {
    std::erase_if(pending, [&](const PendingOrder& o) {
      if (o.ArrivalDate.instant > d.instant) return false;
      stock += o.Amount;
      out.push_back({d, stock, true, o.Amount, 0});
      return true;
    });
    out.push_back({d, stock, false, 0, 0});
    const std::string key = DayKey(d);
    if (const double* units = demand_at.Find(key)) stock -= *units;

    const double* rp = rp_at.Find(key);
    const double* q = roq_at.Find(key);
    const double* lt = lt_at.Find(key);
    if (rp == nullptr || q == nullptr || lt == nullptr) continue;
    double open = 0;
    for (const auto& o : pending) open += o.Amount;
    const double position = stock + open;
    // Counting open orders in the position keeps a day below the reorder point from ordering again
    // while an earlier order is still on its way.
    if (!(stock <= *rp && position <= *rp && *q > 0)) continue;
    // The lead time is truncated to whole days; values that are non-finite or longer than a
    // century are skipped rather than overflowing the day arithmetic.
    const double lead = std::trunc(*lt);
    if (!std::isfinite(lead) || std::fabs(lead) > kMaxLeadTimeDays) continue;
    const double amount = OrderAmount(position, *rp, *q);
    if (amount <= 0) continue;
    pending.push_back({AddDays(d, static_cast<long>(lead)), amount});
  }
  return out;
}

// Loads the reorder point, ROQ and lead time for exactly the simulated days, then runs
// SimulateStock. Any lookup failure is logged and returned uncached.
util::Result<StockLine> simulateInventory(App& app, const std::string& item, const settings::E2ETransactionSettings& s,
                                          double start_stock, const std::vector<ZonedTime>& days, const DayMap& demand,
                                          const WhatIfValues& what_if, const ItemHistory& history) {
  const std::string key = cache::GenerateCacheKey(std::string_view("simulateInventory"), item, s, start_stock,
                                                  DaysKey(days), DayMapKey(demand), what_if, history);
  if (auto cached = cache::GetFromCache<StockLine>(key)) return *cached;
  const util::Context log = app.Ctx().ctx;
  auto rp = getWhatIfPolicyMap(app, PolicyColumn::ReorderPoint, item, s, what_if, history, days);
  if (!rp) {
    LogErrorf(log, "error getting reorder data map: %v", rp.error());
    return util::Fail(rp.error());
  }
  auto roq = getWhatIfPolicyMap(app, PolicyColumn::ROQ, item, s, what_if, history, days);
  if (!roq) {
    LogErrorf(log, "error getting roq data map: %v", roq.error());
    return util::Fail(roq.error());
  }
  auto lt = getWhatIfPolicyMap(app, PolicyColumn::LeadTime, item, s, what_if, history, days);
  if (!lt) {
    LogErrorf(log, "error getting lead time data map: %v", lt.error());
    return util::Fail(lt.error());
  }
  StockLine out = SimulateStock(start_stock, days, demand, **rp, **roq, **lt);
  cache::StoreInCache<StockLine>(key, out);
  return out;
}

// Turns transactions into per-day demand using the item's outlier statistics, builds the day
// range, and simulates from the given start stock. A range whose start is after its end fails
// here.
util::Result<StockLine> getWhatIfGraphData(App& app, const std::string& item, double start_stock,
                                           const ZonedTime& start, const ZonedTime& end, const Points& transactions,
                                           const settings::E2ETransactionSettings& s, bool remove_outliers,
                                           const WhatIfValues& what_if, const ItemHistory& history) {
  const std::string key =
      cache::GenerateCacheKey(std::string_view("getWhatIfGraphData"), item, start_stock, FormatRfc3339(start),
                              FormatRfc3339(end), PointsKey(transactions), s, remove_outliers, what_if, history);
  if (auto cached = cache::GetFromCache<StockLine>(key)) return *cached;
  auto stats = getLumexOutlierStats(app, item, remove_outliers, s);
  if (!stats) return util::Fail(stats.error());
  const DayMap demand = groupUnitsPerDayWithOutlierRemoval(transactions, *stats);
  auto days = buildSimulationDateRange(start, end);
  if (!days) return util::Fail(days.error());
  auto out = simulateInventory(app, item, s, start_stock, *days, demand, what_if, history);
  if (!out) return util::Fail(out.error());
  cache::StoreInCache<StockLine>(key, *out);
  return *out;
}

}  // namespace app
