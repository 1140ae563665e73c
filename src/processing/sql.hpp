#pragma once

// SQL helpers shared by the engine's steps: names, item keys, number storage and
// batched writes through prepared statements.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "calculation/value.hpp"
#include "dbtools/bulk_settings.hpp"
#include "dbtools/pool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace legacy {
struct ProjectFile;
}

namespace processing {

// The context of the steps that write the project database: never cancelled.
const util::Context& NeverCancelled();

// "`name`" with the name sanitised.
std::string QuoteName(std::string_view name);
// A name read from the database itself, back-quoted as it is (back-quotes doubled).
std::string QuoteStoredName(std::string_view name);
// The sanitised, back-quoted names joined with ", ".
std::string NameList(const std::vector<std::string>& names);
// The item key expression: the back-quoted ID columns joined with " || '__' || ",
// each prefixed by `prefix` (such as "`StateTable`.") when given.
std::string ItemKeyExpression(const std::vector<std::string>& ids, std::string_view prefix = {});
// "'text'" with the text sanitised as an SQL value.
std::string QuoteValue(std::string_view text);
// Items joined with sep.
std::string Join(const std::vector<std::string>& items, std::string_view sep);

// The ID columns of the state table, in stored order.
util::Result<std::vector<std::string>> StateIdColumns(legacy::ProjectFile& project);

// The columns of a table as the database defines them, in order.
util::Result<std::vector<std::string>> DefinedColumns(dbtools::Pool& db, std::string_view table);

// A name by which the state table's row id can be addressed: "rowid", "_rowid_" or
// "oid", whichever no column of the table shadows.
util::Result<std::string> RowIdName(dbtools::Pool& db, std::string_view table);

// Deletes every row of a node table.
util::Error ClearNodeTable(legacy::ProjectFile& project, const std::string& table);

// The number a value written with "%f" reads back as in SQL: six decimals, parsed the
// way the database parses a numeric literal. NaN and infinities give 0.
double StoredNumber(double value);

// The text of one item key part; NULL and non-text values are refused.
util::Result<std::string_view> KeyText(const dbtools::Rows& rows, int column, std::string_view idColumn);
// The refusal of an item key part of a type other than Text.
util::Error KeyTypeError(dbtools::Value::Type type, std::string_view idColumn);

// A cell read for a formula: its SQL value, or a date-time for columns declared as
// dates (Timestamp, DateTime, Date). Texts point into the row being read.
calculation::Value FormulaValue(const dbtools::Rows& rows, int column, bool dateColumn);
// The same from a cell's storage class and value (integer, real, or the bytes of a text
// or blob, which the result points into).
calculation::Value CellFormulaValue(dbtools::Value::Type type, std::int64_t integer, double real, std::string_view text,
                                    bool dateColumn);
// Whether a declared column type holds dates.
bool IsDateDeclType(const char* declType);

// A small page cache on a connection while one pass reads a large table: pages read
// once are not kept, so the pass reuses a few buffers instead of filling fresh memory.
// The connection's own cache size comes back when the guard ends.
class ScanCache {
 public:
  explicit ScanCache(sqlite3* db);

 private:
  dbtools::BulkSettings settings_;
};

// Runs sql on a raw connection; a failure names the query.
util::Error ExecQuery(sqlite3* db, const std::string& sql);

// Holds a connection's own lock while one thread makes many calls on it: each call then
// takes the lock again without waiting on it.
class ConnectionLock {
 public:
  explicit ConnectionLock(sqlite3* db);
  ~ConnectionLock();
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

 private:
  sqlite3* db_;
};

// Runs body in one transaction on the pool: committed when it succeeds, rolled back
// when it fails.
util::Error InTransaction(dbtools::Pool& db, const std::function<util::Error(dbtools::Tx&)>& body);

// Writes rows of `width` bound values through one prepared multi-row statement,
// batch by batch: "<head> VALUES (?, ..), (?, ..) ..." for inserts, or an UPDATE of one
// column by row id over such a VALUES list. Errors read like those of
// dbtools::DoManyQueries.
class BatchWriter {
 public:
  // Fills the `width` values of row i.
  using RowFiller = std::function<void(std::size_t i, dbtools::Value* out)>;

  // head: "INSERT INTO `t` (`a`, `b`)".
  static BatchWriter ForInsert(std::string head, int width);
  // Rows of (row id, value) for "UPDATE `table` SET `column` = ... WHERE <rowid> = ...".
  static BatchWriter ForUpdate(std::string_view table, std::string_view column, std::string_view rowid);

  // Turns a failed statement's error (its first row's index given) into the reported one.
  using ErrorMapper = std::function<util::Error(std::size_t firstRow, const util::Error& err)>;

  // Binds the `width` values of row i to the parameters from `first` on (sqlite3_bind_*);
  // texts bound without a copy must stay valid until the batch has run. A result other
  // than SQLITE_OK fails the batch.
  using RowBinder = std::function<int(std::size_t i, sqlite3_stmt* stmt, int first)>;

  // The rows in one transaction on the pool.
  util::Error Run(dbtools::Pool& db, std::size_t rows, const RowFiller& fill, const ErrorMapper& mapError = {}) const;
  util::Error RunBound(dbtools::Pool& db, std::size_t rows, const RowBinder& bind,
                       const ErrorMapper& mapError = {}) const;
  // The rows on an open transaction.
  util::Error RunOn(dbtools::Tx& tx, std::size_t rows, const RowFiller& fill, const ErrorMapper& mapError = {}) const;
  util::Error RunOnBound(dbtools::Tx& tx, std::size_t rows, const RowBinder& bind,
                         const ErrorMapper& mapError = {}) const;
  // The rows on a connection of the caller's own (in a transaction it opened), up to
  // `perStatement` rows a statement.
  util::Error RunOnConnection(sqlite3* db, std::size_t rows, const RowBinder& bind, const ErrorMapper& mapError = {},
                              std::size_t perStatement = 64) const;

  const std::string& Head() const { return head_; }
  int Width() const { return width_; }

 private:
  BatchWriter() = default;
  std::string Statement(std::size_t rows) const;

  std::string head_;
  std::string tail_;
  int width_ = 1;
};

}  // namespace processing
