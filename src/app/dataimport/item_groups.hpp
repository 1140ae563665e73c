#pragma once

// The rows of an aggregated load folded into one row per item while they stream: each
// item keeps one running state per aggregated column, so memory grows with the number of
// items, not of rows. The values are those SQLite's own aggregates give over the rows in
// file order (SUM, AVG, MIN, MAX, COUNT, GROUP_CONCAT), and FIRST and LAST the cells of
// the item's first and last row, each stored as a column of its declared type stores it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace dataimport {

// A value as a column of the raw data table holds it.
struct StoredValue {
  enum class Type : std::uint8_t { kNull, kInteger, kReal, kText };
  Type type = Type::kNull;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};

// A converted cell before it is stored: text is a view valid while the batch lives.
struct CellRef {
  StoredValue::Type type = StoredValue::Type::kNull;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view text;
};

enum class Aggregate : std::uint8_t { kCount, kGroupConcat, kSum, kAvg, kMin, kMax, kFirst, kLast };

// Aggregate of an upper-case function name of kAggregations; nothing for any other name.
std::optional<Aggregate> AggregateOf(std::string_view function);

// How a column of the raw data table stores and compares what it is given.
struct ColumnStorage {
  bool numeric = false;  // "Decimal" and "Timestamp": numeric affinity; else text affinity
  bool nocase = false;   // compared with the collation UTF8CI; else byte for byte
};

// The storage of a column type of the raw data table.
ColumnStorage StorageOf(std::string_view column_type);

// A cell as a column of that storage keeps it: a number in a text column becomes its
// text (into scratch); a whole real number in a numeric column becomes an integer.
CellRef Stored(const CellRef& cell, const ColumnStorage& storage, std::string& scratch);

// One aggregated column of the result.
struct FoldColumn {
  Aggregate aggregate = Aggregate::kFirst;
  ColumnStorage storage;
  // Position of its cells in the rows handed to the fold; kNoSource: never given (NULL).
  std::size_t source = 0;
};
inline constexpr std::size_t kNoSource = static_cast<std::size_t>(-1);

// Converted rows of one batch, in file order: each row's item key and the cells of the
// fold's sources, stored as their columns store them. The batch owns its text.
class FoldBatch {
 public:
  FoldBatch() = default;
  explicit FoldBatch(std::size_t width) : width_(width) {}

  // Room for that many rows of keys and cells, and text of that many bytes.
  void Reserve(std::size_t rows, std::size_t text_bytes);

  // Adds a row; cells holds one entry per source, already stored.
  void Add(std::string_view key, std::uint64_t hash, const std::vector<CellRef>& cells);

  std::size_t Rows() const { return hashes_.size(); }
  std::uint64_t Hash(std::size_t row) const { return hashes_[row]; }
  std::string_view Key(std::size_t row) const;
  // The cell of a source in a row.
  CellRef Cell(std::size_t row, std::size_t source) const;

 private:
  struct Slot {
    StoredValue::Type type;
    std::uint32_t length;
    union {
      std::int64_t integer;
      double real;
      std::uint64_t offset;
    };
  };
  std::size_t width_ = 0;
  std::string text_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint64_t> key_offsets_;  // two per row: start, end
  std::vector<Slot> slots_;                 // width_ per row
};

// One item's row of the result.
struct FoldedRow {
  std::string key;
  std::int64_t rows = 0;
  std::vector<StoredValue> values;  // one per fold column
};

// The running states of the items whose key hash falls in one partition. Rows must be
// added in file order.
class ItemGroups {
 public:
  ItemGroups(std::vector<FoldColumn> columns, unsigned partition, unsigned partitions);
  ~ItemGroups();
  ItemGroups(ItemGroups&&) noexcept;
  ItemGroups& operator=(ItemGroups&&) noexcept;

  // Folds the rows of the batch that fall in this partition.
  void Add(const FoldBatch& batch);

  // The items' rows, in no order. Fails with "integer overflow" as SQLite's SUM does.
  util::Result<std::vector<FoldedRow>> Finish();

  std::size_t Items() const;
  // The most rows any item has had so far.
  std::int64_t MostRows() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Batches folded into the items of several partitions at once, each partition on a
// thread of its own that takes the batches in file order (one partition folds on the
// caller's thread).
class ItemFold {
 public:
  ItemFold(const std::vector<FoldColumn>& columns, unsigned threads);
  ~ItemFold();
  ItemFold(const ItemFold&) = delete;
  ItemFold& operator=(const ItemFold&) = delete;

  // Folds the batch (later batches follow it in file order). Waits while the partitions
  // are several batches behind.
  void Add(std::shared_ptr<const FoldBatch> batch);

  // Every item's row, ordered by key byte for byte. Ends the fold.
  util::Result<std::vector<FoldedRow>> Finish();

 private:
  struct Partition;
  std::vector<std::unique_ptr<Partition>> partitions_;
};

// The 64-bit hash of an item key that the fold and its partitions use.
std::uint64_t KeyHash(std::string_view key);

// The partition of a hash among partitions.
inline unsigned PartitionOf(std::uint64_t hash, unsigned partitions) {
  return static_cast<unsigned>((hash >> 40) % partitions);
}

}  // namespace dataimport
