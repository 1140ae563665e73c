/*
 * Tests for dbtools::Pool, a pool of SQLite connections, each run against a fresh database file in
 * its own temporary directory. Every test builds a pool through PoolTest::Open or Pool::Open,
 * works it through Exec, Query, QueryRow, Acquire, Begin and RunScript, and then checks the
 * results along with Stats, MainCommits and CommitMark. Helper threads release connections,
 * commit, cancel contexts or take snapshots, so the tests can check waiting, limits and which
 * thread a listener runs on. One test changes the process-wide page cache size and puts it back
 * when it ends.
 */
#include "dbtools/pool.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/file.hpp"
#include "util/format.hpp"

namespace {

using dbtools::Pool;
using dbtools::Value;
using namespace std::chrono_literals;

// The context passed wherever a call's deadline or cancellation is not what the test checks.
util::Context Bg() { return util::Context::Background(); }

// Each test gets a new TempDir, so no database file carries over from one test to the next.
class PoolTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string path = (dir / "test.db").string();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work inside functions that
  // return void.
  Pool Open() {
    auto p = Pool::Create(path);
    EXPECT_TRUE(p.has_value());
    return *p;
  }
};

// Pool::Create makes the file but opens no connection; the first statement opens one and hands it
// back as idle.
TEST_F(PoolTest, OpensLazilyAndCountsConnections) {
  Pool pool = Open();
  EXPECT_EQ(std::filesystem::file_size(path), 0u);  // created empty, not connected
  EXPECT_EQ(pool.Stats().open, 0);

  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(a)"));
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  auto st = pool.Stats();
  EXPECT_EQ(st.open, 1);
  EXPECT_EQ(st.in_use, 0);
  EXPECT_EQ(st.idle, 1);

  {
    // c1 takes the idle connection and c2 has to open a second, so open goes from 1 to 2.
    auto c1 = pool.Acquire(Bg());
    auto c2 = pool.Acquire(Bg());
    ASSERT_TRUE(c1 && c2);
    st = pool.Stats();
    EXPECT_EQ(st.open, 2);
    EXPECT_EQ(st.in_use, 2);
    // Rows of a pool query hold their connection until closed.
    auto rows = pool.Query(Bg(), "SELECT 1");
    ASSERT_TRUE(rows);
    EXPECT_EQ(pool.Stats().in_use, 3);
    rows->Close();
    EXPECT_EQ(pool.Stats().in_use, 2);
  }
  // Three connections were open at the peak and both handles have released by now, so one of the
  // three was closed to stay within the idle limit.
  st = pool.Stats();
  EXPECT_EQ(st.in_use, 0);
  EXPECT_EQ(st.idle, 2);  // default idle limit
}

// Once the limit is reached, Acquire waits for a release instead of opening a connection, and
// gives up only when its context ends.
TEST_F(PoolTest, MaxOpenConnectionsMakesRequestsWait) {
  Pool pool = Open();
  pool.SetMaxOpenConns(2);
  auto c1 = pool.Acquire(Bg());
  auto c2 = pool.Acquire(Bg());
  ASSERT_TRUE(c1 && c2);

  // The 50 ms deadline bounds the wait that is expected to fail; cancel is called at the end to
  // release the context.
  auto [ctx, cancel] = util::WithTimeout(Bg(), 50ms);
  auto c3 = pool.Acquire(ctx);
  ASSERT_FALSE(c3);
  EXPECT_TRUE(c3.error().Is(util::DeadlineExceeded()));
  EXPECT_EQ(pool.Stats().open, 2);

  // The release comes 50 ms later on another thread, so c4 is already waiting and receives c1's
  // connection, and open stays at 2.
  std::thread giver([&] {
    std::this_thread::sleep_for(50ms);
    c1->Release();
  });
  auto c4 = pool.Acquire(Bg());
  giver.join();
  ASSERT_TRUE(c4);
  EXPECT_EQ(pool.Stats().open, 2);
  EXPECT_EQ(pool.Stats().in_use, 2);
  cancel();
}

