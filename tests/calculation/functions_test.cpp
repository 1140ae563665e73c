/*
 * Tests the standard functions through the user-facing path. PrepareFormula rewrites a formula
 * using an import date, a file date and the known column names, and CalculateFormula evaluates it
 * with named parameters to a number. Calc fixes the dates and a default row, so each case shows
 * one function's result, error text or argument check. Further tests cover day numbers counted
 * from 1900, dates read from settings, the z-score table, RND, and the number parsing of VAL.
 */
#include "calculation/functions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "calculation/formula.hpp"

namespace {

using calculation::DateTime;
using calculation::Parameters;
using calculation::Value;

// A UTC DateTime at the given day, hour and minute.
DateTime At(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
  using namespace std::chrono;
  return DateTime(sys_days(year(y) / m / d) + hours(h) + minutes(mi));
}

// Only these names are protected inside brackets, which keeps Stock Qty as one name. [Last-Sale],
// which is not listed, reads as Last minus Sale and fails on Last.
const std::vector<std::string> kColumns = {"a", "b", "c", "x", "t", "d", "Stock Qty"};

// A formula as the user writes it, prepared with import date 2020-01-01 and file date
// 1900-01-02, evaluated with a=1, b=2, c=3, x=0, t="-2.5", d=2020-01-01.
util::Result<double> Calc(std::string_view formula, Parameters extra = {}) {
  auto p = calculation::PrepareFormula(formula, At(2020, 1, 1, 13), At(1900, 1, 2), kColumns);
  Parameters params = {{"a", Value::Number(1)}, {"b", Value::Number(2)},    {"c", Value::Number(3)},
                       {"x", Value::Number(0)}, {"t", Value::Text("-2.5")}, {"d", Value::Date(At(2020, 1, 1))}};
  // Extra parameters are added to the defaults or replace them by name.
  for (auto& [k, v] : extra) params[k] = v;
  return calculation::CalculateFormula(p, params);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// MAXIMUM() and MINIMUM() with no arguments return -kMax and kMax.
constexpr double kMax = std::numeric_limits<double>::max();

TEST(FunctionsTest, Numbers) {
  struct Case {
    const char* formula;
    double want;
  };
  // ROUND rounds halves away from zero and yields whole numbers even with a second argument:
  // ROUND(2.567, 2) is 3. The multiple functions step by the second argument: MROUND(54, 20) is 60
  // and MROUND(50, 20) is 40. MCEIL(60, 20) is 80, a step up even from an exact multiple, and a
  // step of 0 gives 0. MOD keeps the dividend's sign. IF counts a condition as true only above
  // zero, and the branch not taken may be text.
  const Case cases[] = {
      {"SQRT(16)", 4},
      {"sqrt(-1)", kNaN},
      {"ABS(-3.5)", 3.5},
      {"ROUND(2.5)", 3},
      {"ROUND(-2.5)", -3},
      {"ROUND(2.4)", 2},
      {"ROUND(2.567, 2)", 3},
      {"ROUND(0.5, 'x')", 1},
      {"CEIL(1.2)", 2},
      {"CEIL(-1.2)", -1},
      {"FLOOR(-1.2)", -2},
      {"TRUNC(-1.7)", -1},
      {"MROUND(54, 20)", 60},
      {"MROUND(50, 20)", 40},
      {"MROUND(60, 20)", 60},
      {"MROUND(7, 0)", 0},
      {"MFLOOR(54, 20)", 40},
      {"MFLOOR(60, 20)", 60},
      {"MFLOOR(7, 0)", 0},
      {"MCEIL(54, 20)", 60},
      {"MCEIL(60, 20)", 80},
      {"MCEIL(7, 0)", 0},
      {"MROUND(-54, 20)", -40},
      {"MFLOOR(-54, 20)", -40},
      {"MCEIL(-54, 20)", -20},
      {"MROUND(-56, -20)", -60},
      {"MROUND(-50, -20)", -40},
      {"MAXIMUM(1, 5, 3)", 5},
      {"MAXIMUM()", -kMax},
      {"MAXIMUM(1, 0/0, 3)", kNaN},
      {"MINIMUM(4, -2, 3)", -2},
      {"MINIMUM()", kMax},
      {"MINIMUM(0/0, 1)", kNaN},
      {"AVERAGE(1, 2, 3, 4)", 2.5},
      {"AVERAGE()", kNaN},
      {"STDDEV()", kNaN},
      {"STDDEV(5)", 0},
      {"EXP(0)", 1},
      {"LN(1)", 0},
      {"LN(0)", -kInf},
      {"LN(-1)", kNaN},
      {"LOG(1000)", std::log(1000.0) * 0.4342944819032518},
      {"LOG(0)", -kInf},
      {"LOGN(2, 32)", 5},
      {"LOGN(10, 0.001)", std::log(0.001) / std::log(10.0)},
      {"MOD(-7, 5)", -2},
      {"MOD(7, -5)", 2},
      {"MOD(5.5, 2)", 1.5},
      {"POW(2, 10)", 1024},
      {"POW(-8, 1/3)", kNaN},
      {"SIGN(0)", 0},
      {"SIGN(-0.1)", -1},
      {"SIGN(3)", 1},
      {"SIGN(0/0)", -1},
      {"SQR(-3)", 9},
      {"VAL([t])", -2.5},
      {"IF(1, 2, 3)", 2},
      {"IF(0, 2, 3)", 3},
      {"IF(-1, 2, 3)", 3},
      {"IF([x] <> 0, 10 / [x], 0)", 0},
      {"IF(OR(0, 2), 5, 6)", 5},
      {"IF(AND(1, 1), 1, 0)", 1},
      {"IF(AND(1, 0), 1, 0)", 0},
      {"IF(1 > 0, 7, 'no')", 7},
      {"IF(0, 'no', 8)", 8},
  };
  for (const auto& c : cases) {
    auto r = Calc(c.formula);
    ASSERT_TRUE(r) << c.formula << ": " << r.error().Message();
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(*r)) << c.formula << " gave " << *r;
    } else {
      EXPECT_EQ(*r, c.want) << c.formula;
    }
  }
  EXPECT_NEAR(*Calc("STDDEV(1, 3, 7, -5, 2)"), 3.8781, 5e-5);
  // STDDEV is the population form. For 2, 4, 4, 4, 5, 5, 7, 9 the mean is 5, the squared
  // deviations sum to 32, 32 / 8 = 4, and the root is 2.
  EXPECT_EQ(*Calc("STDDEV(2, 4, 4, 4, 5, 5, 7, 9)"), 2);
}

