/*
 * Shared steps for evaluating a formula row by row. RunRows opens a query, notes for each result
 * column whether its declared type is a date, and hands the open rows to a callback. Inside that
 * callback, callers bind the formula's parameters to columns once with BindSlots, then call
 * FillSlots and EvaluateSlots for each row. EvaluateSlots wraps a failure with the column name and
 * formula text.
 */
#include "processing/eval.hpp"

#include <sqlite3.h>

#include <cmath>

#include "processing/sql.hpp"
#include "util/format.hpp"

namespace processing {

util::Error RunRows(dbtools::Pool& db, const util::Context& ctx, const std::string& sql,
                    const std::function<util::Error(dbtools::Rows&, const std::vector<bool>&)>& body) {
  auto conn = db.Acquire(ctx);
  if (!conn) return conn.error();
  auto stmt = conn->Prepare(sql);
  if (!stmt) return stmt.error();
  // Declared types come from the prepared statement before it runs, so isDate has one entry per
  // result column even when the query returns no rows.
  const int n = sqlite3_column_count(stmt->Handle());
  std::vector<bool> isDate(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    isDate[static_cast<std::size_t>(i)] = IsDateDeclType(sqlite3_column_decltype(stmt->Handle(), i));
  auto rows = stmt->Query(ctx);
  if (!rows) return rows.error();
  // The body's own error is returned first; rows->Err is checked afterwards so that a step failure
  // which ended iteration early is still reported.
  if (util::Error e = body(*rows, isDate)) return e;
  if (util::Error e = rows->Err()) return e;
  return {};
}

std::vector<SlotBinding> BindSlots(const calculation::PreparedFormula& formula, const std::vector<std::string>& names,
                                   int lead, const ReplacementValues* replacements) {
  const auto& params = formula.Parameters();
  std::vector<SlotBinding> out(params.size());
  for (std::size_t s = 0; s < params.size(); ++s) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // There is no break, so with duplicate names the last match sets the column: names {a, b, a}
      // with lead 1 bind a to column 3.
      if (names[i] == params[s]) out[s].column = lead + static_cast<int>(i);
    }
    if (replacements != nullptr) {
      auto it = replacements->find(params[s]);
      if (it != replacements->end()) out[s].replaced = &it->second;
    }
  }
  return out;
}

void FillSlots(const std::vector<SlotBinding>& bindings, const dbtools::Rows& rows, const std::vector<bool>& isDate,
               const std::string* itemKey, std::vector<calculation::Value>& slots) {
  slots.resize(bindings.size());
  for (std::size_t s = 0; s < bindings.size(); ++s) {
    const SlotBinding& b = bindings[s];
    // A replacement applies only when an item key is given and that key has a number; otherwise
    // the row's value is used.
    if (b.replaced != nullptr && itemKey != nullptr) {
      auto it = b.replaced->find(*itemKey);
      if (it != b.replaced->end()) {
        slots[s] = calculation::Value::Number(it->second);
        continue;
      }
    }
    // A parameter matched by no name stays unbound rather than failing here; the formula decides
    // what an unbound slot means.
    slots[s] = b.column < 0 ? calculation::Value::Unbound()
                            : FormulaValue(rows, b.column, isDate[static_cast<std::size_t>(b.column)]);
  }
}

util::Result<double> EvaluateSlots(const calculation::PreparedFormula& formula, std::string_view name,
                                   const std::vector<calculation::Value>& slots) {
  auto v = calculation::CalculateFormula(formula, slots);
  if (!v) {
    return util::Fail(
        util::Errorf("[%s] - '%s' could not be calculated: %w", std::string(name), formula.text, v.error()));
  }
  const double d = *v;
  if (std::isnan(d) || std::isinf(d)) return 0.0;
  return d;
}

}  // namespace processing
