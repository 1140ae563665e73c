#pragma once

// The state table held in memory while a model is evaluated: the columns the nodes
// read, read once, and the columns they compute, kept until one pass writes them all
// back to the table.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calculation/formula.hpp"
#include "dbtools/pool.hpp"
#include "processing/base_data.hpp"
#include "processing/collation.hpp"
#include "processing/node_writer.hpp"
#include "processing/table_names.hpp"
#include "util/error.hpp"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace legacy {
struct ProjectFile;
}

namespace processing {

// One column of the state table, row by row in row id order, each value as the table
// stores it.
class StateColumn {
 public:
  using Type = dbtools::Value::Type;

  StateColumn(std::string name, std::string declType, Collation collation, std::size_t rows);

  const std::string& Name() const { return name_; }
  Affinity ColumnAffinity() const { return affinity_; }
  Collation ColumnCollation() const { return collation_; }
  // Declared as a date (Timestamp, DateTime or Date).
  bool IsDate() const { return is_date_; }

  std::size_t size() const { return types_.size(); }
  // Room for that many rows.
  void Reserve(std::size_t rows);
  Type TypeAt(std::size_t row) const { return static_cast<Type>(types_[row]); }
  std::int64_t Int(std::size_t row) const { return static_cast<std::int64_t>(payload_[row]); }
  double Real(std::size_t row) const;
  // The bytes of a Text or Blob cell.
  std::string_view Text(std::size_t row) const;

  // The cell as a formula reads it (see FormulaValue); texts point into the column.
  calculation::Value FormulaValueAt(std::size_t row) const;

  void SetNull(std::size_t row);
  // A number bound into this column, stored the way the table's affinity stores it;
  // false (nothing changed) when the affinity would turn it into a text.
  bool StoreNumber(std::size_t row, double value);
  // A text bound into this column; false (nothing changed) when the affinity could turn
  // it into a number.
  bool StoreText(std::size_t row, std::string_view text);

  // Takes the value of result column `column` of the statement's current row (a row
  // one past the end is added). The caller holds the statement's connection's mutex.
  void ReadCell(std::size_t row, sqlite3_stmt* stmt, int column);
  // Binds the cell to parameter `param` (the text stays owned by the column).
  int BindCell(std::size_t row, sqlite3_stmt* stmt, int param) const;

  // Filling by several threads at once: Resize gives the column its rows without
  // touching their memory, each thread reads the cells of its own range of rows with
  // FillCell, keeping their texts in its own part, and Adopt takes the parts' texts in
  // row order.
  struct TextPart {
    std::size_t begin = 0;  // the part's rows
    std::size_t end = 0;
    std::string arena;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> large;
  };
  void Resize(std::size_t rows);
  void FillCell(std::size_t row, sqlite3_stmt* stmt, int column, TextPart& part);
  void Adopt(std::vector<TextPart>& parts);

 private:
  // Vector storage whose resize leaves new elements uninitialised.
  template <class T>
  struct Uninitialised : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <class U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };

  // The cell a text or blob, its bytes appended to arena (or kept in large).
  void SetText(std::size_t row, std::string_view text, Type type, std::string& arena,
               std::vector<std::pair<std::uint64_t, std::uint64_t>>& large);
  void StoreValue(std::size_t row, sqlite3_value* value, std::string& arena,
                  std::vector<std::pair<std::uint64_t, std::uint64_t>>& large);

  std::string name_;
  Affinity affinity_;
  Collation collation_;
  bool is_date_;
  std::vector<std::uint8_t, Uninitialised<std::uint8_t>> types_;
  // An integer, the bits of a real, or a text's place: its offset in arena_ above its size
  // (kSizeBits), or for a text of kLargeText bytes or more, its index in large_ above
  // kLargeText.
  std::vector<std::uint64_t, Uninitialised<std::uint64_t>> payload_;
  std::string arena_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> large_;  // offset and size in arena_
};

class StateMemory {
 public:
  explicit StateMemory(legacy::ProjectFile& project);
  StateMemory(const StateMemory&) = delete;
  StateMemory& operator=(const StateMemory&) = delete;

  legacy::ProjectFile& Project() { return project_; }
  // The tables read and written (the shown ones unless set); set before Reset.
  const TableNames& Names() const { return names_; }
  void SetNames(TableNames names) { names_ = std::move(names); }

  // Forgets every column and row (the table was rebuilt). Pending values are dropped.
  void Reset();

  // After Reset, with the state table emptied: the table's rows are to be the source
  // table's rows, copied when the pending values are written (row i gets row id i + 1),
  // so that each row is written once. Until then the copied columns are read from the
  // source and every other column is NULL. False (nothing changed) when the tables do
  // not allow it: the caller copies the rows itself.
  util::Result<bool> DeferCopy(const BaseDataSource& source);
  // Whether the copy is deferred and not written yet.
  bool CopyDeferred() const { return deferred_.has_value(); }
  // Whether the item keys (the ID columns' texts) are surely unique, worked out from
  // memory. False when a key occurs twice or only the table can tell (a value other
  // than a text, an unknown collation).
  util::Result<bool> IdsUniqueInMemory(const std::vector<std::string>& ids);
  // With the copy deferred: whether a query that reads only these columns reads the same
  // values from the source table, its row ids then mapped by SourceRowToStateRow.
  bool ReadableFromSource(const std::vector<std::string>& columns) const;
  const std::string& SourceTable() const { return deferred_->table; }
  const std::string& SourceRowIdName() const { return source_rowid_name_; }
  util::Result<std::optional<std::int64_t>> SourceRowToStateRow(std::int64_t sourceRowid);