// Eight threads each insert and count 25 times, 200 rows in all, while a limit of 3 connections
// holds. WAL mode lets the counting reads run next to a write.
TEST_F(PoolTest, ConcurrentRequestsStayWithinTheLimit) {
  Pool pool = Open();
  ASSERT_TRUE(pool.Exec(Bg(), "PRAGMA journal_mode=WAL"));
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(a)"));
  pool.SetMaxOpenConns(3);
  std::atomic<int> failures = 0, over_limit = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        if (!pool.Exec(Bg(), "INSERT INTO t VALUES (?)", {t * 100 + i})) ++failures;
        auto rows = pool.Query(Bg(), "SELECT count(*) FROM t");
        if (!rows || !rows->Next()) ++failures;
        // Stats is sampled while the other threads hold connections, which is when going over the
        // limit would show.
        if (pool.Stats().open > 3) ++over_limit;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(over_limit, 0);
  EXPECT_EQ(pool.QueryRow(Bg(), "SELECT count(*) FROM t")->at(0).AsInt(), 200);
  auto st = pool.Stats();
  EXPECT_EQ(st.in_use, 0);
  EXPECT_LE(st.open, 2);  // idle limit
}

// Only transactions that wrote to the main database count, on whichever connection, and
// the listener hears of each by the time the call that committed it has returned, on the
// thread that committed it.
TEST_F(PoolTest, CountsAndTellsCommitsThatWroteTheMainDatabase) {
  Pool pool = Open();
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(a)"));
  std::atomic<std::int64_t> told{0};
  std::atomic<int> told_elsewhere{0};
  const std::thread::id self = std::this_thread::get_id();
  // The listener counts every call, and counts separately those that arrive on any thread other
  // than the one running the test.
  pool.SetMainWriteListener([&] {
    ++told;
    if (std::this_thread::get_id() != self) ++told_elsewhere;
  });
  const std::int64_t start = pool.MainCommits();
  struct Step {
    std::string name;
    std::function<void()> run;
    std::int64_t counted;
  };
  const std::vector<Step> steps = {
      {"an insert", [&] { ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO t VALUES (1)")); }, 1},
      {"a read", [&] { ASSERT_TRUE(pool.QueryRow(Bg(), "SELECT count(*) FROM t")); }, 0},
      {"a temporary table",
       [&] {
         // A temporary table lives in the temp database, so writing to it commits nothing to the
         // main database.
         auto c = pool.Acquire(Bg());
         ASSERT_TRUE(c);
         ASSERT_TRUE(c->Exec(Bg(), "CREATE TEMP TABLE scratch(a)"));
         ASSERT_TRUE(c->Exec(Bg(), "INSERT INTO scratch VALUES (1)"));
       },
       0},
      {"a transaction of many writes on a second connection",
       [&] {
         // held keeps the idle connection busy, so the transaction must open and write on a second
         // one.
         auto held = pool.Acquire(Bg());  // the transaction takes another connection
         auto tx = pool.Begin(Bg());
         ASSERT_TRUE(tx);
         for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx->Exec(Bg(), "INSERT INTO t VALUES (?)", {i}));
         ASSERT_FALSE(tx->Commit());
       },
       1},
      {"a rolled back write",
       [&] {
         auto tx = pool.Begin(Bg());
         ASSERT_TRUE(tx);
         ASSERT_TRUE(tx->Exec(Bg(), "INSERT INTO t VALUES (9)"));
         ASSERT_FALSE(tx->Rollback());
       },
       0},
      {"a commit through the raw handle",
       [&] {
         auto c = pool.Acquire(Bg());
         ASSERT_TRUE(c);
         // The write goes through sqlite3_exec on the raw handle, outside the pool's own calls,
         // and it is still expected to count.
         ASSERT_EQ(sqlite3_exec(c->Handle(), "INSERT INTO t VALUES (5)", nullptr, nullptr, nullptr), SQLITE_OK);
       },
       1},
      {"writes of a thread that does not count them",
       [&] {
         // While uncounted is alive, both the CREATE TABLE and the committed insert on this thread
         // count for nothing; the next step shows that counting comes back once it is gone.
         dbtools::UncountedWrites uncounted;
         ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE cache(a)"));
         auto tx = pool.Begin(Bg());
         ASSERT_TRUE(tx);
         ASSERT_TRUE(tx->Exec(Bg(), "INSERT INTO cache VALUES (1)"));
         ASSERT_FALSE(tx->Commit());
       },
       0},
      {"the count is back once the uncounted scope ends",
       [&] { ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO cache VALUES (2)")); }, 1},
      {"a write that no commit shows, noted", [&] { pool.NoteMainWrite(); }, 1},
  };
  // For each step, the change in MainCommits and the number of listener calls must both equal the
  // step's expected count.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::int64_t before = pool.MainCommits();
    const std::int64_t told_before = told.load();
    step.run();
    EXPECT_EQ(pool.MainCommits() - before, step.counted);
    EXPECT_EQ(told.load() - told_before, step.counted);
  }
  EXPECT_EQ(pool.MainCommits() - start, 5);
  EXPECT_EQ(told_elsewhere.load(), 0);

  // With the listener removed, the insert still commits, but told stays at the five from the steps
  // above.
  pool.SetMainWriteListener(nullptr);
  ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO t VALUES (7)"));
  EXPECT_EQ(told.load(), 5);
}

// c1 changes two settings. journal_mode=WAL is stored in the database file, so the new connection
// c2 reads "wal". synchronous belongs to each connection, so c2 gets the pool's value 1 while c1
// keeps its 0.
TEST_F(PoolTest, EveryNewConnectionIsPrepared) {
  Pool pool = Open();
  auto c1 = pool.Acquire(Bg());
  ASSERT_TRUE(c1);
  ASSERT_TRUE(c1->Exec(Bg(), "PRAGMA journal_mode=WAL"));
  ASSERT_TRUE(c1->Exec(Bg(), "PRAGMA synchronous=OFF"));
  auto c2 = pool.Acquire(Bg());
  ASSERT_TRUE(c2);
  auto row = c2->QueryRow(Bg(),
                          "SELECT * FROM pragma_busy_timeout, pragma_synchronous, pragma_trusted_schema, "
                          "pragma_journal_mode");
  ASSERT_TRUE(row) << row.error().Message();
  // Each new connection is expected to get a busy timeout of 5000 ms and trusted_schema off.
  EXPECT_EQ(row->at(0).AsInt(), 5000);
  EXPECT_EQ(row->at(1).AsInt(), 1);  // NORMAL
  EXPECT_EQ(row->at(2).AsInt(), 0);
  EXPECT_EQ(row->at(3).AsText(), "wal");
  EXPECT_EQ(c1->QueryRow(Bg(), "PRAGMA synchronous")->at(0).AsInt(), 0);
}

// SetPageCacheBytes affects connections opened afterwards, so every case builds a new pool. A
// negative cache_size is measured in KiB: 256 MiB is 268435456 bytes, which is 262144 KiB, so
// -262144. 1000 bytes is expected to give -1. 0 leaves SQLite's default.
TEST_F(PoolTest, ConnectionsGetTheConfiguredPageCacheMemoryMapAndMemoryTempStore) {
  using dbtools::PageCacheBytes;
  using dbtools::SetPageCacheBytes;
  const std::int64_t saved = PageCacheBytes();
  EXPECT_EQ(saved, 256 << 20);
  for (const auto& [bytes, expected] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{std::int64_t{256} << 20, -262144}, {1000, -1}, {0, -2000}}) {
    SetPageCacheBytes(bytes);
    Pool pool = Open();  // a new pool opens a new connection
    auto row = pool.QueryRow(Bg(), "SELECT * FROM pragma_cache_size, pragma_temp_store");
    ASSERT_TRUE(row) << row.error().Message();
    EXPECT_EQ(row->at(0).AsInt(), expected) << bytes;  // -2000: SQLite's default
    EXPECT_EQ(row->at(1).AsInt(), 2) << bytes;         // MEMORY
    // Reads go through a memory map (SQLite caps the size at its build's maximum).
    EXPECT_GE(pool.QueryRow(Bg(), "PRAGMA mmap_size")->at(0).AsInt(), std::int64_t{1} << 30) << bytes;
    pool.Close();
  }
  // The setting is shared by every pool and lasts beyond this test, so the value read at the start
  // is put back.
  SetPageCacheBytes(saved);
}

TEST_F(PoolTest, BusyTimeoutWaitsForTheLock) {
  Pool pool = Open();
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(a)"));
  // BeginImmediate takes the write lock right away, so the later pool insert, on a second
  // connection, has to wait for it.
  auto tx = pool.BeginImmediate(Bg());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->Exec(Bg(), "INSERT INTO t VALUES (1)"));

  // The insert starts while the write lock is held; the lock goes a little later. The
  // insert succeeds whenever it ran: failing with "database is locked" is the fault.
  std::thread committer([&] {
    // The insert holds its own connection once the pool counts two in use.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return pool.Stats().in_use >= 2; }));
    // The lock is held 300 ms past the point where the insert is waiting, well inside the 5000 ms
    // busy timeout.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(tx->Commit());
  });
  auto r = pool.Exec(Bg(), "INSERT INTO t VALUES (2)");
  committer.join();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(pool.QueryRow(Bg(), "SELECT count(*) FROM t")->at(0).AsInt(), 2);
}

