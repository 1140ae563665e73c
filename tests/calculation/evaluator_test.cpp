/*
 * Tests the expression evaluator directly, in its own syntax: ** for power, == and != for
 * comparison, bracketed or bare-word parameters, and exact-name functions from a table.
 * Expression::Compile builds an expression once against a function table. The expression lists its
 * parameters in slot order and is evaluated against a row of Values in that same order; compile
 * errors are held and reported at evaluation. The cases fix precedence, comparison rules, exact
 * error texts with positions, the bounds on length and nesting, the order of argument evaluation,
 * and sharing one compiled expression among threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "calculation/formula.hpp"
#include "calculation/functions.hpp"

namespace {

using calculation::DateTime;
using calculation::Expression;
using calculation::Parameters;
using calculation::Value;

// Midnight UTC of a calendar day, as a DateTime.
DateTime Day(int y, unsigned m, unsigned d) { return DateTime(std::chrono::sys_days(std::chrono::year(y) / m / d)); }

// Evaluates an expression already in evaluator syntax, with the standard functions. The
// expressions are kept: a text result points into its expression.
util::Result<Value> Eval(std::string_view text, const Parameters& params = {}) {
  // Built once and shared by every call; both dates given to the standard functions are
  // calculation::DayOne().
  static const auto fns = calculation::StandardFunctions(calculation::DayOne(), calculation::DayOne());
  static std::vector<std::shared_ptr<const Expression>> kept;
  auto e = kept.emplace_back(Expression::Compile(text, *fns));
  std::vector<Value> slots;
  // Slots follow the order of Parameters(). A name absent from params gets Value::Unbound(), which
  // evaluation reports as "no parameter '...' found".
  for (const auto& name : e->Parameters()) {
    auto it = params.find(name);
    slots.push_back(it == params.end() ? Value::Unbound() : it->second);
  }
  return e->Evaluate(slots);
}

// Turns a result into its error text, or a marker when there is none, for both failure messages
// and comparisons.
std::string ErrorOf(const util::Result<Value>& r) { return r ? "<no error>" : r.error().Message(); }

TEST(EvaluatorTest, PrecedenceAndAssociativity) {
  struct Case {
    const char* text;
    double want;
  };
  // ** groups from the left, so 2 ** 3 ** 2 = 8 ** 2 = 64, not 512, and 2 ** 0.5 ** 2 = (2 ** 0.5)
  // ** 2. A unary minus binds tighter than **: -2 ** 2 = (-2) ** 2 = 4, and -(1 + 2) ** 2 = 9. "3
  // -2" is a subtraction giving 1, not two adjacent numbers.
  const Case cases[] = {
      {"2 + 3 * 4", 14},   {"(2 + 3) * 4", 20},
      {"2 * 3 ** 2", 18},  {"2 ** 3 ** 2", 64},
      {"-2 ** 2", 4},      {"- 2 ** 3", -8},
      {"2 ** -1", 0.5},    {"10 - 4 - 3", 3},
      {"100 / 10 / 5", 2}, {"8 / 2 * 4", 16},
      {"- - 3", 3},        {"3 -2", 1},
      {"2 *  -3", -6},     {"1 + -2 * 3", -5},
      {"(((7)))", 7},      {"0.5 + .25", 0.75},
      {"12", 12},          {"-(1 + 2) ** 2", 9},
      {"1 - -1", 2},       {"2 ** 0.5 ** 2", std::pow(std::pow(2.0, 0.5), 2.0)},
  };
  for (const auto& c : cases) {
    auto r = Eval(c.text);
    ASSERT_TRUE(r && r->IsNumber()) << c.text << ": " << ErrorOf(r);
    EXPECT_DOUBLE_EQ(r->number(), c.want) << c.text;
  }
}

TEST(EvaluatorTest, ComparisonsGiveTruthValues) {
  const Value day = Value::Date(Day(2020, 1, 1));
  // d and d2 are equal dates, and nil and nil2 are two absent values; equal values of one kind
  // compare equal. Values of different kinds, such as 1 and '1' or an absent value and 0, are
  // unequal.
  const Parameters p = {{"n", Value::Number(2)},  {"t", Value::Text("North")}, {"d", day}, {"d2", day},
                        {"nil", Value::Absent()}, {"nil2", Value::Absent()}};
  struct Case {
    const char* text;
    bool want;
  };
  // Text comparison is case-sensitive. A NaN from 0 / 0 makes every comparison false, even with
  // itself. Truth values produced by comparisons can in turn be compared with ==.
  const Case cases[] = {
      {"1 < 2", true},           {"2 <= 2", true},          {"3 > 4", false},
      {"3 >= 4", false},         {"1 + 1 == 2", true},      {"1 == '1'", false},
      {"1 != '1'", true},        {"'a' < 'b'", true},       {"'b' <= 'a'", false},
      {"[t] == 'North'", true},  {"[t] == 'NORth'", false}, {"[d] == [d2]", true},
      {"[nil] == [nil2]", true}, {"[nil] == 0", false},     {"(1 < 2) == (2 > 1)", true},
      {"0 / 0 == 0 / 0", false}, {"0 / 0 < 1", false},      {"0 / 0 >= 1", false},
      {"[n] * 2 > 3", true},
  };
  for (const auto& c : cases) {
    auto r = Eval(c.text, p);
    ASSERT_TRUE(r && r->IsBool()) << c.text << ": " << ErrorOf(r);
    EXPECT_EQ(r->boolean(), c.want) << c.text;
  }
}

TEST(EvaluatorTest, TypeAndSyntaxErrors) {
  const Parameters p = {{"t", Value::Text("abc")},
                        {"d", Value::Date(Day(2020, 1, 1))},
                        {"nil", Value::Absent()},
                        {"n", Value::Number(1)}};
  struct Case {
    const char* text;
    const char* want;
  };
  // Arithmetic on a non-number names the value and the operator; dates print in a fixed UTC form
  // and absent values as <nil>. Dates and truth values may be tested with == but not ordered.
  // Syntax positions count from 1 and point at the offending token, or one past the end: "1 +" has
  // three characters, so it reports position 4. In "[n] ==== 1" the second == starts at position
  // 7.
  const Case cases[] = {
      {"[t] + 1", "Value 'abc' cannot be used with the operator '+', it is not a number"},
      {"1 * [t]", "Value 'abc' cannot be used with the operator '*', it is not a number"},
      {"-[t]", "Value 'abc' cannot be used with the operator '-', it is not a number"},
      {"[d] - 1", "Value '2020-01-01 00:00:00 +0000 UTC' cannot be used with the operator '-', it is not a number"},
      {"[nil] ** 2", "Value '<nil>' cannot be used with the operator '**', it is not a number"},
      {"(1 < 2) / 1", "Value 'true' cannot be used with the operator '/', it is not a number"},
      {"1 < [t]", "Values '1' and 'abc' cannot be compared with '<'"},
      {"[d] >= [d]",
       "Values '2020-01-01 00:00:00 +0000 UTC' and '2020-01-01 00:00:00 +0000 UTC' cannot be "
       "compared with '>='"},
      {"(1 < 2) > (2 < 1)", "Values 'true' and 'false' cannot be compared with '>'"},
      {"[missing] + 1", "no parameter 'missing' found"},
      {"Region == 1", "no parameter 'Region' found"},
      {"1 +", "syntax error at position 4: unexpected end of formula"},
      {"(1", "syntax error at position 3: unexpected end of formula"},
      {"1 2", "syntax error at position 3: unexpected '2'"},
      {"1)", "syntax error at position 2: unexpected ')'"},
      {"()", "syntax error at position 2: unexpected ')'"},
      {"[n] ==== 1", "syntax error at position 7: unexpected '=='"},
      // One level for all comparisons, grouped from the left: ((1 < 2) == 2) > 1.
      {"1 < 2 == 2 > 1", "Values 'false' and '1' cannot be compared with '>'"},
      {"[n] !== 1", "syntax error at position 7: unexpected character '='"},
      {"1 % 2", "syntax error at position 3: unexpected character '%'"},
      {"1 && 1", "syntax error at position 3: unexpected character '&'"},
      {"'abc", "syntax error at position 1: unclosed text literal"},
      {"[abc + 1", "syntax error at position 1: unclosed parameter bracket"},
      {"1.2.3", "syntax error at position 1: invalid number '1.2.3'"},
      {"ROUND + 1", "syntax error at position 1: function ROUND must be followed by '('"},
      {"ROUND(1,)", "syntax error at position 9: unexpected ')'"},
      {"ROUND(1 2)", "syntax error at position 9: unexpected '2'"},
      {"n(1)", "syntax error at position 2: unexpected '('"},
      {"_x", "syntax error at position 1: unexpected character '_'"},
      {"1 'a'", "syntax error at position 3: unexpected ''a''"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(Eval(c.text, p)), c.want) << c.text;
}

TEST(EvaluatorTest, TokensAndValues) {
  // Bracketed names may hold spaces, operators, parentheses and quotes, and bare words may hold
  // non-ASCII letters. big is 2 to the power 62, which a double holds exactly.
  const Parameters p = {{"Sales Value", Value::Number(10)}, {"a+b (c)", Value::Number(3)},
                        {"Bob's", Value::Number(4)},        {"ROUND2", Value::Number(5)},
                        {"Größe", Value::Number(6)},        {"big", Value::Integer(std::int64_t{1} << 62)}};
  EXPECT_EQ(Eval(" [Sales Value]  / 2", p)->number(), 5);
  EXPECT_EQ(Eval("[a+b (c)] * 2", p)->number(), 6);
  EXPECT_EQ(Eval("[Bob's] + 1", p)->number(), 5);
  EXPECT_EQ(Eval("ROUND2 + 1", p)->number(), 6);  // a word that is no function is a parameter
  EXPECT_EQ(Eval("Größe", p)->number(), 6);
  EXPECT_EQ(Eval("[big]", p)->number(), 4611686018427387904.0);
  auto text = Eval("'it''s'");
  EXPECT_FALSE(text);  // no escapes inside text literals
  // Brackets inside a text literal are plain characters, not a parameter reference.
  auto quoted = Eval("'a [Sales Value] b'", p);
  ASSERT_TRUE(quoted && quoted->IsText());
  EXPECT_EQ(quoted->text(), "a [Sales Value] b");
  // Empty and blank texts yield no value.
  EXPECT_TRUE(Eval("")->IsAbsent());
  EXPECT_TRUE(Eval("  \t ")->IsAbsent());
}

TEST(EvaluatorTest, DivisionByZeroIsNotAnError) {
  // Division follows IEEE rules: a nonzero numerator over zero gives a signed infinity, and 0 / 0
  // gives NaN.
  EXPECT_EQ(Eval("1 / 0")->number(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Eval("-1 / 0")->number(), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(Eval("0 / 0")->number()));
}

TEST(EvaluatorTest, FunctionArgumentsEvaluatedLeftToRightBeforeTheCall) {
  calculation::FunctionTable fns;
  std::vector<double> seen;  // only touched by this single-threaded test
  // F records every argument it receives and returns the argument count, so the order in seen
  // shows when each call ran.
  fns.Set("F", [&](std::span<const Value> args) -> util::Result<Value> {
    for (const auto& a : args) seen.push_back(a.number());
    return Value::Number(static_cast<double>(args.size()));
  });
  fns.Set("FAIL", [](std::span<const Value>) -> util::Result<Value> { return util::Fail(util::Error("own error")); });
  // Inner calls run first. F(2, 3) records 2 and 3 and returns 2, and F() records nothing and
  // returns 0. The outer F then gets 1, 2 and 0 and returns 3. F(4) records 4 and returns 1, so
  // the sum is 4.
  auto e = Expression::Compile("F(1, F(2, 3), F()) + F(4)", fns);
  ASSERT_TRUE(e->CompileError().ok());
  auto r = e->Evaluate({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->number(), 4);
  EXPECT_EQ(seen, (std::vector<double>{2, 3, 1, 2, 0, 4}));
  // A function's error ends the evaluation unchanged, whatever surrounds it.
  EXPECT_EQ(Expression::Compile("1 + F(FAIL(), 1)", fns)->Evaluate({}).error().Message(), "own error");
  // Lower-case names are not functions: the evaluator sees exact names only.
  EXPECT_EQ(Expression::Compile("f(1)", fns)->Evaluate({}).error().Message(),
            "syntax error at position 2: unexpected '('");
}

TEST(EvaluatorTest, SlotsAreResolvedOnceInOrderOfFirstUse) {
  calculation::FunctionTable fns;
  // Each distinct name gets a slot at its first appearance, so b is slot 0 even though it appears
  // twice. With row1 (b=2, a=3, c d=1): 2 + 3 * 2 - 1 = 7; with row2: 1 + 1 * 1 - 1 = 1.
  auto e = Expression::Compile("[b] + a * [b] - [c d]", fns);
  EXPECT_EQ(e->Parameters(), (std::vector<std::string>{"b", "a", "c d"}));
  EXPECT_EQ(e->SlotOf("c d"), 2);
  EXPECT_EQ(e->SlotOf("x"), -1);
  const Value row1[] = {Value::Number(2), Value::Number(3), Value::Number(1)};
  const Value row2[] = {Value::Number(1), Value::Number(1), Value::Number(1)};
  EXPECT_EQ(e->Evaluate(row1)->number(), 7);
  EXPECT_EQ(e->Evaluate(row2)->number(), 1);
  // An Unbound slot fails only when it is read, and the error names its parameter.
  const Value partial[] = {Value::Number(1), Value::Unbound(), Value::Number(1)};
  EXPECT_EQ(e->Evaluate(partial).error().Message(), "no parameter 'a' found");
}

TEST(EvaluatorTest, LengthAndNestingAreBounded) {
  calculation::FunctionTable fns;
  // F returns its first argument, so nested calls pass 1 outward.
  fns.Set("F", [](std::span<const Value> a) -> util::Result<Value> { return a.empty() ? Value::Number(0) : a[0]; });
  // kMaxNestingDepth levels compile. One more level fails at compile time with the same message,
  // whether the levels are groups, calls or unary signs.
  const int depth = calculation::kMaxNestingDepth;
  auto nest = [](int n, std::string open, std::string close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += "1";
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  EXPECT_EQ(Expression::Compile(nest(depth, "(", ")"), fns)->Evaluate({})->number(), 1);
  EXPECT_EQ(Expression::Compile(nest(depth, "F(", ")"), fns)->Evaluate({})->number(), 1);
  const std::string tooDeep = "formula nests too deeply: more than 100 levels of groups, calls or signs";
  EXPECT_EQ(Expression::Compile(nest(depth + 1, "(", ")"), fns)->CompileError().Message(), tooDeep);
  EXPECT_EQ(Expression::Compile(nest(depth + 1, "F(", ")"), fns)->CompileError().Message(), tooDeep);
  EXPECT_EQ(Expression::Compile(nest(depth + 1, "-", ""), fns)->CompileError().Message(), tooDeep);
  // A hundred thousand unclosed groups fail on the bound, not on the stack.
  EXPECT_EQ(Expression::Compile(std::string(99'999, '('), fns)->CompileError().Message(), tooDeep);

  // Long flat chains need no depth: the operators of one level are a loop.
  std::string chain = "1";
  // Twenty thousand additions of 1 onto the first 1 give 20,001.
  for (int i = 0; i < 20'000; ++i) chain += " + 1";
  EXPECT_EQ(Expression::Compile(chain, fns)->Evaluate({})->number(), 20'001);
  // One character past kMaxExpressionLength. The text is all blanks, so the length check wins over
  // the rule that a blank text yields an absent value.
  std::string longText(calculation::kMaxExpressionLength + 1, ' ');
  EXPECT_EQ(Expression::Compile(longText, fns)->Evaluate({}).error().Message(),
            "formula is too long: 100001 characters, at most 100000 are allowed");
  // Many arguments grow the value stack beyond its inline part.
  std::string many = "F(1";
  for (int i = 0; i < 500; ++i) many += ", 2";
  many += ")";
  EXPECT_EQ(Expression::Compile(many, fns)->Evaluate({})->number(), 1);
}

TEST(EvaluatorTest, CompileErrorSurfacesAtEvaluation) {
  // PrepareFormula rewrites user text into evaluator syntax: the function name is upper-cased and
  // tokens are spaced, as p.text shows. Its compile error is kept and returned by Evaluate, with a
  // position counted in the rewritten 14-character text, hence 15.
  auto p = calculation::PrepareFormula("Round([a] +", calculation::DayOne(), calculation::DayOne(),
                                       std::vector<std::string>{"a"});
  EXPECT_EQ(p.text, "ROUND ( [a]  +");
  const Value row[] = {Value::Number(1)};
  EXPECT_EQ(p.Evaluate(row).error().Message(), "syntax error at position 15: unexpected end of formula");
}

TEST(EvaluatorTest, ParallelEvaluationOfOneExpression) {
  // For this formula Parameters() equals the given column list. The user syntax writes power as ^.
  const std::vector<std::string> cols = {"x", "y"};
  const auto p = calculation::PrepareFormula("ROUND([x] * 2) + MAXIMUM([x], [y]) - [y] ^ 2", calculation::DayOne(),
                                             calculation::DayOne(), cols);
  ASSERT_EQ(p.Parameters(), cols);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Four threads share one prepared formula with no locking. Each thread writes only its own
    // failures entry and uses its own range of x values.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20'000; ++i) {
        const double x = t * 100'000 + i, y = i % 7;
        const Value row[] = {Value::Number(x), Value::Number(y)};
        auto r = p.Evaluate(row);
        // The expected value is computed directly: round(2x) + max(x, y) - y squared.
        if (!r || *r != std::round(x * 2) + std::max(x, y) - y * y) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace
