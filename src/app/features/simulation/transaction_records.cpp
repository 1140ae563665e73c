// JSON forms of the transaction and stock records, and the clock and calendar helpers
// of the stock views.

#include <ctime>
#include <mutex>

#include "app/features/simulation/transactions.hpp"
#include "util/format.hpp"

namespace app {

using namespace std::chrono;
using Json = nlohmann::ordered_json;

namespace {

double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

std::mutex& ClockMutex() {
  static std::mutex mu;
  return mu;
}
std::function<ZonedTime()>& Clock() {
  static std::function<ZonedTime()> clock;
  return clock;
}

ZonedTime SystemNow() {
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(now));
  std::tm local{};
  localtime_r(&t, &local);
  return ZonedTime{sys_time<nanoseconds>(now.time_since_epoch()), seconds(local.tm_gmtoff)};
}

}  // namespace

ZonedTime TransactionNow() {
  std::function<ZonedTime()> clock;
  {
    std::lock_guard lock(ClockMutex());
    clock = Clock();
  }
  return clock ? clock() : SystemNow();
}

void SetTransactionClock(std::function<ZonedTime()> clock) {
  std::lock_guard lock(ClockMutex());
  Clock() = std::move(clock);
}

std::string DayKey(const ZonedTime& t) {
  const year_month_day d(floor<days>(t.Local()));
  return util::Format("%04d-%02d-%02d", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                      static_cast<unsigned>(d.day()));
}

std::string FormatRfc3339(const ZonedTime& t) {
  const auto local = t.Local();
  const auto day = floor<days>(local);
  const hh_mm_ss<nanoseconds> clock(local - day);
  std::string out = DayKey(t) + util::Format("T%02d:%02d:%02d", clock.hours().count(), clock.minutes().count(),
                                             clock.seconds().count());
  if (auto ns = clock.subseconds().count(); ns != 0) {
    std::string frac = util::Format("%09d", ns);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  const auto off = t.offset.count();
  if (off == 0) return out + "Z";
  const auto abs = off < 0 ? -off : off;
  return out + util::Format("%s%02d:%02d", off < 0 ? "-" : "+", abs / 3600, (abs % 3600) / 60);
}

std::vector<std::string> DayTexts(const std::vector<ZonedTime>& days) {
  std::vector<std::string> out;
  out.reserve(days.size());
  for (const auto& d : days) out.push_back(FormatRfc3339(d));
  return out;
}

ZonedTime AddDays(const ZonedTime& t, long n) { return ZonedTime::FromLocal(t.Local() + days(n), t.offset); }

ZonedTime AddMonths(const ZonedTime& t, int n) {
  const auto local = t.Local();
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const year_month ym = year_month(ymd.year(), ymd.month()) + months(n);
  // Days beyond the month's end carry over into the next month.
  const local_days first{ym / 1};
  const local_days target = first + days(static_cast<unsigned>(ymd.day()) - 1);
  return ZonedTime::FromLocal(target + (local - day), t.offset);
}

void to_json(Json& j, const TransactionGraphDataPoint& v) {
  j = Json::object();
  j["Units"] = Finite(v.Units);
  j["Date"] = FormatRfc3339(v.Date);
  j["Type"] = v.Type;
}

void to_json(Json& j, const TransactionGraphData& v) {
  j = Json::object();
  j["date"] = FormatRfc3339(v.Date);
  j["value"] = Finite(v.Value);
  j["is_purchase"] = v.IsPurchase;
  j["purchase_amount"] = Finite(v.PurchaseAmount);
  j["suggested_purchase_amount"] = Finite(v.SuggestedPurchaseAmount);
}

void to_json(Json& j, const TransactionGraphDataHolder& v) {
  j = Json::object();
  j["reorder_point_data"] = v.ReorderPointData;
  j["roq_data"] = v.ROQData;
  j["lead_time_data"] = v.LeadTimeData;
  j["safety_stock_data"] = v.SafetyStockData;
  j["max_stock_data"] = v.MaxStockData;
  j["collapsed_graph_data"] = v.CollapsedGraphData;
  j["data"] = v.DataPoints;
  j["optimal_data"] = v.OptimalGraphData;
  j["collapsed_optimal_graph_data"] = v.CollapsedOptimalGraphData;
  j["forecast_graph_data"] = v.ForecastGraphData;
  j["collapsed_forecast_graph_data"] = v.CollapsedForecastGraphData;
}

void to_json(Json& j, const LumexColumnsByTable& v) {
  j = Json::object();
  j["procurement_columns"] = v.procurement_columns;
  j["sale_columns"] = v.sale_columns;
}

}  // namespace app