// The hook runs once for each new connection; an error from it fails the request that needed that
// connection, and the connection is dropped.
TEST_F(PoolTest, HookFailureFailsTheRequestAndLeavesNoConnection) {
  std::atomic<int> calls = 0;
  std::atomic<bool> fail = false;
  // Create makes the file so that OpenWithHook, which does not create files, has something to
  // open.
  Open().Close();  // creates the file
  auto p = Pool::OpenWithHook(path, [&](sqlite3*) {
    ++calls;
    return fail ? util::Error("hook refused") : util::Error();
  });
  ASSERT_TRUE(p);
  Pool pool = *p;
  auto c1 = pool.Acquire(Bg());
  ASSERT_TRUE(c1);
  EXPECT_EQ(calls, 1);

  fail = true;
  // c1 holds the only connection, so this Exec has to open a second one, and the hook, now set to
  // fail, refuses it. Open stays at 1.
  auto r = pool.Exec(Bg(), "SELECT 1");  // needs a second connection
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "hook refused");
  EXPECT_EQ(calls, 2);
  auto st = pool.Stats();
  EXPECT_EQ(st.open, 1);
  EXPECT_EQ(st.in_use, 1);
  // The connection prepared earlier stays usable.
  EXPECT_TRUE(c1->Exec(Bg(), "SELECT 1"));
  c1->Release();
  EXPECT_TRUE(pool.Exec(Bg(), "SELECT 1"));  // reuses the idle one: no new hook run
  EXPECT_EQ(calls, 2);
}