  // The name by which the table's row id is addressed ("rowid", "_rowid_" or "oid").
  util::Result<std::string> RowIdName();
  // The table's row ids, ascending.
  util::Result<const std::vector<std::int64_t>*> RowIds();
  std::size_t RowCount() const { return rowids_.size(); }
  // The row of a row id.
  std::optional<std::size_t> IndexOf(std::int64_t rowid) const;

  // Whether the table has a column of that SQL name (back-quoted after sanitising,
  // letter case ignored as the database ignores it).
  util::Result<bool> HasColumn(std::string_view name);
  // The affinity of that column; nullopt when the table has none of that name or its
  // columns cannot be read.
  std::optional<Affinity> AffinityOf(std::string_view name);
  // The column of that SQL name, read from the table unless it is in memory already;
  // an error when the table has no such column.
  util::Result<StateColumn*> Get(std::string_view name);
  // Reads the named columns that are not in memory yet, in one pass over the table,
  // together with the planned ones.
  util::Error Load(const std::vector<std::string>& names);
  // Columns to read with the next Load (those the table has), so that the columns the
  // coming nodes read are read in one pass.
  void Plan(std::vector<std::string> names) { planned_ = std::move(names); }
  // A column that must outlive a queued node-table write (it was read with Get).
  std::shared_ptr<const StateColumn> Share(const StateColumn* column) const;

  // The column a node is about to compute. With keepOld its current values are kept
  // (rows the node does not write keep them), otherwise every row starts as NULL.
  util::Result<StateColumn*> Output(std::string_view name, bool keepOld);
  // The rows of an output column that the node wrote: they are written to the table
  // by the next Flush.
  void SetPending(StateColumn* column, std::vector<bool> written);
  // Whether any of the named columns has values not in the table yet.
  bool AnyPending(const std::vector<std::string>& names) const;
  bool HasPending() const { return !pending_.empty(); }
  // Writes every pending value to the table, all columns of a row in one statement,
  // in one transaction.
  util::Error Flush();
  // Flush, and every queued node-table write carried out (in as few transactions as
  // the writer needs).
  util::Error Sync();

  // The node tables' writes, queued.
  NodeTableWriter& Nodes() { return nodes_; }
  // Queues the emptying of a node table.
  void ClearNodeTable(const std::string& table);
  // Drops a column from memory (the table's values changed behind it).
  void Forget(std::string_view name);

  // A formula prepared for the project, once per evaluation.
  const calculation::PreparedFormula& Prepared(const std::string& formula);

 private:
  struct Meta {
    std::string name;
    std::string declType;
    Collation collation;
  };
  util::Error ReadSchema();
  util::Result<const Meta*> FindMeta(std::string_view name);
  util::Error ReadRows(const std::vector<const Meta*>& metas);
  util::Error ReadAlone(dbtools::Conn& conn, const std::string& table, const std::string& rowid,
                        const std::string& columns, std::size_t expected,
                        const std::vector<std::shared_ptr<StateColumn>>& read, std::vector<std::int64_t>& rowids);
  util::Result<bool> ReadRanges(const std::string& table, const std::string& rowid, const std::string& columns,
                                const std::vector<std::shared_ptr<StateColumn>>& read,
                                std::vector<std::int64_t>& rowids);
  // The pending values' UPDATE statements on a connection in a transaction.
  util::Error FlushOn(sqlite3* db);
  // The deferred copy with every pending value, on a connection in a transaction.
  util::Error CopyOn(sqlite3* db);
  util::Result<bool> RowsFollowIndex(sqlite3* db, const std::string& index) const;
  // Called once the pending values are written.
  void Written();

  legacy::ProjectFile& project_;
  TableNames names_;
  bool schema_read_ = false;
  std::string rowid_name_;
  std::map<std::string, Meta> meta_;  // by lower-case name
  bool rows_read_ = false;
  std::vector<std::int64_t> rowids_;
  std::map<std::string, std::shared_ptr<StateColumn>> columns_;  // by lower-case name
  std::map<std::string, std::vector<bool>> pending_;             // by lower-case name
  std::map<std::string, calculation::PreparedFormula> formulas_;
  std::vector<std::string> planned_;
  std::optional<BaseDataSource> deferred_;
  std::set<std::string> copied_;  // the deferred copy's columns, by lower-case name
  std::string source_rowid_name_;
  std::vector<std::int64_t> source_rowids_;  // with the copy deferred: the source's, by row
  NodeTableWriter nodes_;
};

}  // namespace processing
