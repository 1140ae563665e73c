/*
 * Turns a matrix formula's cell texts into numbers, indexes them by main and foreign category, and
 * evaluates the formula over one table. CellNumber feeds MatrixCells, whose Find gives each row's
 * value in ReadSingleDatasetMatrixValues. Rows go to the caller's callback one at a time as the
 * query steps, so nothing is gathered here.
 */
#include "processing/matrix_formula.hpp"

#include <cmath>

#include "processing/sql.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace processing {

std::optional<double> CellNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // A sign or point with no digits is no number: "-." and ".e5" give none, while ".5" passes.
  if (digits == 0) return std::nullopt;
  std::size_t end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t expStart = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // The exponent counts only when digits follow it, so "1e" reads as 1 and "2e+" as 2.
    if (j > expStart) end = j;
  }
  // The text is never empty here, since at least one digit was seen, so indexing its first and
  // last characters below is in range.
  std::string number(text.substr(start, end - start));
  if (number[0] == '+') number.erase(0, 1);
  if (number.back() == '.') number.pop_back();
  // A bare leading point gets a zero. " -.5e2x" keeps "-.5e2", which becomes "-0.5e2", that is
  // -50. "+.5" loses its sign and becomes "0.5".
  if (number.front() == '.' || (number.size() > 1 && number[0] == '-' && number[1] == '.')) {
    number.insert(number[0] == '-' ? 1 : 0, "0");
  }
  auto v = util::ParseFloat(number);
  if (!v) {
    // Out of range: the value the reader gives in its place.
    if (v.error().Is(util::ErrRange())) return number[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return std::nullopt;
  }
  return *v;
}

MatrixCells::MatrixCells(const legacy::XmlElementTypeMatrixFormula& formula) {
  for (const auto& cell : formula.Cells) {
    // The row is created before the value is checked, so a category whose cells all fail to parse
    // still makes HasMain true.
    auto& row = cells_[cell.MainCategory];
    if (auto v = CellNumber(cell.Value)) row[cell.ForeignCategory] = *v;
  }
  // With the list [A, B, A], A gets 2 and B gets 1, and anything unlisted gets 3.
  for (std::size_t i = 0; i < formula.ForeignPriority.size(); ++i) priority_[formula.ForeignPriority[i]] = i;
  unlisted_ = formula.ForeignPriority.size();
}

std::optional<double> MatrixCells::Find(const std::string& main, const std::string& foreign) const {
  auto row = cells_.find(main);
  if (row == cells_.end()) return std::nullopt;
  auto cell = row->second.find(foreign);
  if (cell == row->second.end()) return std::nullopt;
  return cell->second;
}

std::size_t MatrixCells::Priority(const std::string& foreign) const {
  auto it = priority_.find(foreign);
  return it == priority_.end() ? unlisted_ : it->second;
}

util::Error ReadSingleDatasetMatrixValues(const util::Context& ctx, dbtools::Pool& db,
                                          const legacy::XmlElementTypeMatrixFormula& formula, const std::string& table,
                                          const std::string& id_column, const std::string& rowid,
                                          const MatrixRowFn& row) {
  const MatrixCells cells(formula);
  const std::string id = QuoteName(id_column);
  // Column 0 is the row id, or the literal 0 when none is named. Column 1 is the item key, and
  // columns 2 and 3 are the two categories. `table` and `rowid` go in unquoted.
  const std::string sql =
      util::Format("SELECT %s, %s, %s, %s FROM %s WHERE %s IS NOT NULL", rowid.empty() ? "0" : rowid, id,
                   QuoteName(formula.MainBucketColumn), QuoteName(formula.ForeignBucketColumn), table, id);
  auto rows = db.Query(ctx, sql);
  if (!rows) return rows.error();
  std::string key, main, foreign;
  while (rows->Next()) {
    key = rows->Text(1);
    main = rows->IsNull(2) ? std::string() : rows->Text(2);
    foreign = rows->IsNull(3) ? std::string() : rows->Text(3);
    row(rows->Int(0), key, cells.Find(main, foreign).value_or(0.0));
  }
  // The loop also ends when stepping fails, and Err reports such a failure.
  return rows->Err();
}

}  // namespace processing