// The recursive CTE never ends on its own, so the first call can only return through the cancel
// 100 ms in. RunScript is then checked the same way with a deadline.
TEST_F(PoolTest, ContextCancelsRunningStatement) {
  Pool pool = Open();
  const char* slow = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

  auto [ctx, cancel] = util::WithCancel(Bg());
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  // The statement never ends by itself: returning at all is the cancellation's work.
  auto r = pool.QueryRow(ctx, slow);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(util::Canceled())) << r.error().Message();

  auto [tctx, tcancel] = util::WithTimeout(Bg(), 100ms);
  auto e = pool.RunScript(tctx, std::string(slow) + ";");
  EXPECT_TRUE(e.Is(util::DeadlineExceeded())) << e.Message();
  tcancel();

  // The connection is fine afterwards and a done context fails at once.
  EXPECT_TRUE(pool.Exec(Bg(), "SELECT 1"));
  // ctx was canceled above, so this call fails at once without running.
  EXPECT_TRUE(pool.Exec(ctx, "SELECT 1").error().Is(util::Canceled()));
}

// Exec allows only one statement. A trailing comment and extra semicolons do not count as a second
// one, and an empty string is accepted.
TEST_F(PoolTest, OneStatementPerPrepare) {
  Pool pool = Open();
  auto r = pool.Exec(Bg(), "CREATE TABLE a(x); DROP TABLE a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "only one SQL statement is allowed per query");
  EXPECT_FALSE(pool.QueryRow(Bg(), "SELECT name FROM sqlite_master WHERE name = 'a'"));  // nothing ran
  EXPECT_TRUE(pool.Exec(Bg(), "CREATE TABLE a(x); -- note\n ;  "));
  EXPECT_TRUE(pool.Exec(Bg(), ""));

  // RunScript runs its statements in order and stops at the first error without undoing earlier
  // ones: the sum goes from 3 to 6 with the 3 inserted, and the 4 after the failing table never
  // runs.
  ASSERT_FALSE(pool.RunScript(Bg(), "CREATE TABLE b(x); INSERT INTO b VALUES (1); INSERT INTO b VALUES (2);"));
  EXPECT_EQ(pool.QueryRow(Bg(), "SELECT sum(x) FROM b")->at(0).AsInt(), 3);
  auto e = pool.RunScript(Bg(), "INSERT INTO b VALUES (3); INSERT INTO nope VALUES (1); INSERT INTO b VALUES (4)");
  EXPECT_EQ(e.Message(), "no such table: nope");
  EXPECT_EQ(pool.QueryRow(Bg(), "SELECT sum(x) FROM b")->at(0).AsInt(), 6);
}

TEST_F(PoolTest, ValuesRoundTrip) {
  Pool pool = Open();
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(id INTEGER PRIMARY KEY, v)"));
  // One value of each storage class. The text holds an embedded NUL, giving length 3, and must
  // come back whole.
  std::vector<Value> vals = {Value(), Value(-7), Value(2.5), Value(std::string("a\0b", 3)),
                             Value::Blob(std::string("\x01\x00", 2))};
  for (std::size_t i = 0; i < vals.size(); ++i) {
    ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO t VALUES (?, ?)", {static_cast<int>(i), vals[i]}));
  }
  auto rows = pool.Query(Bg(), "SELECT v, typeof(v) FROM t ORDER BY id");
  ASSERT_TRUE(rows);
  std::size_t n = 0;
  const char* types[] = {"null", "integer", "real", "text", "blob"};
  while (rows->Next()) {
    EXPECT_EQ(rows->Get(0), vals[n]);
    EXPECT_EQ(rows->Text(1), types[n]);
    ++n;
  }
  EXPECT_FALSE(rows->Err());
  EXPECT_EQ(n, vals.size());

  // Two placeholders with only one argument fails before anything runs.
  auto bad = pool.Exec(Bg(), "INSERT INTO t VALUES (?, ?)", {1});
  EXPECT_EQ(bad.error().Message(), "sql: expected 2 arguments, got 1");
  auto none = pool.QueryRow(Bg(), "SELECT v FROM t WHERE id = 99");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(dbtools::ErrNoRows()));
  EXPECT_EQ(Value(2.5).AsText(), "2.5");
  EXPECT_EQ(Value("12").AsInt(), 12);
}

