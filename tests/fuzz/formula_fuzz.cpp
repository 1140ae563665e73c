// The formula language: the editor's test of a formula and the rewriting, compiling and
// evaluating of a formula over a row with numbers, texts, dates and empty cells.

#include <chrono>

#include "calculation/formula.hpp"
#include "fuzz_support.hpp"

namespace {

using calculation::Value;

const std::vector<std::string>& Columns() {
  static const std::vector<std::string> columns = {"Sales", "Qty", "Name", "Day", "Empty Cell", "a]b"};
  return columns;
}

Value CellOf(std::string_view name, std::string_view text) {
  if (name == "Name" || name == "a]b") return Value::Text(text);
  if (name == "Day") return Value::Date(calculation::DateTime(std::chrono::sys_days(std::chrono::days(19000))));
  if (name.starts_with("Empty")) return Value::Absent();
  return Value::Number(name == "Qty" ? -3 : 2.5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view formula = fuzz::Bytes(data, size);
  (void)calculation::TestFormula(formula);
  (void)calculation::CalculateBooleanFormula(formula);

  const calculation::DateTime day(std::chrono::sys_days(std::chrono::days(19500)));
  const calculation::PreparedFormula prepared = calculation::PrepareFormula(formula, day, day, Columns());
  std::vector<Value> slots;
  for (const std::string& name : prepared.Parameters()) slots.push_back(CellOf(name, formula));
  (void)prepared.Evaluate(slots);
  return 0;
}
