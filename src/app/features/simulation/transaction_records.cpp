// JSON forms of the transaction and stock records, and the clock and calendar helpers
// of the stock views.

#include <bit>
#include <ctime>
#include <mutex>

#include "app/features/simulation/transactions.hpp"
#include "util/json_fields.hpp"

// Times travel as RFC 3339 text with their own offset.
template <>
struct nlohmann::adl_serializer<app::ZonedTime> {
  // Each time is written as its RFC 3339 text with the value's own offset, so a JSON time carries
  // the wall-clock reading and its zone together.
  template <typename BasicJson>
  static void to_json(BasicJson& j, const app::ZonedTime& t) {
    j = app::FormatRfc3339(t);
  }
};

template <>
struct util::fields::Describe<app::TransactionGraphDataPoint> {
  using R = app::TransactionGraphDataPoint;
  // Pairs each JSON key with the member it reads; the to_json overloads at the end of this file
  // pass the record to util::fields::ToJson, which uses these pairs.
  static constexpr auto kFields = std::make_tuple(F("Units", &R::Units), F("Date", &R::Date), F("Type", &R::Type));
};

template <>
struct util::fields::Describe<app::TransactionGraphData> {
  using R = app::TransactionGraphData;
  static constexpr auto kFields =
      std::make_tuple(F("date", &R::Date), F("value", &R::Value), F("is_purchase", &R::IsPurchase),
                      F("purchase_amount", &R::PurchaseAmount),
                      F("suggested_purchase_amount", &R::SuggestedPurchaseAmount));
};

template <>
struct util::fields::Describe<app::TransactionGraphDataHolder> {
  using R = app::TransactionGraphDataHolder;
  static constexpr auto kFields = std::make_tuple(
      F("reorder_point_data", &R::ReorderPointData), F("roq_data", &R::ROQData),
      F("lead_time_data", &R::LeadTimeData), F("safety_stock_data", &R::SafetyStockData),
      F("max_stock_data", &R::MaxStockData), F("collapsed_graph_data", &R::CollapsedGraphData),
      F("data", &R::DataPoints), F("optimal_data", &R::OptimalGraphData),
      F("collapsed_optimal_graph_data", &R::CollapsedOptimalGraphData),
      F("forecast_graph_data", &R::ForecastGraphData),
      F("collapsed_forecast_graph_data", &R::CollapsedForecastGraphData));
};

template <>
struct util::fields::Describe<app::LumexColumnsByTable> {
  using R = app::LumexColumnsByTable;
  static constexpr auto kFields =
      std::make_tuple(F("procurement_columns", &R::procurement_columns), F("sale_columns", &R::sale_columns));
};