// The first transaction inserts 1..100, so the sum is 5050. The three deletes after it are undone
// in turn by Rollback, by the transaction's destruction, and by handing back a connection with an
// open BEGIN.
TEST_F(PoolTest, TransactionsCommitAndRollBack) {
  Pool pool = Open();
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(a)"));
  {
    auto tx = pool.Begin(Bg());
    ASSERT_TRUE(tx);
    auto ins = tx->Prepare("INSERT INTO t VALUES (?)");
    ASSERT_TRUE(ins);
    for (int i = 1; i <= 100; ++i) ASSERT_TRUE(ins->Exec(Bg(), {i}));
    ins->Finalize();
    EXPECT_FALSE(tx->Commit());
    // A second Commit reports that the transaction is already finished instead of committing
    // again.
    EXPECT_EQ(tx->Commit().Message(), "sql: transaction has already been committed or rolled back");
  }
  {
    auto tx = pool.Begin(Bg());
    ASSERT_TRUE(tx->Exec(Bg(), "DELETE FROM t"));
    EXPECT_FALSE(tx->Rollback());
  }
  {
    auto tx = pool.Begin(Bg());
    ASSERT_TRUE(tx->Exec(Bg(), "DELETE FROM t"));
    // Destroyed unfinished: rolled back.
  }
  {
    // A transaction left open on a connection is rolled back when it goes back.
    auto c = pool.Acquire(Bg());
    ASSERT_TRUE(c->Exec(Bg(), "BEGIN"));
    ASSERT_TRUE(c->Exec(Bg(), "DELETE FROM t"));
  }
  // The sum still being 5050 shows none of the three deletes survived; in_use 0 shows c was given
  // back.
  EXPECT_EQ(pool.QueryRow(Bg(), "SELECT count(*), sum(a) FROM t")->at(1).AsInt(), 5050);
  EXPECT_EQ(pool.Stats().in_use, 0);
}

