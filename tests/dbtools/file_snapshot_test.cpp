#include "dbtools/file_snapshot.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"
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

// A connection that read the database before another one switched it to WAL does not know
// the log until it reads again; the snapshot must not take its checkpoint's answer as "no log".
TEST(FileSnapshotAfterSwitchTest, CommittedFramesReachTheFileWhateverConnectionCheckpoints) {
  testsupport::TempDir dir;
  const std::string path = (dir / "switched.db").string();
  auto created = Pool::Create(path);
  ASSERT_TRUE(created.has_value());
  Pool pool = *created;
  pool.SetMaxIdleConns(3);
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(a)"));
  {
    // Three connections read in rollback mode; the first then switches and writes.
    auto first = pool.Acquire(Bg());
    auto second = pool.Acquire(Bg());
    auto third = pool.Acquire(Bg());
    ASSERT_TRUE(first && second && third);
    for (auto* c : {&*first, &*second, &*third}) {
      ASSERT_TRUE(c->QueryRow(Bg(), "SELECT count(*) FROM t").has_value());
    }
    ASSERT_EQ(first->QueryRow(Bg(), "PRAGMA journal_mode=WAL")->at(0).AsText(), "wal");
    ASSERT_TRUE(first->Exec(Bg(), "INSERT INTO t VALUES ('committed')"));
    // Given back in this order, the pool hands out the third, then the second: the snapshot
    // pauses writers on one stale connection and checkpoints on the other.
    first->Release();
    second->Release();
    third->Release();
  }

  auto snapshot = dbtools::BeginFileSnapshot(Bg(), pool);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
  // The file alone, without its log, holds the committed row.
  const std::string copy = (dir / "copy.db").string();
  std::filesystem::copy_file(path, copy);
  ASSERT_FALSE(snapshot->Rollback());
  auto copied = Pool::Open(copy);
  ASSERT_TRUE(copied.has_value());
  auto row = copied->QueryRow(Bg(), "SELECT count(*) FROM t WHERE a = 'committed'");
  ASSERT_TRUE(row.has_value()) << row.error().Message();
  EXPECT_EQ(row->at(0).AsInt(), 1);
  ASSERT_FALSE(copied->Close());
  ASSERT_FALSE(pool.Close());
}

// While another connection checkpoints (an automatic checkpoint after its commit), the
// snapshot's own checkpoint answers "busy" without numbers; the snapshot waits that out.
TEST(FileSnapshotBusyCheckpointTest, WaitsWhileAnotherConnectionCheckpoints) {
  testsupport::TempDir dir;
  const std::string path = (dir / "busy.db").string();
  ASSERT_TRUE(Pool::Create(path).has_value());
  // Every connection of the pool counts the passive checkpoints it has finished.
  std::atomic<int> passive_checkpoints{0};
  auto opened = Pool::OpenWithHook(path, [&](sqlite3* db) {
    sqlite3_trace_v2(
        db, SQLITE_TRACE_PROFILE,
        [](unsigned, void* counter, void* stmt, void*) {
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          if (sql && std::string_view(sql).find("wal_checkpoint(PASSIVE)") != std::string_view::npos) {
            ++*static_cast<std::atomic<int>*>(counter);
          }
          return 0;
        },
        &passive_checkpoints);
    return util::Error();
  });
  ASSERT_TRUE(opened.has_value());
  Pool pool = *opened;
  ASSERT_TRUE(pool.Exec(Bg(), "PRAGMA journal_mode=WAL"));
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(a)"));
  ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO t VALUES (1)"));

  // The other connection takes the checkpoint lock and then waits, in its busy handler, for
  // the write lock, until the test lets it give up.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool waiting = false;
    bool release = false;
  } gate;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_busy_handler(
      other,
      [](void* p, int) {
        auto* g = static_cast<Gate*>(p);
        std::unique_lock lock(g->mu);
        g->waiting = true;
        g->cv.notify_all();
        g->cv.wait(lock, [&] { return g->release; });
        return 0;
      },
      &gate);
  auto writer = pool.BeginImmediate(Bg());
  ASSERT_TRUE(writer.has_value());
  std::thread checkpointer(
      [&] { (void)sqlite3_exec(other, "PRAGMA wal_checkpoint(FULL)", nullptr, nullptr, nullptr); });
  {
    std::unique_lock lock(gate.mu);
    ASSERT_TRUE(gate.cv.wait_for(lock, testsupport::kHangBound, [&] { return gate.waiting; }));
  }
  ASSERT_FALSE(writer->Rollback());

  util::Result<dbtools::Tx> snapshot = util::Fail(util::Error("not begun"));
  std::thread taker([&] { snapshot = dbtools::BeginFileSnapshot(Bg(), pool); });
  // Once the snapshot has met the busy checkpoint, the other connection gives up.
  const bool met = testsupport::WaitUntil([&] { return passive_checkpoints.load() > 0; });
  {
    std::lock_guard lock(gate.mu);
    gate.release = true;
  }
  gate.cv.notify_all();
  taker.join();
  checkpointer.join();
  sqlite3_close(other);
  ASSERT_TRUE(met);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
  EXPECT_EQ(snapshot->QueryRow(Bg(), "SELECT count(*) FROM t")->at(0).AsInt(), 1);
  ASSERT_FALSE(snapshot->Rollback());
  ASSERT_FALSE(pool.Close());
}

}  // namespace
