#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace calculation {

// A point in time, UTC.
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

// One value of a formula: a parameter's value, an argument or a result.
// Texts are views: a text parameter must outlive the evaluation that reads it,
// and text results point into the parameters or into the compiled expression.
class Value {
 public:
  enum class Kind : std::uint8_t {
    Absent,  // a null cell, or the value of an empty formula
    Number,
    Text,
    Bool,
    DateTime,
    Unbound,  // no parameter of that name was given
  };

  constexpr Value() = default;
  static constexpr Value Absent() { return Value(); }
  static constexpr Value Unbound() {
    Value v;
    v.kind_ = Kind::Unbound;
    return v;
  }
  static constexpr Value Number(double d) {
    Value v;
    v.kind_ = Kind::Number;
    v.num_ = d;
    return v;
  }
  // Integers of any width enter as doubles.
  static constexpr Value Integer(std::int64_t i) { return Number(static_cast<double>(i)); }
  static constexpr Value Text(std::string_view s) {
    Value v;
    v.kind_ = Kind::Text;
    v.text_ = s.data();
    v.len_ = s.size();
    return v;
  }
  static constexpr Value Bool(bool b) {
    Value v;
    v.kind_ = Kind::Bool;
    v.bool_ = b;
    return v;
  }
  static constexpr Value Date(DateTime t) {
    Value v;
    v.kind_ = Kind::DateTime;
    v.micros_ = t.time_since_epoch().count();
    return v;
  }

  constexpr Kind kind() const { return kind_; }
  constexpr bool IsNumber() const { return kind_ == Kind::Number; }
  constexpr bool IsText() const { return kind_ == Kind::Text; }
  constexpr bool IsBool() const { return kind_ == Kind::Bool; }
  constexpr bool IsDateTime() const { return kind_ == Kind::DateTime; }
  constexpr bool IsAbsent() const { return kind_ == Kind::Absent; }

  // Accessors; only meaningful for the matching kind.
  constexpr double number() const { return num_; }
  constexpr bool boolean() const { return bool_; }
  constexpr std::string_view text() const { return {text_, len_}; }
  constexpr DateTime datetime() const { return DateTime(std::chrono::microseconds(micros_)); }

 private:
  Kind kind_ = Kind::Absent;
  union {
    double num_ = 0;
    bool bool_;
    std::int64_t micros_;
    const char* text_;
  };
  std::size_t len_ = 0;
};

// The value's default text form, as error texts show it: a number in its shortest
// form, true or false, a text unchanged, "<nil>" for an absent value and
// "2020-01-01 00:00:00 +0000 UTC" for a date-time.
std::string ToText(const Value& v);

// Argument readers of the functions. Each fails with "unknown type for arg: %v".
util::Result<double> ArgToFloat(const Value& v);
// A truth value, or a number that is true when greater than 0 (not-a-number is false).
util::Result<bool> ArgToBool(const Value& v);
util::Result<DateTime> ArgToDateTime(const Value& v);

// Day number of a date-time: 1900-01-01 00:00:00 UTC is day 1, a time of day rounds
// down. The distance from that instant is counted in nanoseconds and stops at the
// limits of a signed 64-bit integer.
double DayNumber(DateTime t);

// 1900-01-01 00:00:00 UTC, the date of a project that has none.
DateTime DayOne();

}  // namespace calculation
