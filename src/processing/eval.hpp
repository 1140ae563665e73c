#pragma once

// Pieces shared by the steps that evaluate formulas row by row: preparation for a
// project, the row query with its declared column types, and slot binding.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calculation/formula.hpp"
#include "dbtools/pool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace processing {

// Numbers by in-memory item key (the item's ID values joined with "_").
using ItemValues = std::unordered_map<std::string, double>;
// Replacement values: column name -> in-memory item key -> number.
using ReplacementValues = std::map<std::string, ItemValues>;

// Runs one query under ctx and hands its rows to body together with, per result
// column, whether the column is declared as a date.
util::Error RunRows(dbtools::Pool& db, const util::Context& ctx, const std::string& sql,
                    const std::function<util::Error(dbtools::Rows&, const std::vector<bool>&)>& body);

// Where each slot of a prepared formula takes its value from.
struct SlotBinding {
  int column = -1;                       // result column, or -1 (unbound)
  const ItemValues* replaced = nullptr;  // replacement numbers by item key
};

// Slots bound by name to the query's columns: names[i] is result column lead + i; a
// later name wins over an earlier one. Replacement columns override by item key.
std::vector<SlotBinding> BindSlots(const calculation::PreparedFormula& formula, const std::vector<std::string>& names,
                                   int lead, const ReplacementValues* replacements = nullptr);

// Fills the slots from the current row (and the item's replacement numbers).
void FillSlots(const std::vector<SlotBinding>& bindings, const dbtools::Rows& rows, const std::vector<bool>& isDate,
               const std::string* itemKey, std::vector<calculation::Value>& slots);

// Evaluates with the filled slots: "[name] - 'text' could not be calculated: cause" on
// failure; NaN and infinities become 0.
util::Result<double> EvaluateSlots(const calculation::PreparedFormula& formula, std::string_view name,
                                   const std::vector<calculation::Value>& slots);

}  // namespace processing
