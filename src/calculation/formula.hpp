#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calculation/expression.hpp"
#include "calculation/value.hpp"
#include "util/error.hpp"

// Use by a caller that evaluates rows:
//
//   auto f = calculation::PrepareFormulaLegacy(text, project);    // once per formula
//   // map each name of f.Parameters() to a column of the row query, once
//   std::vector<calculation::Value> slots(f.Parameters().size());
//   for each row:
//     slots[i] = Value::Number(...) / Value::Text(...) / Value::Date(...) / Value::Absent();
//     util::Result<double> r = f.Evaluate(slots);   // an error names the cause; stop there
//
// A slot left as Value::Unbound() fails as a parameter that was not given. Text values are
// views: the row's texts must stay valid during Evaluate only.

namespace calculation {

// A formula rewritten into evaluator syntax, its function table and the expression
// compiled from the two. Immutable; copies share the compiled parts. Prepare once per
// formula, then evaluate once per row, from any number of threads.
struct PreparedFormula {
  std::string text;                                // the rewritten text
  std::shared_ptr<const FunctionTable> functions;  // IMPORTDATE and FILEDATE fixed at preparation
  std::shared_ptr<const Expression> expression;    // holds the compile error, if any

  // The parameter names the formula reads, one per slot: "[Sales Value]" gives
  // "Sales Value", a bare word such as Region gives "Region".
  const std::vector<std::string>& Parameters() const;

  // Evaluates with one value per slot of Parameters(); see CalculateFormula.
  util::Result<double> Evaluate(std::span<const Value> slots) const;
};

// Rewrites a formula with the column list (names that "[name]" may reference) and
// builds its function table with the two dates. Never fails: a formula that does not
// compile fails at its first evaluation.
PreparedFormula PrepareFormula(std::string_view formula, DateTime importDate, DateTime fileDate,
                               std::span<const std::string> columns);

// The rewriting alone: column references protected, other brackets turned into
// parentheses, function names upper-cased, operators spaced and translated.
std::string RewriteFormula(std::string_view formula, std::span<const std::string> columns);

// Replaces every case-insensitive occurrence of name in text by name itself.
std::string CaseInsensitiveReplaceFunction(std::string_view text, std::string_view name);

// The date a project setting holds in the form MM/DD/YYYY hh:mm:ss (UTC); an absent
// or unreadable setting gives 1900-01-01 00:00:00.
DateTime SettingDateOrDayOne(std::optional<std::string_view> setting);

// Parameters by name; texts are views that must outlive the call.
using Parameters = std::unordered_map<std::string, Value>;

// A numeric result as a double. Compile and evaluation errors come back unchanged; any
// other result fails with "unknown value is of incompatible type: %v".
util::Result<double> CalculateFormula(const PreparedFormula& formula, std::span<const Value> slots);
util::Result<double> CalculateFormula(const PreparedFormula& formula, const Parameters& params);
// Compiles the rewritten text on every call: for single evaluations only.
util::Result<double> CalculateFormula(std::string_view rewritten, const Parameters& params,
                                      const FunctionTable& functions);

// Evaluates a condition without functions or parameters: a truth value as it is, a
// number as true when greater than 0; anything else fails as CalculateFormula does.
util::Result<bool> CalculateBooleanFormula(std::string_view condition);

// The formula editor's check without data: every bracketed name is a column holding 1
// (a date-time for columns passed straight to DAYS), then the formula is rewritten,
// compiled and evaluated once. An empty error means the formula passes.
util::Error TestFormula(std::string_view formula);

// The placeholder that stands for column i while the formula is rewritten.
std::string ColumnPlaceholder(std::size_t i);

}  // namespace calculation