TEST(FunctionsTest, CountIfAndSumIf) {
  struct Case {
    const char* formula;
    double want;
  };
  // The last argument is a condition text. Each earlier value is written with six decimals in
  // front of it and evaluated as a boolean formula, so 2.0000004 becomes 2.000000 and matches '=2'
  // while 2.000001 does not. The condition is prepared like a formula, so '=' and '<>' work. An
  // empty condition, '* 0' or '+ 1' keeps the values whose result is above zero: 5 * 0 is not, 5 +
  // 1 is.
  const Case cases[] = {
      {"COUNTIF([a], [b], [c], '>1')", 2},
      {"SUMIF([a], [b], [c], '>1')", 5},
      {"COUNTIF('>1')", 0},
      {"SUMIF('>1')", 0},
      {"COUNTIF(2.0000004, '=2')", 1},
      {"COUNTIF(2.000001, '=2')", 0},
      {"COUNTIF(3, '>3')", 0},
      {"COUNTIF(3.000001, '>3')", 1},
      {"COUNTIF(0, 1, 2, '<>0')", 2},
      {"SUMIF(-2, 3, '<0')", -2},
      {"SUMIF(1, 5, 9, \">=5\")", 14},
      {"COUNTIF(1, 2, '<= 1')", 1},
      {"COUNTIF(4, '>-1')", 1},
      {"COUNTIF(1, 2, 0, '')", 2},
      {"SUMIF(5, '* 0')", 0},
      {"SUMIF(5, '+ 1')", 5},
  };
  for (const auto& c : cases) {
    auto r = Calc(c.formula);
    ASSERT_TRUE(r) << c.formula << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.formula;
  }
}

// Preparation spaces out minus signs even inside quotes. The literal '-2.5' therefore reaches VAL
// as " -2.5" and fails, while the same text from [t] reads. '2020-01-01' prints as "2020 -01 -01".
TEST(FunctionsTest, Errors) {
  struct Case {
    const char* formula;
    const char* want;
  };
  // A function taking numbers reports its first unusable argument by printed form. For COUNTIF the
  // value is written as text before the condition: "1.000000 >" has ten characters, so the end is
  // position 11. NaN prints as a word read as a parameter, and an infinity's text begins with '+',
  // which cannot start a formula.
  const Case cases[] = {
      {"SQRT(1 > 0)", "unknown type for arg: true"},
      {"SQRT([t])", "unknown type for arg: -2.5"},
      {"ABS([d])", "unknown type for arg: 2020-01-01 00:00:00 +0000 UTC"},
      {"MAXIMUM(1, 'a', 1 > 0)", "unknown type for arg: a"},
      {"MROUND(1 > 0, 'a')", "unknown type for arg: true"},
      {"IF('a', 1, 2)", "unknown type for arg: a"},
      {"IF(1, LOGN(1, 5), 0)", "invalid input for LogN. N should be greater than 1"},
      {"LOGN(1, 5)", "invalid input for LogN. N should be greater than 1"},
      {"LOGN(0.5, 'a')", "invalid input for LogN. N should be greater than 1"},
      {"LOGN(2, 'a')", "unknown type for arg: a"},
      {"MOD(7, 0)", "invalid input for MOD. 0 is not allowed for modulus"},
      {"DAYS('2020-01-01')", "unknown type for arg: 2020 -01 -01"},
      {"DAYS([a])", "unknown type for arg: 1"},
      {"VAL('-2.5')", "strconv.ParseFloat: parsing \" -2.5\": invalid syntax"},
      {"VAL('abc')", "strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      {"VAL([a])", "unknown type for arg: 1"},
      {"COUNTIF(1, 2)", "COUNTIF expects a condition text as its last argument, got 2"},
      {"SUMIF()", "SUMIF expects a condition text as its last argument, got no arguments"},
      {"COUNTIF('a', '>1')", "unknown type for arg: a"},
      {"COUNTIF(1, '>x')", "no parameter 'x' found"},
      {"COUNTIF(1, '>')", "syntax error at position 11: unexpected end of formula"},
      {"COUNTIF(0/0, '>1')", "no parameter 'NaN' found"},
      {"COUNTIF(1/0, '>1')", "syntax error at position 1: unexpected '+'"},
      {"COUNTIF(1, 'abc')", "syntax error at position 10: unexpected 'abc'"},
      {"AND(1, 0)", "unknown value is of incompatible type: false"},
      {"IF(1, 'yes', 2)", "unknown value is of incompatible type: yes"},
      {"IF(1, [d], 2)", "unknown value is of incompatible type: 2020-01-01 00:00:00 +0000 UTC"},
      {"[a] > 0", "unknown value is of incompatible type: true"},
      {"[t]", "unknown value is of incompatible type: -2.5"},
      {"", "unknown value is of incompatible type: <nil>"},
      {"[Last-Sale]", "no parameter 'Last' found"},
      {"COLUMNSUM([a])", "ColumnSum is no longer supported - use a transformation instead"},
  };
  // The last group fails because the final result is not a number: truth values, texts, dates and
  // the absent value are all refused.
  for (const auto& c : cases) {
    auto r = Calc(c.formula);
    ASSERT_FALSE(r) << c.formula << " gave " << *r;
    EXPECT_EQ(r.error().Message(), c.want) << c.formula;
  }
}

TEST(FunctionsTest, LanguageEdgeCases) {
  // Text between quotes is upper-cased where it holds a function name.
  EXPECT_EQ(*Calc("If([Region] = 'North', 1, 0)", {{"Region", Value::Text("North")}}), 0);
  // The OR inside 'North' is upper-cased, so the literal becomes 'NORth' and only the second
  // parameter value equals it.
  EXPECT_EQ(*Calc("If([Region] = 'North', 1, 0)", {{"Region", Value::Text("NORth")}}), 1);
  // [cost] is no column here (letter case differs); it works as the bare word cost.
  const std::vector<std::string> costColumn = {"Cost"};
  auto cost = calculation::PrepareFormula("[cost] * 2", calculation::DayOne(), calculation::DayOne(), costColumn);
  // The bare word cost is looked up by exact name, so only a parameter called cost fills it.
  EXPECT_EQ(*calculation::CalculateFormula(cost, Parameters{{"cost", Value::Number(4)}}), 8);
  EXPECT_EQ(calculation::CalculateFormula(cost, Parameters{{"Cost", Value::Number(4)}}).error().Message(),
            "no parameter 'cost' found");
  // Unary minus binds tighter than power.
  EXPECT_EQ(*Calc("-[Stock Qty]^2", {{"Stock Qty", Value::Number(2)}}), 4);
  // ^ groups from the left: 2^3^2 = 8^2 = 64.
  EXPECT_EQ(*Calc("2^3^2"), 64);
  EXPECT_EQ(*Calc("10-4-3"), 3);
  EXPECT_EQ(*Calc("2*-3"), -6);
  EXPECT_EQ(*Calc("[a]/0"), kInf);
  EXPECT_TRUE(std::isnan(*Calc("0/[x]")));
  // A null cell is an absent value.
  EXPECT_EQ(Calc("[n] + 1", {{"n", Value::Absent()}}).error().Message(),
            "Value '<nil>' cannot be used with the operator '+', it is not a number");
  // The evaluator-level entry point parses the rewritten text itself.
  const auto fns = calculation::StandardFunctions(calculation::DayOne(), calculation::DayOne());
  EXPECT_EQ(*calculation::CalculateFormula("ROUND ( [v] )  + 1", Parameters{{"v", Value::Number(1.5)}}, *fns), 3);
  // A formula that was never prepared fails instead of crashing.
  EXPECT_EQ(calculation::PreparedFormula{}.Evaluate({}).error().Message(), "formula is not prepared");
}

TEST(FunctionsTest, RetiredFunctionsFailWhateverTheirArguments) {
  const std::pair<const char*, const char*> retired[] = {
      {"COLUMNSUM", "ColumnSum"},         {"COLUMNCOUNT", "ColumnCount"},
      {"COLUMNAVERAGE", "ColumnAverage"}, {"COLUMNMAXIMUM", "ColumnMaximum"},
      {"COLUMNMINIMUM", "ColumnMinimum"}, {"COLUMNCOUNTIF", "ColumnCountIf"},
      {"COLUMNSUMIF", "ColumnSumIf"},     {"CORCOEF", "CorCoef"},
      {"COLUMNSTDDEV", "ColumnStdDev"},
  };
  for (const auto& [name, title] : retired) {
    const std::string want = std::string(title) + " is no longer supported - use a transformation instead";
    // Zero, one and three arguments of mixed kinds all give the same error.
    for (const char* args : {"()", "([a])", "(1, 'x', [a] > 0)"}) {
      auto r = Calc(std::string(name) + args);
      ASSERT_FALSE(r) << name << args;
      EXPECT_EQ(r.error().Message(), want);
    }
  }
}

// Too few or too many arguments fail with an error naming the function.
TEST(FunctionsTest, ArgumentCounts) {
  struct Arity {
    const char* name;
    int min, max;  // max -1: any number
  };
  const Arity arities[] = {
      {"SQRT", 1, 1},     {"ABS", 1, 1},      {"ROUND", 1, 2},      {"CEIL", 1, 1},  {"FLOOR", 1, 1},
      {"TRUNC", 1, 1},    {"MROUND", 2, 2},   {"MFLOOR", 2, 2},     {"MCEIL", 2, 2}, {"MAXIMUM", 0, -1},
      {"MINIMUM", 0, -1}, {"AVERAGE", 0, -1}, {"STDDEV", 0, -1},    {"IF", 3, 3},    {"AND", 2, 2},
      {"OR", 2, 2},       {"FILEDATE", 0, 0}, {"IMPORTDATE", 0, 0}, {"NOW", 0, 0},   {"DAYS", 1, 1},
      {"EXP", 1, 1},      {"LN", 1, 1},       {"LOG", 1, 1},        {"LOGN", 2, 2},  {"MOD", 2, 2},
      {"POW", 2, 2},      {"RND", 0, 0},      {"SIGN", 1, 1},       {"SQR", 1, 1},   {"VAL", 1, 1},
      {"ZSCORE", 1, 1},
  };
  // Builds NAME(2, 2, ...) with n arguments, or NAME() when n is 0.
  auto call = [](const char* name, int n) {
    std::string f = std::string(name) + "(";
    for (int i = 0; i < n; ++i) f += i ? ", 2" : "2";
    return f + ")";
  };
  std::set<std::string> covered = {"COUNTIF", "SUMIF"};  // their condition rule is tested above
  for (const auto& a : arities) {
    covered.insert(a.name);
    // A fixed count gives, for example, "SQRT expects 1 argument, got 0". A range gives, for
    // example, "ROUND expects 1 to 2 arguments, got 3".
    auto want = [&](int got) {
      if (a.min == a.max) {
        return std::string(a.name) + " expects " + std::to_string(a.min) + (a.min == 1 ? " argument" : " arguments") +
               ", got " + std::to_string(got);
      }
      return std::string(a.name) + " expects " + std::to_string(a.min) + " to " + std::to_string(a.max) +
             " arguments, got " + std::to_string(got);
    };
    // One argument too few, tried only for functions that need at least one.
    if (a.min > 0) {
      auto r = Calc(call(a.name, a.min - 1));
      ASSERT_FALSE(r) << a.name;
      EXPECT_EQ(r.error().Message(), want(a.min - 1));
    }
    if (a.max >= 0) {
      auto r = Calc(call(a.name, a.max + 1));
      ASSERT_FALSE(r) << a.name;
      EXPECT_EQ(r.error().Message(), want(a.max + 1));
    } else {
      EXPECT_TRUE(Calc(call(a.name, 40))) << a.name;
    }
  }
  // Every registered name apart from the retired ones must be covered above, so a new function
  // needs an arity entry. The 31 entries, COUNTIF, SUMIF and the nine retired names make the 42
  // counted.
  for (auto name : calculation::FunctionNames()) {
    if (!std::string_view(name).starts_with("COLUMN") && name != "CORCOEF") {
      EXPECT_TRUE(covered.count(std::string(name))) << name;
    }
  }
  EXPECT_EQ(calculation::FunctionNames().size(), 42u);
}

TEST(FunctionsTest, DayNumbers) {
  struct Case {
    DateTime t;
    double want;
  };
  using namespace std::chrono;
  // Day numbers count whole days with 1900-01-01 as day 1, so 1899-12-31 is day 0. The time of day
  // is floored away: noon on 1899-12-30 is -1, and one microsecond before 2020-01-01 is still
  // 43829.
  const Case cases[] = {
      {At(1900, 1, 1), 1},
      {At(1900, 1, 2), 2},
      {At(1900, 1, 2, 12), 2},
      {At(1899, 12, 31), 0},
      {At(1899, 12, 31, 12), 0},
      {At(1899, 12, 30, 12), -1},
      {At(2020, 1, 1), 43830},
      {At(2020, 1, 1, 23, 30), 43830},
      {At(2020, 1, 1) - microseconds(1), 43829},
      // Beyond about 292 years the distance stops at the limit.
      {At(2500, 1, 1), std::floor(9223372036854775807.0 / 3.6e12 / 24 + 1)},
      {At(1000, 1, 1), std::floor(-9223372036854775808.0 / 3.6e12 / 24 + 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calculation::DayNumber(c.t), c.want) << calculation::ToText(Value::Date(c.t));
    auto r = Calc("DAYS([when])", {{"when", Value::Date(c.t)}});
    EXPECT_EQ(r.value_or(-1e9), c.want);
  }
  // In Calc the import date is 2020-01-01 13:00, the same day as d, and the file date 1900-01-02
  // is day 2.
  EXPECT_EQ(*Calc("DAYS([d])"), 43830);
  EXPECT_EQ(*Calc("IMPORTDATE()"), 43830);
  EXPECT_EQ(*Calc("FILEDATE()"), 2);
  EXPECT_EQ(*Calc("DAYS([d]) - IMPORTDATE()"), 0);
  // NOW() must equal the day number taken just before or just after it.
  const double before = calculation::DayNumber(floor<microseconds>(system_clock::now()));
  const double now = *Calc("NOW()");
  const double after = calculation::DayNumber(floor<microseconds>(system_clock::now()));
  EXPECT_TRUE(now == before || now == after);
  EXPECT_GT(now, 45000);
}

TEST(FunctionsTest, PreparedDatesComeFromSettings) {
  using calculation::SettingDateOrDayOne;
  // Settings dates parse only as month/day/year hour:minute:second. A missing or empty text, a
  // month of 13, or another format gives DayOne().
  EXPECT_EQ(SettingDateOrDayOne("01/02/2020 15:04:05"), At(2020, 1, 2, 15, 4) + std::chrono::seconds(5));
  EXPECT_EQ(SettingDateOrDayOne(std::nullopt), calculation::DayOne());
  EXPECT_EQ(SettingDateOrDayOne("13/02/2020 15:04:05"), calculation::DayOne());
  EXPECT_EQ(SettingDateOrDayOne("2020-01-02"), calculation::DayOne());
  EXPECT_EQ(SettingDateOrDayOne(""), calculation::DayOne());
  // A prepared formula keeps the dates it was prepared with.
  const std::vector<std::string> none;
  // The import date DayOne() counts as day 1 and the file date 2020-01-01 23:59:59 as day 43830,
  // so the result is 1 * 100000 + 43830.
  auto p = calculation::PrepareFormula("IMPORTDATE() * 100000 + FILEDATE()", SettingDateOrDayOne(std::nullopt),
                                       SettingDateOrDayOne("01/01/2020 23:59:59"), none);
  EXPECT_EQ(*p.Evaluate({}), 1 * 100000 + 43830);
}

TEST(FunctionsTest, ZScore) {
  struct Case {
    double p, want;
  };
  // Percentages below 50 or above 100, as well as NaN and infinities, give 0. 95.2 gives the same
  // value as 95.5, and 99.6 the same as 100.
  const Case cases[] = {
      {50, 0},      {75, 0.6745}, {90, 1.2816},   {95, 1.6449},   {95.2, 1.6954}, {95.5, 1.6954},
      {97.5, 1.96}, {99, 2.3263}, {99.5, 2.5758}, {99.6, 3.9999}, {100, 3.9999},  {101, 0},
      {10, 0},      {-5, 0},      {50.1, 0.0125}, {kNaN, 0},      {kInf, 0},      {-kInf, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(calculation::GetZScore(c.p), c.want) << c.p;
  EXPECT_EQ(*Calc("ZSCORE(95)"), 1.6449);
  EXPECT_EQ(*Calc("ZSCORE(95.2)"), 1.6954);
  EXPECT_EQ(*Calc("ZSCORE(101)"), 0);
  // Every row is the normal quantile rounded to four decimals, increasing with the key.
  for (int i = 1; i < 100; ++i) {
    EXPECT_LT(calculation::GetZScore(50 + (i - 1) * 0.5), calculation::GetZScore(50 + i * 0.5)) << i;
  }
}

// Every RND() draw lies in [0, 1), and more than 190 distinct values among 200 draws rules out a
// repeated constant.
TEST(FunctionsTest, RandomNumbers) {
  std::set<double> seen;
  for (int i = 0; i < 200; ++i) {
    const double r = *Calc("RND()");
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 1);
    seen.insert(r);
  }
  EXPECT_GT(seen.size(), 190u);
}

TEST(FunctionsTest, ValReadsDecimalTexts) {
  struct Case {
    const char* text;
    double want;  // NaN: must fail
  };
  // VAL accepts a sign, a leading dot, leading zeros and exponents. It refuses surrounding blanks,
  // a comma, an underscore, inf, NaN, an empty text and 1e400, which is beyond the range of a
  // double; each failure carries a ParseFloat message.
  const Case cases[] = {{"-2.5", -2.5}, {"1e3", 1000},   {"+.5", 0.5},   {"007", 7},    {"1E-2", 0.01},
                        {" 1", kNaN},   {"1 ", kNaN},    {"1,5", kNaN},  {"inf", kNaN}, {"NaN", kNaN},
                        {"", kNaN},     {"1e400", kNaN}, {"1_000", kNaN}};
  for (const auto& c : cases) {
    auto r = Calc("VAL([s])", {{"s", Value::Text(c.text)}});
    if (std::isnan(c.want)) {
      EXPECT_FALSE(r) << c.text;
      if (!r) {
        EXPECT_NE(r.error().Message().find("strconv.ParseFloat: parsing"), std::string::npos);
      }
    } else {
      EXPECT_EQ(r.value_or(kNaN), c.want) << c.text;
    }
  }
}

}  // namespace
