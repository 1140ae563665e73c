#pragma once

// The aggregate and scalar kinds behind the custom SQL functions. Each aggregate
// is Step'ped once per row of a group and Done once at its end. Day indices
// count whole 24-hour spans between a date's 00:00 UTC and a reference instant.

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbtools/stddev.hpp"

namespace dbtools {

// A moment in UTC with nanosecond precision, over any calendar year.
struct Instant {
  std::int64_t sec = 0;   // seconds since 1970-01-01 00:00:00 UTC
  std::int32_t nsec = 0;  // 0 .. 999'999'999
  static Instant Now();
};

// Parses "YYYY-MM-DD" (exactly, with a day that exists) as its 00:00 UTC.
bool ParseDate(std::string_view text, Instant& out);
// A parsed date or, for text that does not parse, 0001-01-01 00:00:00 UTC.
Instant DateOrMin(std::string_view text);

// |a - b| in whole days: the difference in nanoseconds limited to the signed
// 64-bit range, as hours, divided by 24, made absolute and truncated.
std::int64_t DaysBetweenDates(Instant a, Instant b);

// The 64 function names in registration order.
const std::array<std::string_view, 64>& CustomFunctionNames();

class Median {
 public:
  void Step(double v) { values_.push_back(v); }
  double Done();

 private:
  std::vector<double> values_;
};

// StdDev trimmed to the band mean +- z * sd / sqrt(n).
class StdXXDev {
 public:
  StdXXDev(double z, int periods, bool sample) : z_(z), std_dev_(periods, sample) {}
  void Step(double v) { std_dev_.Step(v); }
  double Done();

 private:
  double z_;
  StdDev std_dev_;
};

using DayMap = std::unordered_map<std::int64_t, double>;

// Average of the daily level rebuilt backwards from the end value over the
// last `days` days (limited by the first date).
class AverageUltimo {
 public:
  explicit AverageUltimo(std::int64_t days, Instant now = Instant::Now()) : days_in_result_(days), now_(now) {}
  void Step(std::string_view first_date, double end_value, std::string_view date, double movement);
  double Done();

 private:
  double end_value_ = -1;
  DayMap samples_;
  std::int64_t days_in_result_;
  Instant now_;
};

// AverageUltimo with each row's day indices measured against its reference date.
class AverageUltimoNow {
 public:
  explicit AverageUltimoNow(std::int64_t days) : days_in_result_(days) {}
  void Step(std::string_view first_date, double end_value, std::string_view date, double movement,
            std::string_view reference_date);
  double Done();

 private:
  double end_value_ = -1;
  DayMap samples_;
  std::int64_t days_in_result_;
};

// Days among the last `days` whose ultimo level is <= 0 (zero) or > 0 (non-zero).
class ZeroCounterUltimo {
 public:
  explicit ZeroCounterUltimo(std::int64_t days, bool non_zero = false, Instant now = Instant::Now())
      : days_in_result_(days), now_(now), non_zero_(non_zero) {}
  void Step(double end_value, std::string_view date, double movement);
  double Done();

 private:
  double end_value_ = -1;
  DayMap samples_;
  std::int64_t days_in_result_;
  Instant now_;
  bool non_zero_;
};

class NonZeroCounterUltimo : public ZeroCounterUltimo {
 public:
  explicit NonZeroCounterUltimo(std::int64_t days, Instant now = Instant::Now()) : ZeroCounterUltimo(days, true, now) {}
};

// Days with index in [range date, limit date) whose ultimo level is <= 0 / > 0.
class ZeroCounterUltimoPeriod {
 public:
  explicit ZeroCounterUltimoPeriod(bool non_zero = false, Instant now = Instant::Now())
      : now_(now), non_zero_(non_zero) {}
  void Step(std::string_view range_date, std::string_view limit_date, double end_value, std::string_view date,
            double movement);
  double Done();

 private:
  double end_value_ = -1;
  DayMap samples_;
  std::int64_t start_day_ = 0;
  std::int64_t end_day_ = 0;
  Instant now_;
  bool non_zero_;
};

class NonZeroCounterUltimoPeriod : public ZeroCounterUltimoPeriod {
 public:
  explicit NonZeroCounterUltimoPeriod(Instant now = Instant::Now()) : ZeroCounterUltimoPeriod(true, now) {}
};

// Days among the last `days` whose level, rebuilt forwards from the first
// row's start value, is <= 0.
class ZeroCounterPrimo {
 public:
  explicit ZeroCounterPrimo(std::int64_t days, Instant now = Instant::Now()) : days_in_result_(days), now_(now) {}
  void Step(std::string_view start_date, double start_value, std::string_view date, double movement);
  double Done();

 private:
  std::int64_t start_date_ = -1;
  double start_value_ = -1;
  DayMap samples_;
  std::int64_t days_in_result_;
  Instant now_;
};

// Monday-to-Friday days from the earlier date (counted) to the later (not);
// 0 when either does not parse.
double Weekdays(std::string_view date_one, std::string_view date_two);
double Sqrt(double v);
// Uniform in [0, 1) from a process-wide source; safe from any thread.
double GetRand();

}  // namespace dbtools