// The rollback round runs first and leaves the table empty; that is why the commit round can
// expect count() to be 1 after its first insert.
TEST_F(PoolTest, APinnedThreadWorksInsideOneTransaction) {
  Pool pool = Open();
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(a)"));
  auto count = [&] { return pool.QueryRow(Bg(), "SELECT count(*) FROM t")->at(0).AsInt(); };
  for (const bool commit : {false, true}) {
    auto tx = pool.BeginImmediate(Bg());
    ASSERT_TRUE(tx);
    {
      // While pin lives, plain pool calls on this thread, count() included, use tx's connection.
      // That is how they see rows that are not yet committed.
      auto pin = pool.PinThread(*tx);
      // Plain pool requests of this thread join the transaction and see its rows.
      ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO t VALUES (1)"));
      EXPECT_EQ(count(), 1);
      // A nested transaction is a savepoint: its rollback keeps the outer rows.
      {
        auto inner = pool.Begin(Bg());
        ASSERT_TRUE(inner) << inner.error().Message();
        ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO t VALUES (2)"));
        EXPECT_FALSE(inner->Rollback());
      }
      {
        auto inner = pool.Begin(Bg());
        ASSERT_TRUE(inner);
        ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO t VALUES (3)"));
        EXPECT_FALSE(inner->Commit());
      }
      // Row 1 stays and row 3 was kept by the inner commit, while row 2 went with the inner
      // rollback: 2 rows.
      EXPECT_EQ(count(), 2);
      // Another thread takes its own connection and does not see the open transaction.
      std::int64_t seen = -1;
      // A thread without the pin gets its own connection and sees only committed rows, which is 0
      // in both rounds.
      std::thread other([&] { seen = count(); });
      other.join();
      EXPECT_EQ(seen, 0);
    }
    EXPECT_FALSE(commit ? tx->Commit() : tx->Rollback());
    EXPECT_EQ(count(), commit ? 2 : 0);
  }
  EXPECT_EQ(pool.Stats().in_use, 0);
}

// The listener is told before the commit counts as ended: a snapshot begun while it runs
// sees the commit and has no mark, so a reader can tell what the listener did not yet reach.
TEST_F(PoolTest, ASnapshotBegunWhileTheListenerRunsHasNoMark) {
  Pool pool = Open();
  ASSERT_TRUE(pool.Exec(Bg(), "PRAGMA journal_mode=WAL"));
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(a)"));
  // mark starts at -1, not nullopt, so the check below passes only if SnapshotMark really returned
  // no mark.
  std::optional<std::int64_t> mark = -1;
  std::int64_t rows = -1;
  pool.SetMainWriteListener([&] {
    std::thread([&] {
      auto tx = pool.BeginSnapshot(Bg());
      ASSERT_TRUE(tx) << tx.error().Message();
      mark = tx->SnapshotMark();
      rows = tx->QueryRow(Bg(), "SELECT count(*) FROM t")->at(0).AsInt();
      EXPECT_FALSE(tx->Rollback());
    }).join();
  });
  ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO t VALUES (1)"));
  pool.SetMainWriteListener(nullptr);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(mark, std::nullopt);
  auto after = pool.BeginSnapshot(Bg());
  ASSERT_TRUE(after);
  // Once the commit has ended, a new snapshot carries the pool's current mark, and that mark is
  // set.
  EXPECT_EQ(after->SnapshotMark(), pool.CommitMark());
  EXPECT_TRUE(after->SnapshotMark());
  EXPECT_FALSE(after->Rollback());
}

