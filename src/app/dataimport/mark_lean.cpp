/*
 * Counts, per Number column, how converted cells read under the chosen and the swapped decimal
 * marks, and turns those counts into the rows and cells that fail. Each batch fills its own
 * MarkTally, with rows counted from the batch's first row. MarkLean::Merge then places that tally
 * at its first row of the load: it sums the counts, sets one bit per noted row in each column's
 * bitmap, and moves kept rows over until the cap is reached. Merges must come in file order,
 * because the cap keeps the earliest rows, and the queries hold only after the last merge.
 * OtherMarkAdvice turns per-column cell counts into the refusal message.
 */
#include "app/dataimport/mark_lean.hpp"

#include <bit>

#include "util/format.hpp"

namespace dataimport {

// Every per-column vector gets the same length. AddRow and Merge stop at that length, so a row
// with more values than columns is counted only up to it.
MarkTally::MarkTally(std::size_t columns)
    : chosen_only_(columns), swapped_only_(columns), both_ways_(columns), both_ways_rows_(columns) {}

void MarkTally::AddRow(std::uint32_t row, std::span<const CellValue> values, bool row_failed,
                       const std::vector<std::string>& cells, bool keep) {
  // Created on the row's first both-ways column and reused for later ones, so a kept row is one
  // entry that lists every such column and holds one copy of its cells.
  KeptRow* kept = nullptr;
  for (std::size_t i = 0; i < values.size() && i < both_ways_.size(); ++i) {
    switch (values[i].marks) {
      // Cells that read the same under both marks count for neither side.
      case MarkReading::kEither:
        break;
      case MarkReading::kChosenOnly:
        ++chosen_only_[i];
        break;
      case MarkReading::kSwappedOnly:
        ++swapped_only_[i];
        break;
      case MarkReading::kBothWays:
        ++both_ways_[i];
        // A both-ways cell in a failing row still counts toward the column's total, but the row is
        // noted only when none of its cells fail.
        if (row_failed) break;
        both_ways_rows_[i].push_back(row);
        if (!keep) break;
        if (kept == nullptr) kept = &kept_.emplace_back(KeptRow{row, {}, cells});
        kept->columns.push_back(static_cast<std::uint32_t>(i));
        break;
    }
  }
}

// keeps_rows_ starts false when kept_rows is 0, so from the first batch on KeepsRows tells batches
// not to copy cells.
MarkLean::MarkLean(std::size_t columns, std::size_t kept_rows)
    : chosen_only_(columns),
      swapped_only_(columns),
      both_ways_(columns),
      rows_(columns),
      max_kept_(kept_rows),
      keeps_rows_(kept_rows > 0) {}

void MarkLean::Merge(MarkTally& tally, std::int64_t first_row) {
  for (std::size_t i = 0; i < tally.both_ways_.size() && i < both_ways_.size(); ++i) {
    chosen_only_[i] += tally.chosen_only_[i];
    swapped_only_[i] += tally.swapped_only_[i];
    both_ways_[i] += tally.both_ways_[i];
    auto& bits = rows_[i];
    for (std::uint32_t local : tally.both_ways_rows_[i]) {
      // Batch rows become load rows: first_row 1000 and local row 30 give row 1030, which is bit 6
      // of word 16. The bitmap grows only up to the highest noted row, not to the size of the
      // load.
      const auto row = static_cast<std::uint64_t>(first_row) + local;
      if (bits.size() <= row / 64) bits.resize(row / 64 + 1);
      bits[row / 64] |= std::uint64_t{1} << (row % 64);
    }
  }
  // Moves the tally's kept rows out, leaving their columns and cells empty in the tally. Rows past
  // the cap are dropped, but their bits stay set.
  for (auto& row : tally.kept_) {
    if (kept_.size() >= max_kept_) break;
    kept_.push_back({first_row + row.row, std::move(row.columns), std::move(row.cells)});
  }
  // Rows merged later come later in the file: once the list is full they are not kept.
  if (kept_.size() >= max_kept_) keeps_rows_.store(false, std::memory_order_relaxed);
}

// A column leans only when swapped-only cells strictly outnumber chosen-only ones: 4 against 4
// does not lean. A column index past the tally width never leans.
bool MarkLean::Leans(std::size_t column) const {
  return column < both_ways_.size() && swapped_only_[column] > chosen_only_[column];
}

// Swapped-only plus both-ways cells: 5 and 3 give 8. A column that does not lean gives 0.
std::int64_t MarkLean::OtherMarkCells(std::size_t column) const {
  return Leans(column) ? swapped_only_[column] + both_ways_[column] : 0;
}

// ORs the bitmaps of the leaning columns word by word, so a row noted in two leaning columns
// counts once, then counts the set bits.
std::int64_t MarkLean::FailingRows() const {
  std::vector<std::uint64_t> any;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!Leans(i)) continue;
    if (any.size() < rows_[i].size()) any.resize(rows_[i].size());
    for (std::size_t w = 0; w < rows_[i].size(); ++w) any[w] |= rows_[i][w];
  }
  std::int64_t n = 0;
  for (std::uint64_t word : any) n += std::popcount(word);
  return n;
}

