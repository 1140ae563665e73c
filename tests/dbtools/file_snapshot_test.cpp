#include "dbtools/file_snapshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/temp_dir.hpp"
#include "util/hash_file.hpp"

namespace {

using dbtools::Pool;
using namespace std::chrono_literals;

util::Context Bg() { return util::Context::Background(); }

class FileSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = Pool::Create(path);
    ASSERT_TRUE(p.has_value());
    pool = *p;
    ASSERT_TRUE(pool.Exec(Bg(), "PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(a)"));
    Insert(100);
  }
  void Insert(int rows) {
    auto r = pool.Exec(Bg(),
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT INTO t SELECT randomblob(200) FROM n",
                       {rows});
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  }
  std::int64_t Count(dbtools::Tx& tx) { return tx.QueryRow(Bg(), "SELECT count(*) FROM t")->at(0).AsInt(); }
  std::string FileHash() { return util::HashFile(path).value(); }

  testsupport::TempDir dir;
  std::string path = (dir / "snap.db").string();
  Pool pool;
};

TEST_F(FileSnapshotTest, TheFileStaysAsTheSnapshotSawItWhileWritesGoOn) {
  auto snapshot = dbtools::BeginFileSnapshot(Bg(), pool);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
  const std::string before = FileHash();
  EXPECT_EQ(Count(*snapshot), 100);

  // Writers are not held up, and a checkpoint does not reach the file.
  Insert(2000);
  auto ckpt = pool.QueryRow(Bg(), "PRAGMA wal_checkpoint(PASSIVE)");
  ASSERT_TRUE(ckpt.has_value());
  EXPECT_EQ(FileHash(), before);
  EXPECT_EQ(Count(*snapshot), 100);
  EXPECT_EQ(pool.QueryRow(Bg(), "SELECT count(*) FROM t")->at(0).AsInt(), 2100);

  ASSERT_FALSE(snapshot->Rollback());
  ASSERT_TRUE(pool.QueryRow(Bg(), "PRAGMA wal_checkpoint(TRUNCATE)").has_value());
  EXPECT_NE(FileHash(), before);
}

TEST_F(FileSnapshotTest, WaitsForAReaderOfAnOlderSnapshot) {
  // A reader that began while the log held frames keeps them from being copied back.
  auto older = pool.Begin(Bg());
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(Count(*older), 100);
  Insert(10);

  auto [ctx, cancel] = util::WithTimeout(Bg(), 200ms);
  auto refused = dbtools::BeginFileSnapshot(ctx, pool);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(util::DeadlineExceeded())) << refused.error().Message();

  ASSERT_FALSE(older->Rollback());
  auto snapshot = dbtools::BeginFileSnapshot(Bg(), pool);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
  EXPECT_EQ(Count(*snapshot), 110);
}

}  // namespace