// A snapshot transaction reads the database as it began; its mark tells other connections
// whether they would see the same: the commit mark moves with every commit to the main
// database, counted by MainCommits or not.
TEST_F(PoolTest, SnapshotsKeepTheCommitMarkTheyBeganAt) {
  Pool pool = Open();
  ASSERT_TRUE(pool.Exec(Bg(), "PRAGMA journal_mode=WAL"));
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(a)"));
  const auto start = pool.CommitMark();
  ASSERT_TRUE(start);
  {
    // The commit mark moves even for writes that UncountedWrites keeps out of MainCommits.
    const dbtools::UncountedWrites uncounted;
    ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO t VALUES (1)"));
  }
  ASSERT_TRUE(pool.CommitMark());
  EXPECT_GT(*pool.CommitMark(), *start);
  // Temporary tables are no commit of the main database.
  const auto before_temp = pool.CommitMark();
  {
    auto conn = pool.Acquire(Bg());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->Exec(Bg(), "CREATE TEMP TABLE scratch(x)"));
    ASSERT_TRUE(conn->Exec(Bg(), "INSERT INTO scratch VALUES (1)"));
  }
  EXPECT_EQ(pool.CommitMark(), before_temp);

  auto tx = pool.BeginSnapshot(Bg());
  ASSERT_TRUE(tx) << tx.error().Message();
  EXPECT_EQ(tx->SnapshotMark(), pool.CommitMark());
  const auto began = tx->SnapshotMark();
  // The insert commits on another thread and connection. It moves the pool's mark but neither the
  // snapshot's mark nor its view, which still shows the single uncounted row.
  std::thread([&] { ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO t VALUES (2)")); }).join();
  EXPECT_NE(pool.CommitMark(), began);
  EXPECT_EQ(tx->SnapshotMark(), began);
  EXPECT_EQ(tx->QueryRow(Bg(), "SELECT count(*) FROM t")->at(0).AsInt(), 1);
  EXPECT_FALSE(tx->Rollback());

  // A transaction that writes has no snapshot to share.
  auto writing = pool.BeginSnapshot(Bg());
  ASSERT_TRUE(writing);
  ASSERT_TRUE(writing->SnapshotMark());
  // After its first write the transaction no longer reports a mark.
  ASSERT_TRUE(writing->Exec(Bg(), "INSERT INTO t VALUES (3)"));
  EXPECT_FALSE(writing->SnapshotMark());
  EXPECT_FALSE(writing->Rollback());
}

// TryAcquire never waits and never hands out the thread's pinned connection.
TEST_F(PoolTest, TryAcquireTakesOnlyAFreeConnection) {
  // With a limit of 2 and one connection pinned to tx, only one other connection can be opened.
  // TryAcquire takes it, then fails at once instead of waiting or handing out the pinned one.
  Pool pool = Open();
  pool.SetMaxOpenConns(2);
  auto tx = pool.Begin(Bg());
  ASSERT_TRUE(tx);
  auto pin = pool.PinThread(*tx);
  EXPECT_TRUE(pool.Pinned());
  auto other = pool.TryAcquire();
  ASSERT_TRUE(other);
  EXPECT_NE(other->Handle(), tx->Handle());
  EXPECT_FALSE(pool.TryAcquire());
  other->Release();
  EXPECT_TRUE(pool.TryAcquire());
  bool pinned_elsewhere = true;
  // Pinned answers for the calling thread only, so another thread reports no pin.
  std::thread([&] { pinned_elsewhere = pool.Pinned(); }).join();
  EXPECT_FALSE(pinned_elsewhere);
}

TEST_F(PoolTest, PreparedStatementIsReusedForQueries) {
  Pool pool = Open();
  auto c = pool.Acquire(Bg());
  ASSERT_TRUE(c->Exec(Bg(), "CREATE TABLE t(k, v)"));
  ASSERT_TRUE(c->Exec(Bg(), "INSERT INTO t VALUES ('a', 1), ('b', 2), ('b', 3)"));
  auto st = c->Prepare("SELECT v FROM t WHERE k = ? ORDER BY v");
  ASSERT_TRUE(st);
  // Keys run b, a, b with expected sums 2+3=5, then 1, then 5 again, so the same prepared
  // statement must rebind and restart on each query. The previous rows object is destroyed at the
  // end of each loop pass.
  for (auto [key, want] : {std::pair{"b", 5}, std::pair{"a", 1}, std::pair{"b", 5}}) {
    auto rows = st->Query(Bg(), {key});
    ASSERT_TRUE(rows);
    int sum = 0;
    while (rows->Next()) sum += static_cast<int>(rows->Int(0));
    EXPECT_EQ(sum, want);
  }
}

TEST_F(PoolTest, CloseWaitsForConnectionsInUse) {
  Pool pool = Open();
  auto c = pool.Acquire(Bg());
  ASSERT_TRUE(c);
  std::atomic<bool> released = false;
  // released is set before Release, so if Close returns early the check that it is true fails.
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    released = true;
    c->Release();
  });
  EXPECT_FALSE(pool.Close());
  EXPECT_TRUE(released);
  t.join();
  EXPECT_EQ(pool.Stats().open, 0);
  // After Close, requests fail with ErrPoolClosed instead of opening a new connection.
  auto r = pool.Exec(Bg(), "SELECT 1");
  EXPECT_TRUE(r.error().Is(dbtools::ErrPoolClosed()));
}

