/*
 * Formats and parses doubles and integers with <charconv>, which ignores the process locale. The
 * formatters share ToChars, which prints into a fixed stack buffer, and NonFinite, which gives the
 * texts for NaN and the infinities. The parsers remove a sign themselves and handle the special
 * words, then pass the digits to from_chars. They turn its failures into errors wrapping ErrSyntax
 * or ErrRange, in the form strconv.Func: parsing "text": cause.
 */
#include "util/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "util/format.hpp"

namespace util {
namespace {

std::string ToChars(double value, std::chars_format fmt) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, fmt);
  return std::string(buf, r.ptr);
}

std::string ToChars(double value, std::chars_format fmt, int precision) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, fmt, precision);
  // When the requested precision does not fit the buffer, to_chars reports an error, and the
  // shortest form in the same notation is used instead.
  if (r.ec != std::errc()) return ToChars(value, fmt);
  return std::string(buf, r.ptr);
}

const char* NonFinite(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return nullptr;
}

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

Error NumError(const char* func, std::string_view text, const Error& cause) {
  // The result keeps cause as its wrapped error, so Is() against ErrSyntax or ErrRange still
  // matches it.
  return Error(Format("strconv.%s: parsing %s: %s", func, Quote(text), cause.Message()), cause);
}

}  // namespace

const Error& ErrSyntax() {
  static const Error e("invalid syntax");
  return e;
}

const Error& ErrRange() {
  static const Error e("value out of range");
  return e;
}

std::string FormatFixed(double value, int precision) {
  if (const char* s = NonFinite(value)) return s;
  return ToChars(value, std::chars_format::fixed, precision);
}

std::string FormatExponent(double value, int precision) {
  if (const char* s = NonFinite(value)) return s;
  if (precision < 0) return ToChars(value, std::chars_format::scientific);
  return ToChars(value, std::chars_format::scientific, precision);
}

std::string FormatShortest(double value) {
  if (const char* s = NonFinite(value)) return s;
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  const std::string sci = ToChars(value, std::chars_format::scientific);
  const auto e = sci.find('e');
  int exponent = 0;
  // The exponent is read from the scientific form, skipping a '+' because from_chars accepts only
  // '-'; for example, 1.5e-07 gives -7.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  if (exponent < -4 || exponent >= 6) return sci;
  return ToChars(value, std::chars_format::fixed);
}

std::string FormatJsonNumber(double value) {
  if (!std::isfinite(value)) return "0";
  const double abs = std::fabs(value);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    std::string sci = ToChars(value, std::chars_format::scientific);
    // "1e-07" becomes "1e-7"
    const auto e = sci.find('e');
    // Only a two-digit negative exponent with a leading zero is shortened: 1e-07 loses its 0,
    // while 1e-10 and 1e+21 stay as they are.
    if (e != std::string::npos && e + 3 < sci.size() + 1 && sci[e + 1] == '-' && sci[e + 2] == '0' &&
        sci.size() - e == 4) {
      sci.erase(e + 2, 1);
    }
    return sci;
  }
  return ToChars(value, std::chars_format::fixed);
}

Result<double> ParseFloat(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualsFold(body, "inf") || EqualsFold(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // A signed nan is refused: once a sign was removed the sizes differ, and the text then falls to
  // the syntax error below.
  if (EqualsFold(body, "nan") && body.size() == text.size()) return std::numeric_limits<double>::quiet_NaN();
  // These first characters are refused so that from_chars never reads inf, nan or a second sign by
  // its own rules; for example, "+-1" and "infx" are syntax errors here.
  if (body.empty() || body[0] == '+' || body[0] == '-' || body[0] == 'i' || body[0] == 'I' || body[0] == 'n' ||
      body[0] == 'N') {
    return Fail(NumError("ParseFloat", text, ErrSyntax()));
  }
  double value = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (r.ptr != body.data() + body.size()) return Fail(NumError("ParseFloat", text, ErrSyntax()));
  if (r.ec == std::errc::invalid_argument) return Fail(NumError("ParseFloat", text, ErrSyntax()));
  // from_chars reports out of range for both overflow and underflow. A negative exponent is taken
  // as underflow, which gives a signed zero instead of an error; for example, 1e-400 gives 0.
  if (r.ec == std::errc::result_out_of_range) {
    const auto e = body.find_first_of("eE");
    const bool underflow = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    if (underflow) return negative ? -0.0 : 0.0;
    return Fail(NumError("ParseFloat", text, ErrRange()));
  }
  return negative ? -value : value;
}

Result<std::int64_t> ParseInt(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // The first character after the sign must be a digit, so a second sign, a blank or an empty text
  // is a syntax error.
  if (body.empty() || body[0] < '0' || body[0] > '9') return Fail(NumError("ParseInt", text, ErrSyntax()));
  std::uint64_t magnitude = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), magnitude, 10);
  if (r.ptr != body.data() + body.size()) return Fail(NumError("ParseInt", text, ErrSyntax()));
  if (r.ec == std::errc::result_out_of_range) return Fail(NumError("ParseInt", text, ErrRange()));
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The magnitude is read unsigned, so 9223372036854775808 with a minus sign, which is
    // INT64_MIN, can be returned; any larger magnitude is a range error.
    if (magnitude > kMaxPositive + 1) return Fail(NumError("ParseInt", text, ErrRange()));
    return magnitude == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return Fail(NumError("ParseInt", text, ErrRange()));
  return static_cast<std::int64_t>(magnitude);
}

Result<std::int64_t> CheckedInt64(double value, std::string_view what) {
  // -2^63 is exact as a double; 2^63 is the first value past the range.
  constexpr double kLow = -9223372036854775808.0;
  constexpr double kHigh = 9223372036854775808.0;
  // The negated test also sends NaN to the error, because every comparison with NaN is false.
  if (!(value >= kLow && value < kHigh)) {
    return Fail(Error(Format("value %v out of range for %s", value, what), ErrRange()));
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace util
