/*
 * Implements the aggregate and scalar kinds behind the custom SQL functions. Date text is parsed
 * into Instants and turned into whole-day indices against a reference instant, and the day-based
 * aggregates add each row's movement into a DayMap keyed by that index. At Done the map's
 * movements are overwritten in place by levels, rebuilt backwards from an end value (ultimo) or
 * from a start value (primo), and those levels are then averaged or counted. The StdDev-based
 * kinds collect plain values instead, and StdXXDev reuses StdDev's Done for the mean and deviation
 * before it trims the values.
 */
#include "dbtools/functions.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <random>

namespace dbtools {

namespace {

// 0001-01-01 00:00:00 UTC.
constexpr std::int64_t kMinDateSec = -62135596800;

// An empty view also counts as digits only, but ParseDate passes only substrings of fixed length,
// so that case never reaches it.
bool Digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Assumes digits only, which Digits has checked; at most four digits arrive here, so "2024" gives
// 2024 and the int cannot overflow.
int ToInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// The movement recorded for day i, or 0 for a day without rows; find is used because operator[]
// would insert an entry.
double Level(const DayMap& m, std::int64_t i) {
  auto it = m.find(i);
  return it == m.end() ? 0.0 : it->second;
}

// Ultimo rule: level(0) = E + M(0), level(i) = level(i - 1) + M(i), written into the map.
void RebuildUltimo(DayMap& m, double end_value, std::int64_t count) {
  // Each day's movement is replaced by its level, e.g. E = 10, M(0) = 2, M(1) = -3 gives levels 12
  // and 9. The map must therefore be rebuilt only once, and a count of zero or less changes
  // nothing.
  double level = end_value;
  for (std::int64_t i = 0; i < count; ++i) {
    level += Level(m, i);
    m[i] = level;
  }
}

// Average of the ultimo levels over days 0 .. days - 1; the end value when there are no days.
double UltimoAverage(DayMap& m, double end_value, std::int64_t days) {
  // A window of zero days, as when the first date is today, averages to the end value itself.
  if (days <= 0) return end_value;
  RebuildUltimo(m, end_value, days);
  double sum = 0;
  // The rebuild gave every day in 0 .. days - 1 an entry, so operator[] inserts nothing here; with
  // E = 10, M(0) = 2, M(1) = -3 and two days, the result is (12 + 9) / 2 = 10.5.
  for (std::int64_t i = 0; i < days; ++i) sum += m[i];
  return sum / static_cast<double>(days);
}

// Primo rule: level(P) = S - M(P), level(i) = level(i + 1) - M(i) for i = P - 1 .. 0.
void RebuildPrimo(DayMap& m, double start_value, std::int64_t start) {
  double level = start_value;
  // Walks from the start day down to 0, subtracting each movement: S = 5, P = 1, M(1) = 2, M(0) =
  // 1 give level(1) = 3 and level(0) = 2. Days above the start keep their raw movements.
  for (std::int64_t i = start; i >= 0; --i) {
    level -= Level(m, i);
    m[i] = level;
  }
}

}  // namespace

Instant Instant::Now() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Integer division truncates toward zero, so before 1970 the remainder comes out negative and
  // one second is borrowed: -1.5 s becomes sec -2, nsec 500'000'000.
  std::int64_t sec = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    --sec;
  }
  return Instant{sec, static_cast<std::int32_t>(rem)};
}

bool ParseDate(std::string_view t, Instant& out) {
  // Only the exact ten-character form passes; "2024-1-05" or a date followed by a time fails here.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  if (!Digits(t.substr(0, 4)) || !Digits(t.substr(5, 2)) || !Digits(t.substr(8, 2))) return false;
  using namespace std::chrono;
  year_month_day ymd{year(ToInt(t.substr(0, 4))), month(static_cast<unsigned>(ToInt(t.substr(5, 2)))),
                     day(static_cast<unsigned>(ToInt(t.substr(8, 2))))};
  // ok() rejects months outside 1..12 and days the month lacks, such as 2023-02-29.
  if (!ymd.ok()) return false;
  // sys_days counts days since 1970-01-01, so multiplying by 86400 gives the date's midnight in
  // seconds, which is negative for earlier dates.
  out = Instant{sys_days(ymd).time_since_epoch().count() * 86400LL, 0};
  return true;
}