void MarkLean::ForEachFailingRow(std::size_t column, const std::function<void(std::int64_t row)>& fn) const {
  if (!Leans(column)) return;
  const auto& bits = rows_[column];
  for (std::size_t w = 0; w < bits.size(); ++w) {
    // Clearing the lowest set bit on each step visits the rows in rising order: bit 1 of word 3 is
    // row 193.
    for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
      fn(static_cast<std::int64_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word))));
    }
  }
}

// Lists a kept row once if any of its noted columns leans, in merge order. The pointers refer to
// this object's kept cells, so a later Merge can move them.
std::vector<std::pair<std::int64_t, const std::vector<std::string>*>> MarkLean::KeptFailingRows() const {
  std::vector<std::pair<std::int64_t, const std::vector<std::string>*>> out;
  for (const auto& row : kept_) {
    for (std::uint32_t column : row.columns) {
      if (!Leans(column)) continue;
      out.emplace_back(row.row, &row.cells);
      break;
    }
  }
  return out;
}

namespace {

// A separator as the data format's selects show it.
std::string SeparatorLabel(std::string_view mark) {
  // Comma and period get spelled-out labels; any other mark is shown quoted as it stands.
  if (mark == ",") return "\"Comma ,\"";
  if (mark == ".") return "\"Period .\"";
  return util::Format("\"%s\"", mark);
}

}  // namespace

std::string OtherMarkAdvice(const std::map<std::string, std::int64_t>& other_mark_cells,
                            const ImportSettings& settings) {
  std::string columns;
  std::size_t i = 0;
  for (const auto& [name, cells] : other_mark_cells) {
    // Names are joined in the map's key order: three columns read "A" (2 cells), "B" (1 cell) and
    // "C" (5 cells).
    if (i > 0) columns += i + 1 == other_mark_cells.size() ? " and " : ", ";
    columns += util::Format("\"%s\" (%d %s)", name, cells, cells == 1 ? "cell" : "cells");
    ++i;
  }
  if (columns.empty()) return {};
  // The advice names the current thousand separator as the decimal separator to choose, because
  // these cells read as numbers only with the two marks swapped.
  const std::string decimal = SeparatorLabel(settings.thousand_separator);
  return util::Format(
      "The Number %s %s %s numbers written with the decimal separator %s and the thousand separator %s. Choose "
      "Decimal separator %s in the data format and save again: default values would set these cells to 0.",
      other_mark_cells.size() == 1 ? "column" : "columns", columns, other_mark_cells.size() == 1 ? "holds" : "hold",
      decimal, SeparatorLabel(settings.decimal_separator), decimal);
}

}  // namespace dataimport
