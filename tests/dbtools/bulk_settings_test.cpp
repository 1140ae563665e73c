/*
 * Tests the bulk-settings guard, which lowers a connection's cache_size, temp_store and mmap_size
 * for heavy work and restores them afterwards, and checks that copies and index builds under it
 * stay within a memory bound. The fixture's pool has one connection, so settings read through the
 * pool come from the connection the guard changed. PeakSqliteBytes reads SQLite's allocation
 * high-water mark, which needs the memory statistics SetUpTestSuite turns on.
 */
#include "dbtools/bulk_settings.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "dbtools/backup.hpp"
#include "support/temp_dir.hpp"

namespace {

using dbtools::BulkSettings;
using dbtools::Pool;

util::Context Bg() { return util::Context::Background(); }

std::string SettingsOf(dbtools::Conn& conn) {
  std::string out;
  for (const char* name : {"cache_size", "temp_store", "mmap_size"}) {
    auto row = conn.QueryRow(Bg(), std::string("PRAGMA ") + name);
    EXPECT_TRUE(row) << row.error().Message();
    if (row) out += (out.empty() ? "" : " ") + row->at(0).AsText();
  }
  return out;
}

class BulkSettingsTest : public ::testing::Test {
 protected:
  // The program leaves SQLite's allocation counts off; these tests read them.
  static void SetUpTestSuite() {
    // sqlite3_config works only while SQLite is not initialized, hence the shutdown first.
    ASSERT_EQ(sqlite3_shutdown(), SQLITE_OK);
    ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1), SQLITE_OK);
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  }
  BulkSettingsTest() {
    auto p = Pool::Create((dir / "bulk.db").string());
    EXPECT_TRUE(p.has_value());
    pool = *p;
    pool.SetMaxOpenConns(1);
  }
  // cache_size, temp_store and mmap_size of the pool's one connection.
  std::string Settings() {
    auto conn = pool.Acquire(Bg());
    EXPECT_TRUE(conn);
    return conn ? SettingsOf(*conn) : "";
  }
  testsupport::TempDir dir;
  Pool pool;
};

TEST_F(BulkSettingsTest, AppliedWhileTheGuardLivesAndRestoredAfter) {
  const std::string before = Settings();
  // The test means something only if the defaults differ from the guard's: a negative cache_size
  // is in KiB, so 4 MiB, with temp_store 1 (file) and no memory mapping.
  ASSERT_NE(before, "-4096 1 0");
  util::Error err = dbtools::WithBulkSettings(pool, Bg(), [&](dbtools::Conn& conn) -> util::Error {
    EXPECT_EQ(SettingsOf(conn), "-4096 1 0");
    return util::Error("the body's failure");
  });
  // The body's error comes back unchanged, and the settings are restored on that path too.
  EXPECT_EQ(err.Message(), "the body's failure");
  EXPECT_EQ(Settings(), before);
}

TEST_F(BulkSettingsTest, ASmallerCacheAndTheConnectionsTemporaryTablesAreKept) {
  auto conn = pool.Acquire(Bg());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Exec(Bg(), "PRAGMA cache_size = -512"));
  ASSERT_TRUE(conn->Exec(Bg(), "CREATE TEMP TABLE scratch(a)"));
  ASSERT_TRUE(conn->Exec(Bg(), "INSERT INTO scratch VALUES (1)"));
  const std::string before = SettingsOf(*conn);
  {
    BulkSettings bulk(conn->Handle());
    // The smaller 512 KiB cache is not raised, and temp_store stays 2 while a temporary table
    // exists.
    EXPECT_EQ(SettingsOf(*conn), "-512 2 0");
    ASSERT_TRUE(conn->Exec(Bg(), "INSERT INTO scratch VALUES (2)"));
  }
  EXPECT_EQ(SettingsOf(*conn), before);
  auto sum = conn->QueryRow(Bg(), "SELECT sum(a) FROM scratch");
  ASSERT_TRUE(sum) << sum.error().Message();
  // A sum of 1 + 2 = 3 shows the temporary rows, one written under the guard, survived the
  // restore.
  EXPECT_EQ(sum->at(0).AsInt(), 3);
}

