// The stock graph of one item: the actual stock rebuilt backwards from today's stock,
// the optimal stock, the forecast and the policy series, in one call.

#include <algorithm>
#include <exception>

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "app/features/simulation/transactions.hpp"
#include "app/utils/convert.hpp"

namespace app {

using namespace std::chrono;

namespace {

// The earlier of the time and now, on the wall clock.
ZonedTime NotAfterNow(const ZonedTime& t, const ZonedTime& now) { return WallClockAfter(t, now) ? now : t; }

// Orders by local wall-clock time, not by instant, so points are placed by the day and hour shown
// in their own zone; it is a strict ordering, which stable_sort needs.
bool OlderFirst(const TransactionGraphData& a, const TransactionGraphData& b) {
  return a.Date.Local() < b.Date.Local();
}

// The three stock lines of one item, built together so that they share a start day and a start
// stock.
struct Variations {
  StockLine per_transaction;
  StockLine per_day;
  StockLine optimal;
};

// Rebuilds the actual stock from the current units, collapses it to one point per day up to today,
// then simulates the optimal stock from the oldest day's stock over the same span. With no
// transactions, all three lines stay empty and this is not an error.
util::Result<Variations> getTransactionGraphDataVariations(App& app, const std::string& item,
                                                           const settings::E2ETransactionSettings& s, double current,
                                                           const Points& transactions, bool remove_outliers,
                                                           const WhatIfValues& what_if, const ItemHistory& history) {
  Variations out;
  if (transactions.empty()) return out;
  auto actual = getTransactionGraphDataInternal(app, item, s, current, transactions, what_if, history);
  if (!actual) return util::Fail(actual.error());
  out.per_transaction = std::move(*actual);
  // fillMissingDays runs up to TransactionNow, so the per-day line ends today even when the newest
  // transaction is older.
  out.per_day = fillMissingDays(collapseDataPerDay(out.per_transaction));
  const ZonedTime now = TransactionNow();
  // If the per-day line is empty, for example when every point lies on a day after today, the
  // simulation starts now with zero stock.
  ZonedTime start = now;
  double start_stock = 0;
  if (!out.per_day.empty()) {
    start = out.per_day.front().Date;
    start_stock = out.per_day.front().Value;
  }
  // Starting from the oldest per-day point makes the optimal line begin at the same stock as the
  // actual line, so the two can be compared day by day.
  auto optimal =
      getWhatIfGraphData(app, item, start_stock, start, now, transactions, s, remove_outliers, what_if, history);
  if (!optimal) return util::Fail(optimal.error());
  out.optimal = std::move(*optimal);
  return out;
}

// Assembles the whole graph: project and settings first, then a cache lookup, then the actual,
// per-day and optimal lines, the policy series, and the forecast. Any failure is logged and
// returned, and nothing is cached.
util::Result<TransactionGraphDataHolder> GraphData(App& app, const std::string& item, bool remove_outliers,
                                                   double growth, const WhatIfValues& what_if,
                                                   const ItemHistory& history) {
  auto loaded = app.RequireProject("GetTransactionGraphData");
  if (!loaded) return util::Fail(loaded.error());
  auto s = GetE2ETransactionSettings(app);
  if (!s) return util::Fail(s.error());
  const ZonedTime now = TransactionNow();
  // Today's date is part of the key: the result's days end today.
  const std::string key = cache::GenerateCacheKey(std::string_view("GetTransactionGraphData"), item, *s,
                                                  remove_outliers, growth, what_if, history, DayKey(now));
  // A cache hit returns the stored holder as it is; no part of it is recomputed.
  if (auto cached = cache::GetFromCache<TransactionGraphDataHolder>(key)) return *cached;
  const util::Context log = app.Ctx().ctx;
  // Logs the error under the app's context and turns it into the failed result, so each step below
  // is one line.
  auto fail = [&](std::string_view text, const util::Error& err) {
    LogErrorf(log, text, err);
    return util::Fail(err);
  };

  // The stock on hand today, from which the actual line is rebuilt backwards.
  auto current = getTransactionCurrentUnits(app, item, *s);
  if (!current) return fail("error getting current units: %v", current.error());
  auto transactions = LumexTransactionPoints(app, item, *s);
  if (!transactions) return fail("error getting graph data variations: %v", transactions.error());
  auto variations =
      getTransactionGraphDataVariations(app, item, *s, *current, **transactions, remove_outliers, what_if, history);
  if (!variations) return fail("error getting graph data variations: %v", variations.error());

  TransactionGraphDataHolder out;
  out.DataPoints = std::move(variations->per_transaction);
  out.CollapsedGraphData = std::move(variations->per_day);
  out.OptimalGraphData = std::move(variations->optimal);

  // Clamping the first day to now keeps buildSimulationDateRange from failing when the oldest
  // point is dated in the future; with no points, the range is today alone.
  const ZonedTime first = out.CollapsedGraphData.empty() ? now : NotAfterNow(out.CollapsedGraphData.front().Date, now);
  auto days = buildSimulationDateRange(first, now);
  if (!days) return fail("error getting date range: %v", days.error());

  // One policy series: the column to read, the holder field that receives it, the log format used
  // on failure, and whether it is computed at all.
  struct Series {
    PolicyColumn which;
    Points* target;
    std::string_view log;
    bool wanted;
  };
  // Safety stock and max stock are computed only when their master data column is set; otherwise
  // their fields are left as the holder was built.
  const Series series[] = {
      {PolicyColumn::ReorderPoint, &out.ReorderPointData, "error getting reorder point: %v", true},
      {PolicyColumn::ROQ, &out.ROQData, "error getting roq: %v", true},
      {PolicyColumn::SafetyStock, &out.SafetyStockData, "error getting safety stock: %v",
       !s->MasterDataSafetyColumn.empty()},
      {PolicyColumn::MaxStock, &out.MaxStockData, "error getting max stock: %v", !s->MasterDataMaxColumn.empty()},
      {PolicyColumn::LeadTime, &out.LeadTimeData, "error getting lead time: %v", true},
  };
  // The first failing series stops the whole call, so a partly filled holder is never cached or
  // returned.
  for (const auto& one : series) {
    if (!one.wanted) continue;
    auto data = WhatIfPolicySeries(app, one.which, item, *s, what_if, history, *days);
    if (!data) return fail(one.log, data.error());
    *one.target = **data;
  }

  auto forecast =
      TransactionForecastGraph(app, item, *s, **transactions, growth, *current, remove_outliers, what_if, history);
  if (!forecast) return fail("error getting forecast graph data: %v", forecast.error());
  out.ForecastGraphData = std::move(*forecast);
  // The optimal line is collapsed and gap-filled like the actual line, while the forecast uses its
  // own filler.
  out.CollapsedOptimalGraphData = fillMissingDays(collapseDataPerDay(out.OptimalGraphData));
  out.CollapsedForecastGraphData = fillMissingDaysForecast(collapseDataPerDay(out.ForecastGraphData));
  // The key includes today's day, so a stored result is reused only on the same day.
  cache::StoreInCache<TransactionGraphDataHolder>(key, out);
  return out;
}

}  // namespace

// Any std::exception thrown while building the graph is logged and returned as an error instead of
// propagating; other exception types still propagate.
util::Result<TransactionGraphDataHolder> GetTransactionGraphData(App& app, const std::string& item,
                                                                 bool remove_outliers, double growth,
                                                                 const WhatIfValues& what_if,
                                                                 const ItemHistory& history) {
  try {
    return GraphData(app, item, remove_outliers, growth, what_if, history);
  } catch (const std::exception& e) {
    LogErrorf(app.Ctx().ctx, "PANIC in GetTransactionGraphData: %v\n%s", e.what(), "");
    return util::Fail(util::Errorf("error building the stock graph: %s", e.what()));
  }
}

// Reads the settings, then hands them to the transaction point lookup.
util::Result<Points> getTransactionGraphDataPoints(App& app, const std::string& item) {
  auto s = GetE2ETransactionSettings(app);
  if (!s) return util::Fail(s.error());
  return getLumexTransactionGraphDataPoints(app, item, *s);
}

// Walks the transactions from newest to oldest, undoing each one to get the stock just before it.
// For example, with 100 on hand, a sale of 10 gives 110 before it, and an older procurement of 30
// then gives 80. Point 0 is now with the current stock. Purchases get a suggested amount when the
// stock before them was at or below that day's reorder point.
util::Result<StockLine> getTransactionGraphDataInternal(App& app, const std::string& item,
                                                        const settings::E2ETransactionSettings& s, double current,
                                                        const Points& transactions, const WhatIfValues& what_if,
                                                        const ItemHistory& history) {
  const std::string key = cache::GenerateCacheKey(std::string_view("getTransactionGraphDataInternal"), item, s, current,
                                                  PointsKey(transactions), what_if);
  if (auto cached = cache::GetFromCache<StockLine>(key)) return *cached;
  const ZonedTime now = TransactionNow();
  // One point per transaction plus the leading point for now.
  StockLine out(transactions.size() + 1);
  out[0] = {now, current, false, 0, 0};
  double running = current;
  for (std::size_t k = 0; k < transactions.size(); ++k) {
    const auto& t = transactions[k];
    // A single unit value that cannot be parsed fails the whole line.
    auto units = utils::ToFloat(t.Units);
    if (!units) {
      LogErrorf(app.Ctx().ctx, "conversion error: %v", units.error());
      return util::Fail(units.error());
    }
    // Only the "procurement" type adds stock; every other type is treated as an outflow.
    const bool purchase = t.Type == "procurement";
    const double before = purchase ? running - *units : running + *units;
    out[k + 1] = {t.Date, before, purchase, purchase ? *units : 0, 0};
    running = before;
  }

  // The last transaction is taken as the oldest, which relies on the newest-first order used
  // above, and it is clamped to now.
  const ZonedTime oldest = transactions.empty() ? now : NotAfterNow(transactions.back().Date, now);
  auto days = buildSimulationDateRange(oldest, now);
  if (!days) return util::Fail(days.error());
  auto rp = getWhatIfPolicyMap(app, PolicyColumn::ReorderPoint, item, s, what_if, history, *days);
  if (!rp) {
    LogErrorf(app.Ctx().ctx, "error getting reorder data map: %v", rp.error());
    return util::Fail(rp.error());
  }
  auto roq = getWhatIfPolicyMap(app, PolicyColumn::ROQ, item, s, what_if, history, *days);
  if (!roq) {
    LogErrorf(app.Ctx().ctx, "error getting roq data map: %v", roq.error());
    return util::Fail(roq.error());
  }
  const DayMap& rp_days = **rp;
  const DayMap& roq_days = **roq;
  // Only purchase points get a suggestion. The negated comparison also skips a NaN stock or
  // reorder point, and days missing from either map are skipped.
  for (auto& p : out) {
    if (!p.IsPurchase) continue;
    const std::string day = DayKey(p.Date);
    auto r = rp_days.find(day);
    auto q = roq_days.find(day);
    if (r == rp_days.end() || q == roq_days.end() || !(p.Value <= r->second)) continue;
    // A positive ROQ gives the smallest multiple that lifts the stock above the reorder point; a
    // ROQ that is not positive is stored as it is.
    p.SuggestedPurchaseAmount = q->second > 0 ? OrderAmount(p.Value, r->second, q->second) : q->second;
  }
  cache::StoreInCache<StockLine>(key, out);
  return out;
}

// Keeps one point per day key. The first point seen for a day supplies its fields, with the date
// normalised. Each later point on that day overwrites the value and can set the purchase flag.
// With the newest-first transaction line, the day's value is the stock before its earliest
// transaction.
StockLine collapseDataPerDay(const StockLine& points) {
  std::map<std::string, std::size_t> index;
  StockLine out;
  for (const auto& p : points) {
    // index maps a day key to that day's position in out, so a repeat day updates its existing
    // point.
    auto [it, added] = index.emplace(DayKey(p.Date), out.size());
    if (added) {
      TransactionGraphData day = p;
      day.Date = utils::NormalizeDate(p.Date);
      out.push_back(day);
      continue;
    }
    auto& day = out[it->second];
    day.Value = p.Value;
    if (p.IsPurchase) day.IsPurchase = true;
  }
  // Normalised dates leave no two points on one day, so this yields oldest first.
  std::stable_sort(out.begin(), out.end(), OlderFirst);
  return out;
}

// Fills from the oldest point, which is the front after collapseDataPerDay, through today.
StockLine fillMissingDays(StockLine points) {
  if (points.empty()) return {};
  const ZonedTime first = points.front().Date;
  return fillMissingDaysInternal(std::move(points), first, TransactionNow());
}

// Walks the days from last back to first, newest first. A day with a point takes that point. A day
// without one repeats the value of the nearest newer point, since between transactions the stock
// equals the stock before the next one. It expects at most one point per day, as
// collapseDataPerDay produces.
StockLine fillMissingDaysInternal(StockLine points, const ZonedTime& first, const ZonedTime& last) {
  if (points.empty()) return {};
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return OlderFirst(b, a); });
  // Points on days after the last day are not drawn, and do not stand in for the days before.
  std::size_t next = 0;
  while (next < points.size() && CalendarDay(points[next].Date) > CalendarDay(last)) ++next;
  // If every point lies after the last day, the oldest point's value fills the range.
  double carried = next < points.size() ? points[next].Value : points.back().Value;
  StockLine out;
  for (ZonedTime d = last; CalendarDay(d) >= CalendarDay(first); d = AddDays(d, -1)) {
    if (next < points.size() && utils::IsSameDay(points[next].Date, d)) {
      out.push_back(points[next]);
      carried = points[next].Value;
      ++next;
    } else {
      out.push_back({d, carried, false, 0, 0});
    }
  }
  // The walk ran newest first; reversing it returns the days oldest first.
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace app
