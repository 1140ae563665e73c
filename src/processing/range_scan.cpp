#include "processing/range_scan.hpp"

#include <sqlite3.h>

#include <memory>
#include <optional>

#include "dbtools/driver.hpp"
#include "dbtools/pool.hpp"
#include "processing/sql.hpp"
#include "util/format.hpp"
#include "util/parallel.hpp"

namespace processing {

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

util::Result<Statement> Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return util::Fail(util::Errorf("error preparing query (%s): %s", sql, sqlite3_errmsg(db)));
  }
  return Statement(stmt, sqlite3_finalize);
}

util::Error StepError(sqlite3_stmt* stmt) { return util::Error(sqlite3_errmsg(sqlite3_db_handle(stmt))); }

util::Result<std::int64_t> DataVersion(sqlite3* db) {
  auto stmt = Prepare(db, "PRAGMA data_version");
  if (!stmt) return util::Fail(stmt.error());
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return util::Fail(StepError(stmt->get()));
  return sqlite3_column_int64(stmt->get(), 0);
}

// One reader: its connection, in a read transaction from its count on.
struct Reader {
  std::optional<dbtools::Conn> conn;
  std::optional<ScanCache> cache;
  std::int64_t first = 0;  // its row ids
  std::int64_t last = 0;
  std::size_t rows = 0;
  util::Error err;
};

util::Error Count(dbtools::Pool& pool, const RangeScan& scan, Reader& reader) {
  auto conn = pool.Acquire(NeverCancelled());
  if (!conn) return conn.error();
  reader.conn.emplace(std::move(*conn));
  sqlite3* db = reader.conn->Handle();
  reader.cache.emplace(db);
  if (util::Error e = dbtools::ExecRaw(db, "BEGIN")) return e;
  auto stmt = Prepare(db, util::Format("SELECT count(*) FROM %s WHERE %s BETWEEN ? AND ?", scan.table, scan.rowid));
  if (!stmt) return stmt.error();
  sqlite3_bind_int64(stmt->get(), 1, reader.first);
  sqlite3_bind_int64(stmt->get(), 2, reader.last);
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return StepError(stmt->get());
  reader.rows = static_cast<std::size_t>(sqlite3_column_int64(stmt->get(), 0));
  return {};
}

util::Error Read(const RangeScan& scan, Reader& reader, std::size_t part, std::size_t offset, const RangeRow& row) {
  sqlite3* db = reader.conn->Handle();
  auto stmt = Prepare(db, util::Format("SELECT %s%s FROM %s WHERE %s BETWEEN ? AND ? ORDER BY %s", scan.rowid,
                                       scan.columns, scan.table, scan.rowid, scan.rowid));
  if (!stmt) return stmt.error();
  sqlite3_stmt* s = stmt->get();
  sqlite3_bind_int64(s, 1, reader.first);
  sqlite3_bind_int64(s, 2, reader.last);
  ConnectionLock lock(db);
  std::size_t n = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (n == reader.rows) return util::Error("the table changed while it was being read");
    if (util::Error e = row(part, offset + n, s)) return e;
    ++n;
  }
  if (rc != SQLITE_DONE) return StepError(s);
  if (n != reader.rows) return util::Error("the table changed while it was being read");
  return {};
}

}  // namespace

util::Result<bool> ScanInRanges(const RangeScan& scan, const RangesCounted& counted, const RangeRow& row) {
  // Until the first row is handed over, a failure leaves the table to the caller, whose
  // own read reports what is wrong.
  if (scan.parts == 0) return false;
  auto pool = dbtools::Pool::Open(scan.db_path);
  if (!pool) return false;
  pool->SetMaxOpenConns(static_cast<int>(scan.parts) + 1);
  auto watch = pool->Acquire(NeverCancelled());
  if (!watch) return false;
  auto bounds =
      watch->QueryRow(NeverCancelled(), util::Format("SELECT (SELECT min(%s) FROM %s), (SELECT max(%s) FROM %s)",
                                                     scan.rowid, scan.table, scan.rowid, scan.table));
  if (!bounds || bounds->size() != 2 || (*bounds)[0].IsNull()) return false;
  const std::int64_t low = (*bounds)[0].AsInt();
  const std::int64_t high = (*bounds)[1].AsInt();
  auto before = DataVersion(watch->Handle());
  if (!before) return false;

  // Ranges of equal width over the row ids.
  std::vector<Reader> readers(scan.parts);
  const auto span = static_cast<__int128>(high) - low + 1;
  for (std::size_t k = 0; k < readers.size(); ++k) {
    readers[k].first = static_cast<std::int64_t>(low + span * static_cast<__int128>(k) / readers.size());
    readers[k].last = static_cast<std::int64_t>(low + span * static_cast<__int128>(k + 1) / readers.size() - 1);
  }
  util::ParallelFor(readers.size(), [&](std::size_t k) { readers[k].err = Count(*pool, scan, readers[k]); });
  for (const Reader& reader : readers) {
    if (reader.err) return false;
  }
  // Every reader's snapshot started after `before`; none of them differs when nothing
  // was committed since.
  auto after = DataVersion(watch->Handle());
  if (!after || *after != *before) return false;

  std::vector<std::size_t> counts, offsets;
  std::size_t total = 0;
  for (const Reader& reader : readers) {
    counts.push_back(reader.rows);
    offsets.push_back(total);
    total += reader.rows;
  }
  if (util::Error e = counted(counts)) return util::Fail(e);
  util::ParallelFor(readers.size(),
                    [&](std::size_t k) { readers[k].err = Read(scan, readers[k], k, offsets[k], row); });
  for (const Reader& reader : readers) {
    if (reader.err) return util::Fail(reader.err);
  }
  return true;
}

}  // namespace processing