// SQLite's own allocations at their highest while body runs, beyond those before it.
template <class Body>
std::int64_t PeakSqliteBytes(Body body) {
  sqlite3_int64 current = 0;
  sqlite3_int64 high = 0;
  // Resetting the high-water mark to current usage makes the later read report the peak during
  // body; subtracting start drops earlier allocations.
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &high, 1);
  const sqlite3_int64 start = current;
  body();
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &high, 0);
  return high - start;
}

TEST_F(BulkSettingsTest, ACopyAndAnIndexOfALargeTableStayInBoundedMemory) {
  // About 8 MB of rows, far more than the guard's cache and far less than the pool's.
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE src(k TEXT, v TEXT)"));
  // 7919 shares no factor with 40000, so the keys are 40000 distinct values in scattered order and
  // the index is not built from sorted input.
  ASSERT_TRUE(pool.Exec(Bg(),
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
                        "INSERT INTO src SELECT printf('key%08d', (i * 7919) % 40000), hex(randomblob(80)) FROM n"));
  auto copy = [&](dbtools::Conn& conn, const std::string& table) {
    ASSERT_TRUE(conn.Exec(Bg(), "CREATE TABLE " + table + "(k TEXT, v TEXT)"));
    ASSERT_TRUE(conn.Exec(Bg(), "INSERT INTO " + table + " SELECT * FROM src"));
    ASSERT_TRUE(conn.Exec(Bg(), "CREATE INDEX " + table + "_k ON " + table + "(k)"));
  };
  const std::int64_t plain = PeakSqliteBytes([&] {
    auto conn = pool.Acquire(Bg());
    ASSERT_TRUE(conn);
    copy(*conn, "plain");
  });
  const std::int64_t bounded = PeakSqliteBytes([&] {
    auto conn = pool.Acquire(Bg());
    ASSERT_TRUE(conn);
    BulkSettings bulk(conn->Handle(), {.cache_kib = 256});
    copy(*conn, "bounded");
  });
  // 6 << 20 is 6 MiB; the bounded copy must stay under 3 MiB.
  EXPECT_GT(plain, 6 << 20);  // the pool's own settings hold the copied pages
  EXPECT_LT(bounded, 3 << 20) << "plain " << plain;
  // With unique keys, a join count of 40000 shows both copies hold the same rows.
  EXPECT_EQ(pool.QueryRow(Bg(), "SELECT count(*) FROM bounded JOIN plain USING (k, v)")->at(0).AsInt(), 40000);
}

}  // namespace

namespace {

TEST_F(BulkSettingsTest, AWholeDatabaseCopyStaysInBoundedMemory) {
  // About 8 MB of pages copied into a new database whose pool's cache would hold them all.
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE src(k TEXT, v TEXT)"));
  ASSERT_TRUE(pool.Exec(Bg(),
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
                        "INSERT INTO src SELECT printf('key%08d', i), hex(randomblob(80)) FROM n"));
  auto target = Pool::Create((dir / "copy.db").string());
  ASSERT_TRUE(target.has_value());
  target->SetMaxOpenConns(1);
  auto to = target->Acquire(Bg());
  ASSERT_TRUE(to);
  const std::string before = SettingsOf(*to);
  const std::int64_t peak = PeakSqliteBytes([&] {
    auto from = pool.Acquire(Bg());
    ASSERT_TRUE(from);
    ASSERT_FALSE(dbtools::CopyDatabase(from->Handle(), to->Handle()));
  });
  EXPECT_LT(peak, 6 << 20);
  EXPECT_EQ(SettingsOf(*to), before);
  auto copied = to->QueryRow(Bg(), "SELECT count(*), sum(length(v)) FROM src");
  ASSERT_TRUE(copied) << copied.error().Message();
  EXPECT_EQ(copied->at(0).AsInt(), 40000);
  // Each value is hex(randomblob(80)), 160 characters, so the lengths sum to 6,400,000.
  EXPECT_EQ(copied->at(1).AsInt(), 40000 * 160);
}

}  // namespace
