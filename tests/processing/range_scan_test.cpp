// A table read in ranges of row ids on several connections: every row once, in its
// place, all ranges from one state of the database.

#include "processing/range_scan.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/project_db.hpp"

namespace processing {
namespace {

// One slot of the output: each range writes the row it reads at the slot ScanInRanges gives it,
// and seen lets a second write to the same slot, or a slot never written, be detected.
struct ReadRow {
  std::int64_t rowid = 0;
  std::string value;
  bool seen = false;
};

// Rows 1..n with gaps (every third id missing), each holding "v<rowid>".
void FillTable(testsupport::ProjectDb& db, int n) {
  // WAL mode comes first so that another connection can commit while the readers keep their
  // earlier snapshot, which the commit test relies on.
  db.Script("PRAGMA journal_mode=WAL");
  db.Script("CREATE TABLE t (value TEXT)");
  // The ids run from 1 to n*3/2 with every multiple of 3 left out, which gives n rows: for n =
  // 3000 that is 4500 ids less 1500, and for n = 1 it is the single id 1.
  db.Script("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n * 3 / 2) +
            ") INSERT INTO t (rowid, value) SELECT i, 'v' || i FROM k WHERE i % 3 <> 0");
}

// The count callback sizes rows to the total of the per-range counts, then the row callback places
// each row at its slot; the result is whatever ScanInRanges returns.
util::Result<bool> Scan(testsupport::ProjectDb& db, std::size_t parts, std::vector<ReadRow>& rows,
                        const std::function<void()>& afterCount = {}) {
  // Column 0 of each statement is the rowid and column 1 the value, as the row callback reads
  // them.
  const RangeScan scan{db.project.DbFile, "t", "rowid", ", value", parts};
  std::mutex mu;
  std::vector<std::size_t> seenParts;
  return ScanInRanges(
      scan,
      [&](const std::vector<std::size_t>& counts) -> util::Error {
        EXPECT_EQ(counts.size(), parts);
        std::size_t total = 0;
        for (std::size_t c : counts) total += c;
        // Every slot starts unseen; afterCount runs after the counts and before any row is read,
        // which is where the commit test changes the table.
        rows.assign(total, {});
        if (afterCount) afterCount();
        return {};
      },
      [&](std::size_t, std::size_t at, sqlite3_stmt* stmt) -> util::Error {
        // Returning an error here marks a slot given twice or beyond the counted total.
        if (at >= rows.size() || rows[at].seen) return util::Error("row placed twice or out of range");
        rows[at] = {sqlite3_column_int64(stmt, 0), reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), true};
        return {};
      });
}

TEST(RangeScanTest, EveryRowOnceInRowIdOrder) {
  struct Case {
    int rows;
    std::size_t parts;
  };
  // The cases cover more parts than rows (2 rows in 8), one row in one part, and totals that do
  // not divide evenly (5000 in 7).
  for (const Case c : {Case{3000, 4}, Case{2, 8}, Case{1, 1}, Case{5000, 7}}) {
    testsupport::ProjectDb db;
    FillTable(db, c.rows);
    std::vector<ReadRow> rows;
    auto done = Scan(db, c.parts, rows);
    ASSERT_TRUE(done) << done.error().Message();
    ASSERT_TRUE(*done);
    // The same rows read in one query in rowid order: slot i must hold the i-th of them.
    auto want = db.project.Db.Query(util::Context::Background(), "SELECT rowid, value FROM t ORDER BY rowid");
    ASSERT_TRUE(want);
    std::size_t i = 0;
    for (; want->Next(); ++i) {
      ASSERT_LT(i, rows.size());
      EXPECT_TRUE(rows[i].seen) << i;
      EXPECT_EQ(rows[i].rowid, want->Int(0)) << i;
      EXPECT_EQ(rows[i].value, want->Text(1)) << i;
    }
    // i ends at the number of rows in the table, so equality also rules out extra slots.
    EXPECT_EQ(i, rows.size()) << c.rows << " rows in " << c.parts << " parts";
  }
}

// A commit made once the readers have started reaches none of the ranges.
TEST(RangeScanTest, EveryRangeReadsTheStateTheReadersStartedIn) {
  testsupport::ProjectDb db;
  FillTable(db, 4000);
  std::vector<ReadRow> rows;
  // Every value becomes 'changed' and row id 3, one of the gaps, is filled; a reader that saw
  // either would break the count of 4000 or the "v<rowid>" values.
  auto done = Scan(db, 4, rows, [&] {
    auto r = db.project.Db.Exec(util::Context::Background(), "UPDATE t SET value = 'changed'");
    ASSERT_TRUE(r) << r.error().Message();
    auto extra = db.project.Db.Exec(util::Context::Background(), "INSERT INTO t (rowid, value) VALUES (3, 'new')");
    ASSERT_TRUE(extra) << extra.error().Message();
  });
  ASSERT_TRUE(done) << done.error().Message();
  ASSERT_TRUE(*done);
  ASSERT_EQ(rows.size(), 4000u);
  for (const ReadRow& row : rows) EXPECT_EQ(row.value, "v" + std::to_string(row.rowid));
}

// An empty table, a table or database file that is not there: nothing is read and the
// caller reads alone (which reports what is wrong).
TEST(RangeScanTest, WhatTheReadersCannotReadIsLeftToTheCaller) {
  testsupport::ProjectDb db;
  db.Script("PRAGMA journal_mode=WAL; CREATE TABLE t (value TEXT)");
  const std::string missingFile = (db.dir() / "missing.db").string();
  // An empty table, a table that does not exist and a database file that does not exist.
  for (const RangeScan& scan : {RangeScan{db.project.DbFile, "t", "rowid", ", value", 4},
                                RangeScan{db.project.DbFile, "missing", "rowid", ", value", 4},
                                RangeScan{missingFile, "t", "rowid", ", value", 4}}) {
    bool called = false;
    auto done = ScanInRanges(
        scan,
        [&](const std::vector<std::size_t>&) -> util::Error {
          called = true;
          return {};
        },
        [&](std::size_t, std::size_t, sqlite3_stmt*) -> util::Error {
          called = true;
          return {};
        });
    ASSERT_TRUE(done) << scan.db_path << " " << scan.table << ": " << done.error().Message();
    // A false result without an error, with neither callback run, is the case the test requires
    // for each of the three.
    EXPECT_FALSE(*done) << scan.db_path << " " << scan.table;
    EXPECT_FALSE(called) << scan.db_path << " " << scan.table;
  }
}

}  // namespace
}  // namespace processing
