// The three-month stock forecast of an item: the policy run from today's stock with
// last year's sales of the same weeks as demand.

#include "app/cache/cache.hpp"
#include "app/features/simulation/transactions.hpp"
#include "app/utils/convert.hpp"

namespace app {

using namespace std::chrono;

namespace {

// The ISO 8601 week number of the time's calendar day.
unsigned IsoWeek(const ZonedTime& t) {
  // The day is taken from local time, so the week follows the local calendar day rather than the
  // UTC one.
  const local_days day = floor<days>(t.Local());
  // The Thursday of the same week decides the ISO year.
  const local_days thursday = day - days(weekday(day).iso_encoding() - 1) + days(3);
  const year_month_day ymd(thursday);
  const local_days jan1{ymd.year() / January / 1};
  // Integer division counts whole weeks from 1 January of the Thursday's year. For example, a
  // Thursday 10 days after 1 January gives 10 / 7 = 1, plus 1, so week 2.
  return static_cast<unsigned>((thursday - jan1).count() / 7 + 1);
}

}  // namespace

// The window runs from now to three months ahead. Each caller reads it anew, so calls made on
// different days get different windows.
ForecastWindow getForecastDateRange() {
  const ZonedTime now = TransactionNow();
  return {now, AddMonths(now, 3)};
}

// Procurement points are skipped. Every other point is moved 12 months forward, so that last
// year's sales land in this year's window, and is kept only when WallClockAfter places it after
// the window's start and before its end. Units and type are carried over unchanged.
Points filterDatapointsForForecast(const Points& points) {
  const ForecastWindow window = getForecastDateRange();
  Points out;
  for (const auto& p : points) {
    if (p.Type == "procurement") continue;
    const ZonedTime moved = AddMonths(p.Date, 12);  // 29 February moves to 1 March
    if (WallClockAfter(moved, window.first) && WallClockAfter(window.last, moved)) {
      out.push_back({p.Units, moved, p.Type});
    }
  }
  return out;
}

// Points are grouped by ISO week number alone, so points with the same week number from different
// years are merged. std::map orders the output by week number, not by date.
Points getWeeklyAverageDatapoints(const Points& points, double growth) {
  struct Week {
    ZonedTime first;
    double sum = 0;
    int count = 0;
  };
  std::map<unsigned, Week> weeks;
  for (const auto& p : points) {
    auto [it, added] = weeks.try_emplace(IsoWeek(p.Date));
    // The first point seen in a week anchors that week's date, so the order of the input decides
    // which date is used.
    if (added) it->second.first = p.Date;
    auto units = utils::ToFloat(p.Units);
    // Units that don't parse add zero to the sum but still count toward the average.
    it->second.sum += units ? *units : 0.0;
    it->second.count += 1;
  }
  Points out;
  for (const auto& [number, week] : weeks) {
    // count is at least 1, because an entry is only created when a point is added. The average is
    // scaled by (1 + growth): for example, an average of 10 with growth 0.05 gives 10.5.
    const double average = week.sum / week.count;
    out.push_back({average + growth * average, utils::StartOfWeek(week.first), ""});
  }
  return out;
}

StockLine fillMissingDaysForecast(StockLine points) {
  // An empty line is returned as it is, without reading the window.
  if (points.empty()) return {};
  const ForecastWindow window = getForecastDateRange();
  return fillMissingDaysInternal(std::move(points), window.first, window.last);
}

// The same demand series that TransactionForecastGraph builds: last year's sales moved into the
// window and averaged per week.
util::Result<Points> getForecastDataPoints(App& app, const std::string& item, double growth) {
  auto transactions = getTransactionGraphDataPoints(app, item);
  if (!transactions) return util::Fail(transactions.error());
  if (transactions->empty()) return Points{};
  return getWeeklyAverageDatapoints(filterDatapointsForForecast(*transactions), growth);
}

// Loads the transaction settings and the item's transaction points, then hands them to
// TransactionForecastGraph. Either load's error is passed on.
util::Result<StockLine> getTransactionForecastGraph(App& app, const std::string& item, double growth, double current,
                                                    bool remove_outliers, const WhatIfValues& what_if,
                                                    const ItemHistory& history) {
  auto s = GetE2ETransactionSettings(app);
  if (!s) return util::Fail(s.error());
  auto transactions = LumexTransactionPoints(app, item, *s);
  if (!transactions) return util::Fail(transactions.error());
  return TransactionForecastGraph(app, item, *s, **transactions, growth, current, remove_outliers, what_if, history);
}

util::Result<StockLine> TransactionForecastGraph(App& app, const std::string& item,
                                                 const settings::E2ETransactionSettings& s, const Points& transactions,
                                                 double growth, double current, bool remove_outliers,
                                                 const WhatIfValues& what_if, const ItemHistory& history) {
  const ForecastWindow window = getForecastDateRange();
  // The window moves with the date, so the date is part of the key.
  const std::string key =
      cache::GenerateCacheKey(std::string_view("getTransactionForecastGraph"), item, growth, current, remove_outliers,
                              s, PointsKey(transactions), what_if, history, DayKey(window.first));
  // The cache is checked before the empty-input test, so even an empty input costs only a lookup
  // when it is cached.
  if (auto cached = cache::GetFromCache<StockLine>(key)) return *cached;
  if (transactions.empty()) return StockLine{};
  const Points demand = getWeeklyAverageDatapoints(filterDatapointsForForecast(transactions), growth);
  // Demand is empty when none of last year's points fall in the window. An empty line is returned
  // and nothing is cached.
  if (demand.empty()) return StockLine{};
  auto out =
      getWhatIfGraphData(app, item, current, window.first, window.last, demand, s, remove_outliers, what_if, history);
  if (!out) return util::Fail(out.error());
  // Only successful results are cached; errors are returned each time.
  cache::StoreInCache<StockLine>(key, *out);
  return *out;
}

}  // namespace app
