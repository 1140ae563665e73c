#include "dbtools/page_snapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/file.hpp"

namespace {

using dbtools::PageSnapshot;
using dbtools::Pool;

util::Context Bg() { return util::Context::Background(); }

// The snapshot's bytes written to path, read in pieces that end inside pages.
void CopyOut(const PageSnapshot& snapshot, const std::string& path) {
  auto out = util::File::Create(path, 0600);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  std::vector<char> buf(10007);
  std::int64_t offset = 0;
  for (;;) {
    auto n = snapshot.ReadAt(buf, offset);
    ASSERT_TRUE(n.has_value()) << n.error().Message();
    ASSERT_FALSE(out->Write(std::string_view(buf.data(), *n)));
    offset += static_cast<std::int64_t>(*n);
    if (*n < buf.size()) break;
  }
  EXPECT_EQ(offset, snapshot.Size());
  ASSERT_FALSE(out->Close());
}

// What a database file holds on its own: its integrity check, its rows and their sum.
struct Content {
  std::string integrity;
  std::int64_t rows = -1;
  std::int64_t sum = -1;
  friend bool operator==(const Content&, const Content&) = default;
};

std::ostream& operator<<(std::ostream& os, const Content& c) {
  return os << "{" << c.integrity << ", " << c.rows << " rows, sum " << c.sum << "}";
}

Content Read(Pool& pool) {
  Content c;
  auto check = pool.QueryRow(Bg(), "PRAGMA integrity_check");
  auto row = pool.QueryRow(Bg(), "SELECT count(*), coalesce(sum(i), 0) FROM t");
  if (!check || !row) return c;
  c.integrity = check->at(0).AsText();
  c.rows = row->at(0).AsInt();
  c.sum = row->at(1).AsInt();
  return c;
}

Content ReadFileAlone(const std::string& path) {
  auto pool = Pool::Open(path);
  if (!pool) return {};
  Content c = Read(*pool);
  (void)pool->Close();
  return c;
}

std::int64_t SumTo(std::int64_t n) { return n * (n + 1) / 2; }

class PageSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = Pool::Create(path);
    ASSERT_TRUE(p.has_value());
    pool = *p;
    // Small pages make many log frames.
    ASSERT_TRUE(pool.Exec(Bg(), "PRAGMA page_size = 4096"));
    ASSERT_TRUE(pool.QueryRow(Bg(), "PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(i INTEGER, b BLOB)"));
    Insert(1, 100);
  }
  void TearDown() override { ASSERT_FALSE(pool.Close()); }

  // Rows first..last, each with a blob of a quarter page.
  void Insert(std::int64_t first, std::int64_t last) {
    auto r = pool.Exec(Bg(),
                       "WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT INTO t SELECT i, randomblob(1000) FROM n",
                       {first, last});
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  }

  testsupport::TempDir dir;
  std::string path = (dir / "snap.db").string();
  Pool pool;
};

// A long read of another connection keeps the log from being copied back into the file;
// the snapshot needs no such copy, so it neither waits for the read nor misses the change
// committed after the read began. The change spans more frames than the log index's first
// region numbers, and rewrites pages the file holds.
TEST_F(PageSnapshotTest, BesideALongReadItHoldsTheChangeCommittedAfterTheReadBegan) {
  ASSERT_TRUE(pool.QueryRow(Bg(), "PRAGMA wal_checkpoint(TRUNCATE)"));
  auto reading = pool.Query(Bg(), "SELECT i FROM t");
  ASSERT_TRUE(reading.has_value());
  ASSERT_TRUE(reading->Next());
  Insert(101, 20000);
  ASSERT_TRUE(pool.Exec(Bg(), "UPDATE t SET i = i + 1000000 WHERE i <= 10"));

  auto snapshot = PageSnapshot::Begin(Bg(), pool);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
  EXPECT_GT(snapshot->PagesInLog(), 4062);
  EXPECT_LT(snapshot->PagesInLog(), snapshot->Size() / snapshot->PageSize());
  const std::string copy = (dir / "copy.db").string();
  CopyOut(*snapshot, copy);
  ASSERT_FALSE(snapshot->End());
  reading->Close();

  EXPECT_EQ(ReadFileAlone(copy), (Content{"ok", 20000, SumTo(20000) + 10 * 1000000}));
}