Instant DateOrMin(std::string_view text) {
  Instant i;
  // Unparsable or empty text becomes the earliest date. Its day index is then huge, so a row date
  // falls outside any window, and a first date leaves the window's limit unchanged.
  if (!ParseDate(text, i)) i = Instant{kMinDateSec, 0};
  return i;
}

std::int64_t DaysBetweenDates(Instant a, Instant b) {
  __extension__ using I128 = __int128;
  // 128-bit arithmetic keeps the nanosecond difference from overflowing. It is then clamped to
  // int64 (about 292 years either way), so any spans longer than that give the same count.
  I128 d = (static_cast<I128>(a.sec) - b.sec) * 1'000'000'000 + (a.nsec - b.nsec);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t ns = d > kMax ? kMax : d < kMin ? kMin : static_cast<std::int64_t>(d);
  constexpr std::int64_t kHour = 3'600'000'000'000;
  // Whole hours and the leftover fraction are converted separately. For example, 36 h 30 min gives
  // 36.5 h, which is 1.52 days and truncates to 1; a 23-hour span is day 0.
  double hours = static_cast<double>(ns / kHour) + static_cast<double>(ns % kHour) / 3.6e12;
  return static_cast<std::int64_t>(std::fabs(hours / 24));
}

const std::array<std::string_view, 64>& CustomFunctionNames() {
  // Built on the first call and shared afterwards; the position of each name is its registration
  // order.
  static const std::array<std::string_view, 64> names = {"median",
                                                         "stddev",
                                                         "stddev6",
                                                         "stddev12",
                                                         "stddev52",
                                                         "stddev365",
                                                         "stddev156",
                                                         "stddevs",
                                                         "stddev6s",
                                                         "stddev12s",
                                                         "stddev52s",
                                                         "stddev365s",
                                                         "stddev156s",
                                                         "std90dev",
                                                         "std90dev6",
                                                         "std90dev12",
                                                         "std90dev52",
                                                         "std90dev365",
                                                         "std90dev156",
                                                         "std90devs",
                                                         "std90dev6s",
                                                         "std90dev12s",
                                                         "std90dev52s",
                                                         "std90dev365s",
                                                         "std90dev156s",
                                                         "std95dev",
                                                         "std95dev6",
                                                         "std95dev12",
                                                         "std95dev52",
                                                         "std95dev365",
                                                         "std95dev156",
                                                         "std95devs",
                                                         "std95dev6s",
                                                         "std95dev12s",
                                                         "std95dev52s",
                                                         "std95dev365s",
                                                         "std95dev156s",
                                                         "std99dev",
                                                         "std99dev6",
                                                         "std99dev12",
                                                         "std99dev52",
                                                         "std99dev365",
                                                         "std99dev156",
                                                         "std99devs",
                                                         "std99dev6s",
                                                         "std99dev12s",
                                                         "std99dev52s",
                                                         "std99dev365s",
                                                         "std99dev156s",
                                                         "zerocount30primo",
                                                         "zerocount365primo",
                                                         "zerocount30ultimo",
                                                         "zerocount365ultimo",
                                                         "zerocountultimoperiod",
                                                         "nonzerocount30ultimo",
                                                         "nonzerocount365ultimo",
                                                         "nonzerocountultimoperiod",
                                                         "average30ultimo",
                                                         "average365ultimo",
                                                         "average30ultimonow",
                                                         "average365ultimonow",
                                                         "weekdays",
                                                         "sqrt",
                                                         "rand"};
  return names;
}

// ---- StdDev family ----