// Connections never create a database: a pool refuses a missing file, and a file that
// was removed or replaced under an open pool fails new connections instead of leaving
// an empty database in its place.
TEST_F(PoolTest, NeverCreatesOrSwitchesTheDatabaseFile) {
  auto missing = Pool::Open(path);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(util::ErrNotExist())) << missing.error().Message();
  EXPECT_FALSE(std::filesystem::exists(path));

  struct Case {
    const char* name;
    std::function<void()> change;
    bool still_there;
  };
  const std::string other = (dir / "other.db").string();
  const Case cases[] = {
      {"removed", [&] { std::filesystem::remove(path); }, false},
      {"replaced",
       [&] {
         ASSERT_TRUE(Pool::Create(other)->Exec(Bg(), "CREATE TABLE stranger(x)"));
         std::filesystem::rename(other, path);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The replaced case leaves a file at path, so each pass removes it before Create starts a new
    // database.
    std::filesystem::remove(path);
    Pool pool = Open();
    ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE t(a)"));
    auto held = pool.Acquire(Bg());  // an open connection keeps reading its file
    ASSERT_TRUE(held);
    c.change();
    // The changed file is caught when a connection is opened: fresh fails with
    // ErrDatabaseFileChanged and open stays 1, while held, opened before the change, still reads.
    auto fresh = pool.Acquire(Bg());  // `held` took the idle connection: this one is new
    ASSERT_FALSE(fresh);
    EXPECT_TRUE(fresh.error().Is(dbtools::ErrDatabaseFileChanged())) << fresh.error().Message();
    EXPECT_EQ(pool.Stats().open, 1);
    EXPECT_EQ(std::filesystem::exists(path), c.still_there);
    EXPECT_TRUE(held->QueryRow(Bg(), "SELECT count(*) FROM t"));
    held->Release();
    EXPECT_FALSE(pool.Close());
  }
}

}  // namespace

// The SQLite result code outlasts wrapping: a duplicate primary key, a missing table, and text in
// an INTEGER PRIMARY KEY each keep their code through WrapErr. An error built from a plain message
// has code 0.
TEST_F(PoolTest, ErrorsKeepSqliteResultCodeThroughWrapping) {
  Pool pool = Open();
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE u(x INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO u VALUES (1)"));
  struct Case {
    const char* sql;
    int code;
  };
  for (const Case& c :
       {Case{"INSERT INTO u VALUES (1)", SQLITE_CONSTRAINT}, Case{"SELECT * FROM missing", SQLITE_ERROR},
        Case{"INSERT INTO u VALUES ('text')", SQLITE_MISMATCH}}) {
    auto r = pool.Exec(Bg(), c.sql);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error().Code(), c.code) << c.sql;
    EXPECT_EQ(util::WrapErr(r.error(), "running %s", c.sql).Code(), c.code) << c.sql;
  }
  EXPECT_EQ(util::Error("plain").Code(), 0);
}
