/*
 * Builds the function tables that formulas call. Math1 and Math2 wrap plain numeric functions with
 * an argument-count check and number conversion; the other functions take the argument span
 * directly. AddCommon registers everything the two tables share. StandardFunctions adds an IF that
 * needs three arguments, plus IMPORTDATE and FILEDATE fixed when the table is built. TestFunctions
 * instead adds a lenient IF and makes both dates read the clock. ZSCORE reads a table of normal
 * quantiles built once.
 */
#include "calculation/functions.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <string>

#include "calculation/formula.hpp"
#include "dbtools/stddev.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace calculation {

namespace {

using Args = std::span<const Value>;
using R = util::Result<Value>;

// Every name here is registered in both tables, and RewriteFormula upper-cases names in this
// order.
constexpr std::array<std::string_view, 42> kNames = {
    "SQRT",          "ABS",           "ROUND",         "CEIL",        "FLOOR",       "TRUNC",
    "MROUND",        "MFLOOR",        "MCEIL",         "MAXIMUM",     "MINIMUM",     "AVERAGE",
    "COUNTIF",       "SUMIF",         "STDDEV",        "IF",          "AND",         "OR",
    "FILEDATE",      "IMPORTDATE",    "NOW",           "DAYS",        "EXP",         "LN",
    "LOG",           "LOGN",          "MOD",           "POW",         "RND",         "SIGN",
    "SQR",           "VAL",           "ZSCORE",        "COLUMNSUM",   "COLUMNCOUNT", "COLUMNAVERAGE",
    "COLUMNMAXIMUM", "COLUMNMINIMUM", "COLUMNCOUNTIF", "COLUMNSUMIF", "CORCOEF",     "COLUMNSTDDEV",
};

// Uses the singular for one expected argument, as in "SQRT expects 1 argument, got 2"; a range
// reads "ROUND expects 1 to 2 arguments, got 3".
util::Error ArgCount(std::string_view name, std::size_t got, std::size_t min, std::size_t max) {
  if (min == max) {
    return util::Errorf("%s expects %d argument%s, got %d", name, min, min == 1 ? "" : "s", got);
  }
  return util::Errorf("%s expects %d to %d arguments, got %d", name, min, max, got);
}

// Checks the argument count; an empty error when it fits.
util::Error Arity(std::string_view name, Args a, std::size_t min, std::size_t max) {
  if (a.size() < min || a.size() > max) return ArgCount(name, a.size(), min, max);
  return {};
}

// Functions of one number.
template <double (*F)(double)>
Function Math1(std::string_view name, std::size_t maxArgs = 1) {
  return [name, maxArgs](Args a) -> R {
    if (auto err = Arity(name, a, 1, maxArgs)) return util::Fail(err);
    auto x = ArgToFloat(a[0]);
    if (!x) return util::Fail(x.error());
    return Value::Number(F(*x));
  };
}

// Functions of two numbers.
template <util::Result<double> (*F)(double, double)>
Function Math2(std::string_view name) {
  return [name](Args a) -> R {
    if (auto err = Arity(name, a, 2, 2)) return util::Fail(err);
    auto x = ArgToFloat(a[0]);
    if (!x) return util::Fail(x.error());
    auto y = ArgToFloat(a[1]);
    if (!y) return util::Fail(y.error());
    // F may fail itself, as MOD does for a zero modulus, and that error becomes the function's.
    auto r = F(*x, *y);
    if (!r) return util::Fail(r.error());
    return Value::Number(*r);
  };
}

double Sqrt(double x) { return std::sqrt(x); }
double Abs(double x) { return std::fabs(x); }
double Round(double x) { return std::round(x); }  // halves away from zero
double Ceil(double x) { return std::ceil(x); }
double Floor(double x) { return std::floor(x); }
double Trunc(double x) { return std::trunc(x); }
double Exp(double x) { return std::exp(x); }
double Ln(double x) { return std::log(x); }
double Log(double x) { return std::log(x) * 0.4342944819032518; }
double Sign(double x) { return x > 0 ? 1 : x == 0 ? 0 : -1; }
double Sqr(double x) { return x * x; }
double ZScore(double p) { return GetZScore(p); }

// Multiples of m: the remainder has the sign of x (truncated division).
util::Result<double> MFloor(double x, double m) {
  // A zero multiple gives 0 before fmod is reached.
  if (m == 0) return 0.0;
  // Example: MFloor(7, 5) gives 5, and MFloor(-7, 5) gives -5, since fmod(-7, 5) is -2.
  return x - std::fmod(x, m);
}
util::Result<double> MCeil(double x, double m) {
  if (m == 0) return 0.0;
  return x - std::fmod(x, m) + m;
}
util::Result<double> MRound(double x, double m) {
  if (m == 0) return 0.0;
  // Example: MRound(7, 5) has lo 5 and hi 10; 3 is not below 2, so the result is 5. A tie such as
  // 7.5 with multiple 5 also keeps lo, 5.
  const double lo = x - std::fmod(x, m);
  const double hi = lo + m;
  return std::fabs(hi - x) < std::fabs(x - lo) ? hi : lo;
}
// The base is converted and tested before x is looked at.
R LogN(Args a) {
  if (auto err = Arity("LOGN", a, 2, 2)) return util::Fail(err);
  auto n = ArgToFloat(a[0]);
  if (!n) return util::Fail(n.error());
  // The base is tested before x is converted, so a bad base is the error reported even when x
  // would fail too.
  if (*n <= 1) return util::Fail(util::Error("invalid input for LogN. N should be greater than 1"));
  auto x = ArgToFloat(a[1]);
  if (!x) return util::Fail(x.error());
  return Value::Number(std::log(*x) / std::log(*n));
}
util::Result<double> Mod(double x, double n) {
  if (n == 0) return util::Fail(util::Error("invalid input for MOD. 0 is not allowed for modulus"));
  return std::fmod(x, n);
}
util::Result<double> Pow(double x, double n) { return std::pow(x, n); }

R Maximum(Args a) {
  // NaN arguments are noted and turn the result into NaN at the end. Comparisons with NaN are
  // always false, so the scan alone would drop them: MAXIMUM(1, NaN, 3) gives NaN, not 3.
  double r = -std::numeric_limits<double>::max();
  bool nan = false;
  for (const Value& v : a) {
    auto x = ArgToFloat(v);
    if (!x) return util::Fail(x.error());
    if (std::isnan(*x))
      nan = true;
    else if (*x > r)
      r = *x;
  }
  return Value::Number(nan ? std::nan("") : r);
}

R Minimum(Args a) {
  // Mirrors Maximum, with the comparison reversed.
  double r = std::numeric_limits<double>::max();
  bool nan = false;
  for (const Value& v : a) {
    auto x = ArgToFloat(v);
    if (!x) return util::Fail(x.error());
    if (std::isnan(*x))
      nan = true;
    else if (*x < r)
      r = *x;
  }
  return Value::Number(nan ? std::nan("") : r);
}

R Average(Args a) {
  double sum = 0;
  for (const Value& v : a) {
    auto x = ArgToFloat(v);
    if (!x) return util::Fail(x.error());
    sum += *x;
  }
  return Value::Number(sum / static_cast<double>(a.size()));
}

// Population standard deviation over exactly the given values.
R StdDevFn(Args a) {
  dbtools::StdDev acc(static_cast<int>(a.size()), false);
  for (const Value& v : a) {
    auto x = ArgToFloat(v);
    if (!x) return util::Fail(x.error());
    acc.Step(*x);
  }
  return Value::Number(acc.Done());
}

// COUNTIF and SUMIF: each number is tested as "<number with six decimals> <condition>".
template <bool kSum>
R ConditionalAggregate(Args a) {
  constexpr std::string_view name = kSum ? "SUMIF" : "COUNTIF";
  // The condition must be the last argument and a text; the arguments before it are the numbers
  // tested.
  if (a.empty() || !a.back().IsText()) {
    return util::Fail(util::Errorf("%s expects a condition text as its last argument, got %s", name,
                                   a.empty() ? std::string("no arguments") : ToText(a.back())));
  }
  const std::string_view cond = a.back().text();
  double result = 0;
  std::string test;
  for (const Value& v : a.first(a.size() - 1)) {
    auto x = ArgToFloat(v);
    if (!x) return util::Fail(x.error());
    // Example: x = 3 with condition "> 2" gives the test "3.000000 > 2", which evaluates to true,
    // so COUNTIF adds 1 and SUMIF adds 3. The test text is compiled again for every value.
    test = util::FormatFixed(*x, 6);
    test += ' ';
    test += cond;
    auto ok = CalculateBooleanFormula(test);
    // A condition that cannot be evaluated fails the whole call at the first value.
    if (!ok) return util::Fail(ok.error());
    if (*ok) result += kSum ? *x : 1;
  }
  return Value::Number(result);
}

R If(Args a) {
  if (auto err = Arity("IF", a, 3, 3)) return util::Fail(err);
  auto c = ArgToBool(a[0]);
  if (!c) return util::Fail(c.error());
  // Both branches arrive already evaluated; IF only chooses which one to return.
  return *c ? a[1] : a[2];
}

// The formula test's IF: the argument that is not returned need not exist.
R TestIf(Args a) {
  // One or two arguments also pass here. IF(c, a) returns a when c is true, and fails with the
  // three-argument message only when c selects the missing branch.
  if (a.empty() || a.size() > 3) return util::Fail(ArgCount("IF", a.size(), 3, 3));
  auto c = ArgToBool(a[0]);
  if (!c) return util::Fail(c.error());
  const std::size_t pick = *c ? 1 : 2;
  if (pick >= a.size()) return util::Fail(ArgCount("IF", a.size(), 3, 3));
  return a[pick];
}

template <bool kAnd>
R Logic(Args a) {
  if (auto err = Arity(kAnd ? "AND" : "OR", a, 2, 2)) return util::Fail(err);
  auto x = ArgToBool(a[0]);
  if (!x) return util::Fail(x.error());
  auto y = ArgToBool(a[1]);
  if (!y) return util::Fail(y.error());
  return Value::Bool(kAnd ? (*x && *y) : (*x || *y));
}

DateTime Now() { return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

Function DayOf(std::string_view name, DateTime (*when)()) {
  return [name, when](Args a) -> R {
    if (auto err = Arity(name, a, 0, 0)) return util::Fail(err);
    // when() runs on every evaluation, so NOW follows the clock.
    return Value::Number(DayNumber(when()));
  };
}

Function FixedDay(std::string_view name, DateTime t) {
  // The day number is computed once, when the table is built, and every call returns that same
  // value.
  const double day = DayNumber(t);
  return [name, day](Args a) -> R {
    if (auto err = Arity(name, a, 0, 0)) return util::Fail(err);
    return Value::Number(day);
  };
}

R Days(Args a) {
  if (auto err = Arity("DAYS", a, 1, 1)) return util::Fail(err);
  auto t = ArgToDateTime(a[0]);
  if (!t) return util::Fail(t.error());
  return Value::Number(DayNumber(*t));
}

// One generator for the process, seeded unpredictably at start.
R Rnd(Args a) {
  if (auto err = Arity("RND", a, 0, 0)) return util::Fail(err);
  static std::mutex mu;
  // The mutex is needed because one generator serves all evaluations, including concurrent ones.
  static std::mt19937_64 gen{std::random_device{}()};
  std::uint64_t bits;
  {
    std::lock_guard lock(mu);
    bits = gen();
  }
  // The top 53 bits scaled by 2^-53 give evenly spaced doubles below 1.
  return Value::Number(static_cast<double>(bits >> 11) * 0x1.0p-53);  // [0, 1)
}

bool IsDecimalText(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Only an optional sign and the next character are checked. "-.5" and "12abc" pass and
  // ParseFloat decides the rest; "inf", "nan" and "" fail here.
  return i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.');
}

R Val(Args a) {
  if (auto err = Arity("VAL", a, 1, 1)) return util::Fail(err);
  if (!a[0].IsText()) return util::Fail(util::Errorf("unknown type for arg: %s", ToText(a[0])));
  const std::string_view s = a[0].text();
  if (!IsDecimalText(s)) {  // the reader would take "inf" and "nan"; the language does not
    return util::Fail(util::Errorf("strconv.ParseFloat: parsing %s: %w", util::Quote(s), util::ErrSyntax()));
  }
  auto x = util::ParseFloat(s);
  if (!x) return util::Fail(x.error());
  return Value::Number(*x);
}

Function Retired(std::string_view title) {
  // Built once per table entry; every call returns it, whatever the arguments.
  const util::Error err(std::string(title) + " is no longer supported - use a transformation instead");
  return [err](Args) -> R { return util::Fail(err); };
}

void AddCommon(FunctionTable& t) {
  t.Set("SQRT", Math1<Sqrt>("SQRT"));
  t.Set("ABS", Math1<Abs>("ABS"));
  t.Set("ROUND", Math1<Round>("ROUND", 2));  // a second argument is accepted and ignored
  t.Set("CEIL", Math1<Ceil>("CEIL"));
  t.Set("FLOOR", Math1<Floor>("FLOOR"));
  t.Set("TRUNC", Math1<Trunc>("TRUNC"));
  t.Set("MROUND", Math2<MRound>("MROUND"));
  t.Set("MFLOOR", Math2<MFloor>("MFLOOR"));
  t.Set("MCEIL", Math2<MCeil>("MCEIL"));
  t.Set("MAXIMUM", Maximum);
  t.Set("MINIMUM", Minimum);
  t.Set("AVERAGE", Average);
  t.Set("COUNTIF", ConditionalAggregate<false>);
  t.Set("SUMIF", ConditionalAggregate<true>);
  t.Set("STDDEV", StdDevFn);
  t.Set("AND", Logic<true>);
  t.Set("OR", Logic<false>);
  t.Set("NOW", DayOf("NOW", Now));
  t.Set("DAYS", Days);
  t.Set("EXP", Math1<Exp>("EXP"));
  t.Set("LN", Math1<Ln>("LN"));
  t.Set("LOG", Math1<Log>("LOG"));
  t.Set("LOGN", LogN);
  t.Set("MOD", Math2<Mod>("MOD"));
  t.Set("POW", Math2<Pow>("POW"));
  t.Set("RND", Rnd);
  t.Set("SIGN", Math1<Sign>("SIGN"));
  t.Set("SQR", Math1<Sqr>("SQR"));
  t.Set("VAL", Val);
  t.Set("ZSCORE", Math1<ZScore>("ZSCORE"));
  t.Set("COLUMNSUM", Retired("ColumnSum"));
  t.Set("COLUMNCOUNT", Retired("ColumnCount"));
  t.Set("COLUMNAVERAGE", Retired("ColumnAverage"));
  t.Set("COLUMNMAXIMUM", Retired("ColumnMaximum"));
  t.Set("COLUMNMINIMUM", Retired("ColumnMinimum"));
  t.Set("COLUMNCOUNTIF", Retired("ColumnCountIf"));
  t.Set("COLUMNSUMIF", Retired("ColumnSumIf"));
  t.Set("CORCOEF", Retired("CorCoef"));
  t.Set("COLUMNSTDDEV", Retired("ColumnStdDev"));
}

// Standard normal quantile: Acklam's rational approximation refined by one Halley step.
double NormalQuantile(double p) {
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                                 1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                 6.680131188771972e+01, -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                 -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                 3.754408661907416e+00};
  double x;
  // The probability range is split into a lower tail, a central band and an upper tail, each with
  // its own rational function. The upper tail reuses the lower-tail coefficients on 1 - p with the
  // sign reversed.
  if (p < 0.02425) {
    const double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else if (p <= 1 - 0.02425) {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  } else {
    const double q = std::sqrt(-2 * std::log(1 - p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  // e is the standard normal distribution at x minus p, computed through erfc; the next two lines
  // apply one correction that drives this difference toward zero.
  const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
  const double u = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
  return x - u / (1 + x * u / 2);
}

// Keys 50.0, 50.5, ... 100.0; index i holds key 50 + i / 2.
const std::array<double, 101>& ZTable() {
  static const std::array<double, 101> table = [] {
    std::array<double, 101> t{};
    // Fills indices 0 to 99. key / 100 turns a percentage into a probability, and each quantile is
    // rounded to four decimals.
    for (int i = 0; i < 100; ++i) {
      const double key = 50 + i * 0.5;
      t[i] = std::round(NormalQuantile(key / 100) * 10000) / 10000;
    }
    // The loop stops at 99, so index 100 (key 100) is set here, and index 0 (key 50) is pinned to
    // exactly 0.
    t[0] = 0;
    t[100] = 3.9999;
    return t;
  }();
  return table;
}

// Built when the module starts.
[[maybe_unused]] const auto& kZTableAtStart = ZTable();

}  // namespace

std::span<const std::string_view> FunctionNames() { return kNames; }

double GetZScore(double p) {
  // NaN and values above 100 give 0.
  if (std::isnan(p) || p > 100) return 0;
  // Example: p = 97.3 gives ceil(194.6) - 100 = 95, which is key 97.5. p = 100 gives index 100.
  // Any p at or below 50 gives a count of 0 or less, which is clamped to index 0 and so returns 0.
  const double steps = std::ceil(p * 2) - 100;  // index of the first key not below p
  const int i = steps < 0 ? 0 : static_cast<int>(steps);
  return ZTable()[i];
}

std::shared_ptr<const FunctionTable> StandardFunctions(DateTime importDate, DateTime fileDate) {
  auto t = std::make_shared<FunctionTable>();
  AddCommon(*t);
  // This table's IF requires exactly three arguments, and the two dates below become day numbers
  // once, here.
  t->Set("IF", If);
  t->Set("IMPORTDATE", FixedDay("IMPORTDATE", importDate));
  t->Set("FILEDATE", FixedDay("FILEDATE", fileDate));
  return t;
}

std::shared_ptr<const FunctionTable> TestFunctions() {
  auto t = std::make_shared<FunctionTable>();
  AddCommon(*t);
  t->Set("IF", TestIf);
  // With no import or file date available, both functions read the clock on each call, so formulas
  // using them still evaluate in the test.
  t->Set("IMPORTDATE", DayOf("IMPORTDATE", Now));
  t->Set("FILEDATE", DayOf("FILEDATE", Now));
  return t;
}

}  // namespace calculation