namespace app {

using namespace std::chrono;
using Json = nlohmann::ordered_json;

namespace {

// The value in decimal, zero-padded to width digits (a minus sign before them).
void AppendPadded(std::string& out, std::int64_t value, int width) {
  // The sign goes out before any padding, so -5 at width 2 becomes "-05", not "0-5".
  if (value < 0) {
    out += '-';
    value = -value;
  }
  // 24 chars hold the 19 digits of any positive int64 with room to spare.
  char digits[24];
  int n = 0;
  // A do-while writes one digit even for zero, so 0 at width 2 gives "00".
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  // Zeros fill only up to width; a longer value is never cut, so 12345 at width 2 stays "12345".
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

// Guards the clock override below; both are function-local statics, built on first use.
std::mutex& ClockMutex() {
  static std::mutex mu;
  return mu;
}
// An empty function here means TransactionNow falls back to the system clock.
std::function<ZonedTime()>& Clock() {
  static std::function<ZonedTime()> clock;
  return clock;
}

// The offset is the one localtime_r reports for this moment in the process's local zone, through
// the tm_gmtoff field, so it changes across daylight-saving shifts.
ZonedTime SystemNow() {
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(now));
  std::tm local{};
  localtime_r(&t, &local);
  return ZonedTime{sys_time<nanoseconds>(now.time_since_epoch()), seconds(local.tm_gmtoff)};
}

}  // namespace

// The function is copied under the lock and called after the lock is released, so a slow clock
// does not block SetTransactionClock, and a clock that itself calls SetTransactionClock does not
// deadlock on the non-recursive mutex.
ZonedTime TransactionNow() {
  std::function<ZonedTime()> clock;
  {
    std::lock_guard lock(ClockMutex());
    clock = Clock();
  }
  return clock ? clock() : SystemNow();
}

// Passing an empty function restores the system clock.
void SetTransactionClock(std::function<ZonedTime()> clock) {
  std::lock_guard lock(ClockMutex());
  Clock() = std::move(clock);
}

// The day comes from the local wall-clock time, not UTC, so 23:30 at +02:00 and 21:30Z, the same
// instant, give the same key.
std::string DayKey(const ZonedTime& t) {
  const year_month_day d(floor<days>(t.Local()));
  std::string out;
  out.reserve(10);
  AppendPadded(out, static_cast<int>(d.year()), 4);
  out += '-';
  AppendPadded(out, static_cast<unsigned>(d.month()), 2);
  out += '-';
  AppendPadded(out, static_cast<unsigned>(d.day()), 2);
  return out;
}

// hh_mm_ss splits the time since local midnight into fields; the date part is reused from DayKey.
std::string FormatRfc3339(const ZonedTime& t) {
  const auto local = t.Local();
  const auto day = floor<days>(local);
  const hh_mm_ss<nanoseconds> clock(local - day);
  std::string out = DayKey(t);
  out.reserve(35);
  out += 'T';
  AppendPadded(out, clock.hours().count(), 2);
  out += ':';
  AppendPadded(out, clock.minutes().count(), 2);
  out += ':';
  AppendPadded(out, clock.seconds().count(), 2);
  // The fraction is written to nine digits, and trailing zeros are then dropped: 500000000 ns
  // gives ".5", and 120 ns gives ".00000012". A whole second has no fraction at all.
  if (auto ns = clock.subseconds().count(); ns != 0) {
    std::string frac;
    AppendPadded(frac, ns, 9);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  // A zero offset is written "Z". Otherwise -5400 s gives abs 5400, 5400/3600 = 1 and
  // (5400%3600)/60 = 30, so "-01:30". Seconds below a whole minute are dropped.
  const auto off = t.offset.count();
  if (off == 0) return out + "Z";
  const auto abs = off < 0 ? -off : off;
  out += off < 0 ? '-' : '+';
  AppendPadded(out, abs / 3600, 2);
  out += ':';
  AppendPadded(out, (abs % 3600) / 60, 2);
  return out;
}

namespace {

// FNV-1a a word at a time, with a shift that spreads the high bits.
struct Hash {
  // These are the standard 64-bit FNV offset basis and prime. Each call folds in a whole 64-bit
  // word, not one byte.
  std::uint64_t value = 0xcbf29ce484222325ULL;
  void Mix(std::uint64_t v) {
    value ^= v;
    value *= 0x100000001b3ULL;
    value ^= value >> 29;
  }
  // Both the instant and the offset are mixed in, so one instant seen under two offsets gives two
  // different hashes.
  void Mix(const ZonedTime& t) {
    Mix(static_cast<std::uint64_t>(t.instant.time_since_epoch().count()));
    Mix(static_cast<std::uint64_t>(t.offset.count()));
  }
};

}  // namespace

// An empty list gives the empty key. Otherwise the key names the first and last time, the count
// and an order-sensitive hash of every element, so the same days in another order give a different
// key.
std::string DaysKey(const std::vector<ZonedTime>& days) {
  if (days.empty()) return {};
  Hash hash;
  for (const auto& d : days) hash.Mix(d);
  return FormatRfc3339(days.front()) + "/" + FormatRfc3339(days.back()) + "/" + std::to_string(days.size()) + "/" +
         std::to_string(hash.value);
}

std::string PointsKey(const Points& points) {
  Hash hash;
  for (const auto& p : points) {
    // Bit-casting hashes the exact bits, so 0.0 and -0.0 count as different units.
    hash.Mix(std::bit_cast<std::uint64_t>(p.Units));
    hash.Mix(p.Date);
    for (char c : p.Type) hash.Mix(static_cast<unsigned char>(c));
    // 0x100 cannot come from an unsigned char, so it marks each boundary unambiguously: "ab" then
    // "c" hashes differently from "a" then "bc".
    hash.Mix(0x100);  // end of the type
  }
  return std::to_string(points.size()) + "/" + std::to_string(hash.value);
}

std::string DayMapKey(const DayMap& map) {
  Hash hash;
  for (const auto& [day, value] : map) {
    for (char c : day) hash.Mix(static_cast<unsigned char>(c));
    hash.Mix(0x100);  // end of the day
    hash.Mix(std::bit_cast<std::uint64_t>(value));
  }
  // The key is the entry count and the hash, in that order.
  return std::to_string(map.size()) + "/" + std::to_string(hash.value);
}

local_days CalendarDay(const ZonedTime& t) { return floor<days>(t.Local()); }

// Compares local wall-clock readings, not instants, so 10:00+02:00 is after 09:00Z even though it
// is the earlier instant.
bool WallClockAfter(const ZonedTime& a, const ZonedTime& b) { return a.Local() > b.Local(); }

// Uses only zone_of's fixed offset, so the result is midnight at that offset, whatever the day's
// real zone rules would give.
ZonedTime MidnightIn(local_days day, const ZonedTime& zone_of) {
  return ZonedTime::FromLocal(local_time<nanoseconds>(day), zone_of.offset);
}

// The offset is kept fixed, so each added day is exactly 24 hours.
ZonedTime AddDays(const ZonedTime& t, long n) { return ZonedTime::FromLocal(t.Local() + days(n), t.offset); }

// The time of day is kept, through local - day, and the offset stays the same.
ZonedTime AddMonths(const ZonedTime& t, int n) {
  const auto local = t.Local();
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const year_month ym = year_month(ymd.year(), ymd.month()) + months(n);
  // Days beyond the month's end carry over into the next month.
  const local_days first{ym / 1};
  // A day past the month's end rolls over: day 31 moved into a 28-day month is first-of-month + 30
  // days, which lands on the 3rd of the month after.
  const local_days target = first + days(static_cast<unsigned>(ymd.day()) - 1);
  return ZonedTime::FromLocal(target + (local - day), t.offset);
}

// These overloads sit in app, beside their types, so that nlohmann's argument-dependent lookup
// finds them.
void to_json(Json& j, const TransactionGraphDataPoint& v) { j = util::fields::ToJson(v); }
void to_json(Json& j, const TransactionGraphData& v) { j = util::fields::ToJson(v); }
void to_json(Json& j, const TransactionGraphDataHolder& v) { j = util::fields::ToJson(v); }
void to_json(Json& j, const LumexColumnsByTable& v) { j = util::fields::ToJson(v); }

}  // namespace app