double StdDev::Done() {
  // With a period count, missing values are padded with zeros: 9 values for 12 periods gain 3
  // zeros, so n is 12. A negative count leaves n as the number of rows.
  if (periods_ >= 0) {
    while (xs_.size() < static_cast<std::size_t>(periods_)) xs_.push_back(0);
  }
  double n = static_cast<double>(xs_.size());
  mean_ = sum_ / n;
  double q = 0;
  for (double v : xs_) q += (v - mean_) * (v - mean_);
  // The sample form divides by n - 1 and the population form by n. For values 2 and 4, q = 2, so
  // the population result is 1 and the sample result is about 1.414.
  double r = sample_ ? std::sqrt(q / (n - 1)) : std::sqrt(q / n);
  return r + 0.0;  // no negative zero
}

double StdXXDev::Done() {
  // StdDev::Done must run first, because it pads values() and sets mean(). Example, population
  // form with z = 2: values 1, 2, 3, 10 have mean 4 and sd about 3.54, so h is about 3.54 and the
  // band is 0.46..7.54. That keeps 1, 2, 3, whose mean is 2 and deviation about 0.816.
  double sd = std_dev_.Done();
  const std::vector<double>& xs = std_dev_.values();
  double n = static_cast<double>(xs.size());
  double h = sd * z_ / std::sqrt(n);
  double lo = std_dev_.mean() - h;
  double hi = std_dev_.mean() + h;
  double sum = 0;
  std::size_t k = 0;
  for (double v : xs) {
    if (lo <= v && v <= hi) {
      sum += v;
      ++k;
    }
  }
  bool sample = std_dev_.sample();
  // A single kept value in the sample form, or none in the population form, returns 0 instead of
  // dividing by zero.
  if (k == (sample ? 1u : 0u)) return 0;
  if (k == 0) return 0;  // sample form without values
  double m = sum / static_cast<double>(k);
  double q = 0;
  for (double v : xs) {
    if (lo <= v && v <= hi) q += (v - m) * (v - m);
  }
  double kd = static_cast<double>(k);
  return sample ? std::sqrt(q / (kd - 1)) : std::sqrt(q / kd);
}

double Median::Done() {
  std::size_t n = values_.size();
  if (n == 0) return 0;
  if (n == 1) return values_[0];
  // Sorts in place, which gives up the row order. An even count averages the two middle values, so
  // 4, 1, 3, 2 sorts to 1 2 3 4 and gives 2.5.
  std::sort(values_.begin(), values_.end());
  if (n % 2 == 1) return values_[n / 2];
  return (values_[n / 2] + values_[n / 2 - 1]) * 0.5;
}

// ---- Day-based kinds ----

void AverageUltimo::Step(std::string_view first_date, double end_value, std::string_view date, double movement) {
  // Every row overwrites the end value, so the last row's value is the one used.
  end_value_ = end_value;
  // The window shrinks to the shortest span to any row's first date: asking for 30 days with a
  // first date 10 days back leaves 10.
  days_in_result_ = std::min(days_in_result_, DaysBetweenDates(DateOrMin(first_date), now_));
  std::int64_t k = DaysBetweenDates(DateOrMin(date), now_);
  // Movements on the same day add up; rows beyond the window are dropped, not clamped to its edge.
  if (k <= days_in_result_) samples_[k] += movement;
}

double AverageUltimo::Done() { return UltimoAverage(samples_, end_value_, days_in_result_); }

void AverageUltimoNow::Step(std::string_view first_date, double end_value, std::string_view date, double movement,
                            std::string_view reference_date) {
  // Unlike AverageUltimo, the reference instant comes from each row, and an unparsable reference
  // date becomes the earliest date.
  Instant ref = DateOrMin(reference_date);
  end_value_ = end_value;
  days_in_result_ = std::min(days_in_result_, DaysBetweenDates(DateOrMin(first_date), ref));
  std::int64_t k = DaysBetweenDates(DateOrMin(date), ref);
  if (k <= days_in_result_) samples_[k] += movement;
}

double AverageUltimoNow::Done() { return UltimoAverage(samples_, end_value_, days_in_result_); }

