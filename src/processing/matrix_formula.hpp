#pragma once

// The lookup of a matrix formula: its cells by main and foreign category, the foreign
// categories' priorities, and the single-data-set evaluation that reads both categories
// of an item from one table.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dbtools/pool.hpp"
#include "legacy/model.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace processing {

// The number a cell's text starts with (blanks, sign, digits, point, exponent); none
// when the text does not start with a number. "1e3" is 1000, "n/a" none.
std::optional<double> CellNumber(std::string_view text);

// Cells by main category, then foreign category; a later cell of the same pair
// replaces an earlier one, and a cell whose value is not a number is left out (its
// main category still counts as present).
class MatrixCells {
 public:
  explicit MatrixCells(const legacy::XmlElementTypeMatrixFormula& formula);
  bool HasMain(const std::string& main) const { return cells_.contains(main); }
  std::optional<double> Find(const std::string& main, const std::string& foreign) const;
  // The position of a foreign category in the priority list (a later listing wins);
  // unlisted categories come after every listed one.
  std::size_t Priority(const std::string& foreign) const;

 private:
  std::unordered_map<std::string, std::unordered_map<std::string, double>> cells_;
  std::unordered_map<std::string, std::size_t> priority_;
  std::size_t unlisted_ = 0;
};

// Receives one row of the source table: its row id (0 unless asked for), item key and value.
using MatrixRowFn = std::function<void(std::int64_t rowid, const std::string& key, double value)>;

// The single-data-set evaluation: for every row of `table` whose ID column is not NULL,
// the cell of (main category, foreign category), a NULL category reading as "", or 0
// without a cell. `table` is written into the statement as given: callers pass a
// checked, quoted name. With rowid, `rowid` names the table's row id.
util::Error ReadSingleDatasetMatrixValues(const util::Context& ctx, dbtools::Pool& db,
                                          const legacy::XmlElementTypeMatrixFormula& formula, const std::string& table,
                                          const std::string& id_column, const std::string& rowid,
                                          const MatrixRowFn& row);

}  // namespace processing
