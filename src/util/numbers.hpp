#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// The number forms of the system's texts and documents. None follows the process locale.

// Fixed notation with `precision` decimals ("%f" is precision 6). Infinities and NaN
// are written "+Inf", "-Inf" and "NaN".
std::string FormatFixed(double value, int precision = 6);

// The shortest text that reads back as the same double, laid out like "%v":
// "2.5", "123456", "1e+06", "1.2345675e+06", "1e-05".
std::string FormatShortest(double value);

// Scientific notation with `precision` decimals; a negative precision gives the
// shortest round-trip digits ("1e+06", "1.5e-07").
std::string FormatExponent(double value, int precision);

// A number as a JSON document stores it: the shortest round-trip digits, integers
// without a fraction ("1000000"), exponent form only below 1e-6 or from 1e21 ("1e+21",
// "1e-7"). NaN and infinities become 0.
std::string FormatJsonNumber(double value);

// Strict readers. ParseFloat takes an optional sign, digits with one optional point,
// an optional exponent, or "inf", "infinity" and "nan" in any letter case. Anything
// else, including surrounding blanks, is a syntax error; a finite text too large for
// a double is a range error (the value is then +-infinity in the error's place).
Result<double> ParseFloat(std::string_view text);
// A decimal integer with optional sign that fits in 64 bits.
Result<std::int64_t> ParseInt(std::string_view text);

// A number from outside (a page argument, a document) as a 64-bit integer: the fraction
// is dropped; NaN, infinities and values beyond the 64-bit range fail with
// "value %v out of range for %s" (what names the field), whose cause is ErrRange().
Result<std::int64_t> CheckedInt64(double value, std::string_view what);

// Sentinels that parse errors wrap, for Is().
const Error& ErrSyntax();
const Error& ErrRange();

}  // namespace util
