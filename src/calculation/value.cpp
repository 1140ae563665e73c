/*
 * Gives formula values their error-text form, reads function arguments by kind and turns
 * date-times into day numbers counted from 1900-01-01.
 */
#include "calculation/value.hpp"

#include <cmath>
#include <limits>

#include "util/format.hpp"
#include "util/numbers.hpp"

namespace calculation {

namespace {

std::string DateTimeText(DateTime t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss<microseconds> hms(t - day);
  std::string out =
      util::Format("%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  // A fraction is printed only when nonzero, and trailing zeros are dropped: 1500 µs formats as
  // "001500" and is appended as ".0015".
  if (auto us = hms.subseconds().count(); us != 0) {
    std::string frac = util::Format("%06d", us);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + " +0000 UTC";
}

util::Error UnknownArg(const Value& v) { return util::Errorf("unknown type for arg: %s", ToText(v)); }

}  // namespace

std::string ToText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Number:
      return util::FormatShortest(v.number());
    case Value::Kind::Text:
      return std::string(v.text());
    case Value::Kind::Bool:
      return v.boolean() ? "true" : "false";
    case Value::Kind::DateTime:
      return DateTimeText(v.datetime());
    case Value::Kind::Absent:
    case Value::Kind::Unbound:
      break;
  }
  return "<nil>";
}

util::Result<double> ArgToFloat(const Value& v) {
  if (v.IsNumber()) return v.number();
  return util::Fail(UnknownArg(v));
}

util::Result<bool> ArgToBool(const Value& v) {
  if (v.IsBool()) return v.boolean();
  if (v.IsNumber()) return v.number() > 0;
  return util::Fail(UnknownArg(v));
}

util::Result<DateTime> ArgToDateTime(const Value& v) {
  if (v.IsDateTime()) return v.datetime();
  return util::Fail(UnknownArg(v));
}

DateTime DayOne() { return DateTime(std::chrono::sys_days(std::chrono::year(1900) / 1 / 1)); }

double DayNumber(DateTime t) {
  constexpr std::int64_t kHour = 3'600'000'000'000;  // nanoseconds
  // The microsecond distance is scaled to nanoseconds in 128-bit arithmetic, so multiplying by
  // 1000 cannot overflow before the clamp below.
  const __int128 diff = static_cast<__int128>((t - DayOne()).count()) * 1000;
  std::int64_t ns;
  if (diff > std::numeric_limits<std::int64_t>::max()) {
    ns = std::numeric_limits<std::int64_t>::max();
  } else if (diff < std::numeric_limits<std::int64_t>::min()) {
    ns = std::numeric_limits<std::int64_t>::min();
  } else {
    ns = static_cast<std::int64_t>(diff);
  }
  // Hours as a fraction: whole hours plus the rest, as a duration's hour count gives them.
  const double hours = static_cast<double>(ns / kHour) + static_cast<double>(ns % kHour) / 3.6e12;
  // A time of day gives a fraction that floor drops: 1900-01-02 12:00 is 36 hours, 36/24 + 1 =
  // 2.5, day 2. Earlier instants go negative: 1899-12-31 12:00 is -12 hours, -0.5 + 1 = 0.5, day
  // 0.
  return std::floor(hours / 24 + 1);
}

}  // namespace calculation
