#pragma once

// Which decimal mark the values of a Number column use. A column whose cells that read
// only with the two marks swapped outnumber those that read only with the chosen marks
// leans to the other marks: its cells that read both ways, as different numbers (the
// thousands group "219,582" among decimal commas read with the decimal point), fail with
// the others instead of loading 1000 times too large or too small.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/dataimport/convert.hpp"
#include "app/dataimport/import_settings.hpp"

namespace dataimport {

// What one batch of rows showed, rows counted from the batch's first.
class MarkTally {
 public:
  MarkTally() = default;
  explicit MarkTally(std::size_t columns);

  // Counts the marks of a converted row. A row without failing cells that holds cells read
  // both ways is noted, with its cells when keep is set.
  void AddRow(std::uint32_t row, std::span<const CellValue> values, bool row_failed,
              const std::vector<std::string>& cells, bool keep);

 private:
  friend class MarkLean;
  struct KeptRow {
    std::uint32_t row = 0;
    std::vector<std::uint32_t> columns;  // those whose cell reads both ways
    std::vector<std::string> cells;
  };
  std::vector<std::int64_t> chosen_only_;
  std::vector<std::int64_t> swapped_only_;
  std::vector<std::int64_t> both_ways_;
  std::vector<std::vector<std::uint32_t>> both_ways_rows_;  // per column: rows without failing cells
  std::vector<KeptRow> kept_;
};

// The tallies of a whole load, merged in file order.
class MarkLean {
 public:
  // Keeps the cells of up to kept_rows noted rows.
  MarkLean(std::size_t columns, std::size_t kept_rows);

  // Whether batches should still keep the cells of the rows they note; read by any thread.
  bool KeepsRows() const { return keeps_rows_.load(std::memory_order_relaxed); }
  // Adds a batch's tally, whose rows begin at first_row of the load.
  void Merge(MarkTally& tally, std::int64_t first_row);

  // Once every batch is merged:
  bool Leans(std::size_t column) const;
  // Of a leaning column: the cells that read with the swapped marks (only or both ways).
  std::int64_t OtherMarkCells(std::size_t column) const;
  // Of a leaning column: the cells that read both ways.
  std::int64_t BothWaysCells(std::size_t column) const { return Leans(column) ? both_ways_[column] : 0; }
  // The rows without failing cells that hold a cell read both ways in a leaning column.
  std::int64_t FailingRows() const;
  // Those rows of one leaning column, in order.
  void ForEachFailingRow(std::size_t column, const std::function<void(std::int64_t row)>& fn) const;
  // The kept ones among all those rows, in order, with their cells.
  std::vector<std::pair<std::int64_t, const std::vector<std::string>*>> KeptFailingRows() const;

 private:
  struct KeptRow {
    std::int64_t row = 0;
    std::vector<std::uint32_t> columns;
    std::vector<std::string> cells;
  };
  std::vector<std::int64_t> chosen_only_;
  std::vector<std::int64_t> swapped_only_;
  std::vector<std::int64_t> both_ways_;
  std::vector<std::vector<std::uint64_t>> rows_;  // per column: a bit per row of the load
  std::vector<KeptRow> kept_;
  std::size_t max_kept_;
  std::atomic<bool> keeps_rows_;
};

// What a refusal tells about the Number columns that use the swapped marks (column name to
// the number of cells that read with them), naming the setting to change before default
// values replace those cells; empty without such columns.
std::string OtherMarkAdvice(const std::map<std::string, std::int64_t>& other_mark_cells,
                            const ImportSettings& settings);

}  // namespace dataimport
