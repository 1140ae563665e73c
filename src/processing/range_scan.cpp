#include "processing/range_scan.hpp"

#include <sqlite3.h>

#include <optional>

#include "dbtools/pool.hpp"
#include "processing/sql.hpp"
#include "util/format.hpp"
#include "util/parallel.hpp"

namespace processing {

namespace {

const util::Error& ErrTableChanged() {
  static const util::Error err("the table changed while it was being read");
  return err;
}

// SQLite changes this value when another connection commits, which is what lets ScanInRanges tell
// whether the readers' snapshots could differ.
util::Result<std::int64_t> DataVersion(dbtools::Conn& conn) {
  auto row = conn.QueryRow(NeverCancelled(), "PRAGMA data_version");
  if (!row) return util::Fail(row.error());
  if (row->empty()) return util::Fail(util::Error("no data version"));
  return (*row)[0].AsInt();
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
  reader.cache.emplace(reader.conn->Handle());
  // A plain BEGIN is deferred, so the snapshot starts at the count query below; Read later sees
  // exactly the state that was counted.
  if (auto begun = reader.conn->Exec(NeverCancelled(), "BEGIN"); !begun) return begun.error();
  auto count = reader.conn->QueryRow(
      NeverCancelled(), util::Format("SELECT count(*) FROM %s WHERE %s BETWEEN ? AND ?", scan.table, scan.rowid),
      {reader.first, reader.last});
  if (!count) return count.error();
  reader.rows = count->empty() ? 0 : static_cast<std::size_t>((*count)[0].AsInt());
  return {};
}

util::Error Read(const RangeScan& scan, Reader& reader, std::size_t part, std::size_t offset, const RangeRow& row) {
  auto stmt = reader.conn->Prepare(util::Format("SELECT %s%s FROM %s WHERE %s BETWEEN ? AND ? ORDER BY %s", scan.rowid,
                                                scan.columns, scan.table, scan.rowid, scan.rowid));
  if (!stmt) return stmt.error();
  sqlite3_stmt* s = stmt->Handle();
  sqlite3_bind_int64(s, 1, reader.first);
  sqlite3_bind_int64(s, 2, reader.last);
  sqlite3* db = reader.conn->Handle();
  // The connection's mutex is held over the whole step loop, so the row callback runs with no
  // other call on this handle interleaving.
  ConnectionLock lock(db);
  std::size_t n = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    // A row beyond the counted number is reported rather than passed on, because the offsets given
    // to later ranges assume this count.
    if (n == reader.rows) return ErrTableChanged();
    if (util::Error e = row(part, offset + n, s)) return e;
    ++n;
  }
  if (rc != SQLITE_DONE) return util::Error(sqlite3_errmsg(db));
  if (n != reader.rows) return ErrTableChanged();
  return {};
}

}  // namespace

util::Result<bool> ScanInRanges(const RangeScan& scan, const RangesCounted& counted, const RangeRow& row) {
  // Until the first row is handed over, a failure leaves the table to the caller, whose
  // own read reports what is wrong.
  if (scan.parts == 0) return false;
  auto pool = dbtools::Pool::Open(scan.db_path);
  if (!pool) return false;
  // One connection for each reader plus the watch connection.
  pool->SetMaxOpenConns(static_cast<int>(scan.parts) + 1);
  auto watch = pool->Acquire(NeverCancelled());
  if (!watch) return false;
  auto bounds =
      watch->QueryRow(NeverCancelled(), util::Format("SELECT (SELECT min(%s) FROM %s), (SELECT max(%s) FROM %s)",
                                                     scan.rowid, scan.table, scan.rowid, scan.table));
  // min() is NULL only for an empty table, which gives false.
  if (!bounds || bounds->size() != 2 || (*bounds)[0].IsNull()) return false;
  const std::int64_t low = (*bounds)[0].AsInt();
  const std::int64_t high = (*bounds)[1].AsInt();
  auto before = DataVersion(*watch);
  if (!before) return false;

  // Ranges of equal width over the row ids.
  std::vector<Reader> readers(scan.parts);
  // The span is computed in 128 bits because high - low + 1 can overflow int64. For example, low =
  // 1, high = 10 and three parts give the ranges 1..3, 4..6 and 7..10, and together they cover
  // every id once.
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
  auto after = DataVersion(*watch);
  if (!after || *after != *before) return false;

  std::vector<std::size_t> counts, offsets;
  std::size_t total = 0;
  for (const Reader& reader : readers) {
    counts.push_back(reader.rows);
    offsets.push_back(total);
    total += reader.rows;
  }
  // From here on, failures are real errors rather than false, because the caller has already been
  // given the counts.
  if (util::Error e = counted(counts)) return util::Fail(e);
  util::ParallelFor(readers.size(),
                    [&](std::size_t k) { readers[k].err = Read(scan, readers[k], k, offsets[k], row); });
  for (const Reader& reader : readers) {
    if (reader.err) return util::Fail(reader.err);
  }
  return true;
}

}  // namespace processing
