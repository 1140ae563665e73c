// Evaluation of one prepared formula over a million rows of values, on one core.
//
//   bench_formula [--rows N]
//
// The formula has ten operators and three function calls. It is prepared once and
// evaluated row by row from slot values, as the engine does; the same arithmetic written
// directly in C++ runs in the same pass as the reference.

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "calculation/formula.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using calculation::Value;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

constexpr std::string_view kFormula =
    "Round([Sales] * 1.19 - [Cost], 0) + Abs([Stock] - [Min Stock]) / 2 + "
    "Maximum([Sales], [Cost]) * 0.5 - [Stock]^2 / 100";

double Direct(double sales, double cost, double stock, double min) {
  return std::round(sales * 1.19 - cost) + std::fabs(stock - min) / 2 + std::max(sales, cost) * 0.5 -
         std::pow(stock, 2) / 100;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t rows = 1'000'000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--rows") rows = std::strtoull(argv[i + 1], nullptr, 10);
  }

  // Deterministic values: four columns per row.
  const std::vector<std::string> columns = {"Item", "Sales", "Cost", "Stock", "Min Stock"};
  std::vector<double> data(rows * 4);
  std::uint64_t seed = 42;
  for (double& v : data) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    v = static_cast<double>(seed >> 40) / 1024.0;
  }

  auto start = Clock::now();
  const auto formula = calculation::PrepareFormula(kFormula, calculation::DayOne(), calculation::DayOne(), columns);
  const double prepareSeconds = Seconds(start);
  if (formula.expression->CompileError()) {
    fmt::print(stderr, "bench_formula: {}\n", formula.expression->CompileError().Message());
    return 1;
  }

  // Map the formula's slots to the row's columns once.
  std::vector<int> column(formula.Parameters().size());
  for (std::size_t s = 0; s < column.size(); ++s) {
    const auto& name = formula.Parameters()[s];
    for (std::size_t c = 1; c < columns.size(); ++c) {
      if (columns[c] == name) column[s] = static_cast<int>(c) - 1;
    }
  }

  std::vector<Value> slots(column.size());
  double sum = 0;
  start = Clock::now();
  for (std::size_t r = 0; r < rows; ++r) {
    const double* row = &data[r * 4];
    for (std::size_t s = 0; s < slots.size(); ++s) slots[s] = Value::Number(row[column[s]]);
    auto v = formula.Evaluate(slots);
    if (!v) {
      fmt::print(stderr, "bench_formula: row {}: {}\n", r, v.error().Message());
      return 1;
    }
    sum += *v;
  }
  const double evalSeconds = Seconds(start);

  double directSum = 0;
  start = Clock::now();
  for (std::size_t r = 0; r < rows; ++r) {
    const double* row = &data[r * 4];
    directSum += Direct(row[0], row[1], row[2], row[3]);
  }
  const double directSeconds = Seconds(start);

  if (std::fabs(sum - directSum) > 1e-6 * std::fabs(directSum)) {
    fmt::print(stderr, "bench_formula: results differ: {} vs {}\n", sum, directSum);
    return 1;
  }
  fmt::print("formula: {}\n", kFormula);
  fmt::print("rewritten: {}\n", formula.text);
  fmt::print("prepare: {:.1f} us\n", prepareSeconds * 1e6);
  fmt::print("evaluate: {} rows in {:.3f} s = {:.2f} million rows/s (one core)\n", rows, evalSeconds,
             static_cast<double>(rows) / evalSeconds / 1e6);
  fmt::print("direct C++: {:.3f} s = {:.1f} million rows/s; formula/direct time ratio {:.1f}\n", directSeconds,
             static_cast<double>(rows) / directSeconds / 1e6, evalSeconds / directSeconds);
  return 0;
}