// Commits, a checkpoint and a shrink of the database after the snapshot began change none
// of its bytes; once it ends, the log can be copied back and restarted.
TEST_F(PageSnapshotTest, ItsBytesStayWhileWritesAndCheckpointsGoOn) {
  Insert(101, 3000);
  auto snapshot = PageSnapshot::Begin(Bg(), pool);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
  const std::string first = (dir / "first.db").string();
  CopyOut(*snapshot, first);

  ASSERT_TRUE(pool.Exec(Bg(), "UPDATE t SET i = -i"));
  Insert(3001, 6000);
  ASSERT_TRUE(pool.QueryRow(Bg(), "PRAGMA wal_checkpoint(PASSIVE)"));
  ASSERT_TRUE(pool.Exec(Bg(), "DELETE FROM t WHERE i < 0"));
  ASSERT_TRUE(pool.Exec(Bg(), "VACUUM"));
  ASSERT_TRUE(pool.QueryRow(Bg(), "PRAGMA wal_checkpoint(PASSIVE)"));
  const std::string second = (dir / "second.db").string();
  CopyOut(*snapshot, second);
  ASSERT_FALSE(snapshot->End());

  EXPECT_EQ(testsupport::ReadFile(second), testsupport::ReadFile(first));
  EXPECT_EQ(ReadFileAlone(first), (Content{"ok", 3000, SumTo(3000)}));
  auto restarted = pool.QueryRow(Bg(), "PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(restarted.has_value());
  EXPECT_EQ(restarted->at(0).AsInt(), 0) << "the snapshot still held the log";
  EXPECT_EQ(Read(pool), (Content{"ok", 3000, SumTo(6000) - SumTo(3000)}));
}

// Without a log, or with all of it in the file, the snapshot is the file's bytes.
TEST(PageSnapshotFileTest, WithNothingInTheLogItIsTheFile) {
  struct Case {
    std::string name;
    std::string journal_mode;
  };
  const std::vector<Case> cases = {
      {"the log copied back", "WAL"},
      {"no log: a rollback journal", "DELETE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string path = (dir / "file.db").string();
    auto created = Pool::Create(path);
    ASSERT_TRUE(created.has_value());
    Pool pool = *created;
    ASSERT_TRUE(pool.QueryRow(Bg(), "PRAGMA journal_mode=" + c.journal_mode));
    ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(i INTEGER, b BLOB)"));
    ASSERT_TRUE(pool.Exec(Bg(),
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                          "INSERT INTO t SELECT i, randomblob(1000) FROM n"));
    ASSERT_TRUE(pool.QueryRow(Bg(), "PRAGMA wal_checkpoint(TRUNCATE)"));

    auto snapshot = PageSnapshot::Begin(Bg(), pool);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
    EXPECT_EQ(snapshot->PagesInLog(), 0);
    const std::string copy = (dir / "copy.db").string();
    CopyOut(*snapshot, copy);
    ASSERT_FALSE(snapshot->End());
    EXPECT_EQ(testsupport::ReadFile(copy), testsupport::ReadFile(path));
    EXPECT_EQ(ReadFileAlone(copy), (Content{"ok", 100, SumTo(100)}));
    ASSERT_FALSE(pool.Close());
  }
}

// Snapshots taken while another connection commits without pause (and checkpoints and
// restarts the log on its own) each hold one whole commit: every row a commit added
// together with the counter it set.
TEST(PageSnapshotCommitsTest, EachSnapshotHoldsOneWholeCommitWhileCommitsGoOn) {
  testsupport::TempDir dir;
  const std::string path = (dir / "busy.db").string();
  auto created = Pool::Create(path);
  ASSERT_TRUE(created.has_value());
  Pool pool = *created;
  ASSERT_TRUE(pool.QueryRow(Bg(), "PRAGMA journal_mode=WAL"));
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(i INTEGER, b BLOB)"));
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE counter(n INTEGER)"));
  ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO counter VALUES (0)"));

  // The writer commits up to kPerRound times for each round begun, so that every snapshot
  // starts among commits and the database stays small.
  constexpr std::int64_t kPerRound = 30;
  std::atomic<std::int64_t> rounds_begun{0};
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> committed{0};
  std::string writer_error;  // read once the writer has ended
  std::atomic<bool> writer_failed{false};
  std::thread writer;
  // Stops the writer however the test ends.
  const std::unique_ptr<void, std::function<void(void*)>> joined(&stop, [&](void*) {
    stop = true;
    if (writer.joinable()) writer.join();
  });
  writer = std::thread([&] {
    for (std::int64_t k = 1; !stop.load();) {
      if (k > rounds_begun.load() * kPerRound) {
        std::this_thread::yield();
        continue;
      }
      auto tx = pool.Begin(Bg());
      util::Error err = tx ? util::Error() : tx.error();
      if (!err) {
        if (auto r = tx->Exec(Bg(), "INSERT INTO t VALUES (?, randomblob(3000))", {k}); !r) err = r.error();
      }
      if (!err) {
        if (auto r = tx->Exec(Bg(), "UPDATE counter SET n = ?", {k}); !r) err = r.error();
      }
      if (!err) err = tx->Commit();
      if (err) {
        writer_error = err.Message();
        writer_failed = true;
        return;
      }
      committed = k++;
    }
  });

  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const std::int64_t before = committed.load();
    ++rounds_begun;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return committed.load() > before || writer_failed.load(); }));
    ASSERT_FALSE(writer_failed.load()) << writer_error;
    auto snapshot = PageSnapshot::Begin(Bg(), pool);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
    const std::string copy = (dir / "copy.db").string();
    CopyOut(*snapshot, copy);
    ASSERT_FALSE(snapshot->End());
    auto alone = Pool::Open(copy);
    ASSERT_TRUE(alone.has_value());
    const Content c = Read(*alone);
    auto counter = alone->QueryRow(Bg(), "SELECT n FROM counter");
    ASSERT_FALSE(alone->Close());
    std::filesystem::remove(copy);
    ASSERT_TRUE(counter.has_value()) << counter.error().Message();
    const std::int64_t n = counter->at(0).AsInt();
    EXPECT_GT(n, before);
    EXPECT_EQ(c, (Content{"ok", n, SumTo(n)}));
  }
  stop = true;
  writer.join();
  EXPECT_EQ(writer_error, "");
  ASSERT_FALSE(pool.Close());
}

}  // namespace