void ZeroCounterUltimo::Step(double end_value, std::string_view date, double movement) {
  end_value_ = end_value;
  // Every row is recorded, even outside the window, because Done reads only days below
  // days_in_result_.
  samples_[DaysBetweenDates(DateOrMin(date), now_)] += movement;
}

double ZeroCounterUltimo::Done() {
  // After the rebuild, end 0 with M(0) = 0 and M(1) = 5 gives levels 0 and 5: one zero day and one
  // non-zero day. Negative levels count as zero days.
  RebuildUltimo(samples_, end_value_, days_in_result_);
  double count = 0;
  for (std::int64_t i = 0; i < days_in_result_; ++i) {
    double level = samples_[i];
    if (non_zero_ ? level > 0 : level <= 0) ++count;
  }
  return count;
}

void ZeroCounterUltimoPeriod::Step(std::string_view range_date, std::string_view limit_date, double end_value,
                                   std::string_view date, double movement) {
  end_value_ = end_value;
  // The range and limit dates are taken from every row, so the last row's dates decide. Days are
  // counted only when the range index is below the limit index.
  start_day_ = DaysBetweenDates(DateOrMin(range_date), now_);
  end_day_ = DaysBetweenDates(DateOrMin(limit_date), now_);
  samples_[DaysBetweenDates(DateOrMin(date), now_)] += movement;
}

double ZeroCounterUltimoPeriod::Done() {
  // Levels are rebuilt from day 0 up to the limit, because each level depends on every nearer day,
  // even though counting starts at start_day_.
  RebuildUltimo(samples_, end_value_, end_day_);
  double count = 0;
  for (std::int64_t i = start_day_; i < end_day_; ++i) {
    double level = samples_[i];
    if (non_zero_ ? level > 0 : level <= 0) ++count;
  }
  return count;
}

void ZeroCounterPrimo::Step(std::string_view start_date, double start_value, std::string_view date, double movement) {
  // -1 means no row yet, so only the first row's start date and start value are kept; a real index
  // is never negative.
  if (start_date_ == -1) {
    start_date_ = DaysBetweenDates(DateOrMin(start_date), now_);
    start_value_ = start_value;
  }
  samples_[DaysBetweenDates(DateOrMin(date), now_)] += movement;
}

double ZeroCounterPrimo::Done() {
  if (start_date_ != -1) RebuildPrimo(samples_, start_value_, start_date_);
  double count = 0;
  for (std::int64_t i = 0; i < days_in_result_; ++i) {
    auto it = samples_.find(i);
    // Only days with an entry are counted; find keeps absent days from being inserted as 0 and
    // counted.
    if (it != samples_.end() && it->second <= 0) ++count;
  }
  return count;
}

// ---- Scalars ----

double Weekdays(std::string_view date_one, std::string_view date_two) {
  Instant a, b;
  if (!ParseDate(date_one, a) || !ParseDate(date_two, b)) return 0;
  // Parsed dates are exact multiples of 86400 seconds, so this division gives whole day numbers
  // even before 1970.
  std::int64_t start = std::min(a.sec, b.sec) / 86400;
  std::int64_t end = std::max(a.sec, b.sec) / 86400;
  std::int64_t days = end - start;
  // Each whole week holds five weekdays, and the leftover days are checked one by one. From a
  // Monday to the Wednesday of the next week is 9 days: one week gives 5, the leftover Monday and
  // Tuesday give 2, and the total is 7.
  double count = static_cast<double>(days / 7) * 5;
  using namespace std::chrono;
  for (std::int64_t d = start + days / 7 * 7; d < end; ++d) {
    unsigned wd = weekday(sys_days(std::chrono::days(d))).c_encoding();  // 0 = Sunday
    if (wd >= 1 && wd <= 5) ++count;
  }
  return count;
}

double Sqrt(double v) { return std::sqrt(v); }

double GetRand() {
  // Seeded once from random_device; the mutex serialises calls because the generator's state is
  // shared.
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  // The top 53 bits scaled by 2^-53 give a double in [0, 1), and every such value is exactly
  // representable.
  return static_cast<double>(gen() >> 11) * 0x1.0p-53;
}

}  // namespace dbtools
