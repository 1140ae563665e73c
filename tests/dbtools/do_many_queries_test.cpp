/*
 * Checks that DoManyQueries runs a list of statements through one transaction on a pooled
 * connection: all commit together, a failure at execution, commit or begin rolls everything back,
 * and the connection goes back to the pool each time. Errors carry a prefix naming the failed step
 * and, for a statement, its text.
 */
#include "dbtools/do_many_queries.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

class DoManyQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = dbtools::Pool::Create((dir / "q.db").string());
    ASSERT_TRUE(p);
    pool = *p;
    ASSERT_TRUE(pool.Exec(bg, "CREATE TABLE t(a INTEGER)"));
  }
  // Row count of t, used to show that rolled-back inserts left nothing.
  std::int64_t Count() { return pool.QueryRow(bg, "SELECT count(*) FROM t")->at(0).AsInt(); }

  testsupport::TempDir dir;
  dbtools::Pool pool;
  util::Context bg = util::Context::Background();
};

TEST_F(DoManyQueriesTest, CommitsAllStatements) {
  std::vector<std::string> qs = {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)", "UPDATE t SET a = a * 10"};
  // A falsy error means success; the update sees both inserts, giving 10 + 20 = 30.
  EXPECT_FALSE(dbtools::DoManyQueries(pool, qs));
  EXPECT_EQ(pool.QueryRow(bg, "SELECT sum(a) FROM t")->at(0).AsInt(), 30);
  // An empty list is not an error.
  EXPECT_FALSE(dbtools::DoManyQueries(pool, {}));
  EXPECT_EQ(pool.Stats().in_use, 0);
}

TEST_F(DoManyQueriesTest, FailureRollsBackEverything) {
  std::vector<std::string> qs = {"INSERT INTO t VALUES (1)", "INSERT INTO nope VALUES (2)", "INSERT INTO t VALUES (3)"};
  util::Error e = dbtools::DoManyQueries(pool, qs);
  EXPECT_EQ(e.Message(), "error executin query (INSERT INTO nope VALUES (2)) :: no such table: nope");
  // The first insert had already run; a count of 0 shows it was rolled back.
  EXPECT_EQ(Count(), 0);
  // A text with two statements is refused as one failing query.
  e = dbtools::DoManyQueries(pool, {{"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2); DELETE FROM t"}});
  EXPECT_EQ(e.Message(),
            "error executin query (INSERT INTO t VALUES (2); DELETE FROM t) :: only one SQL statement "
            "is allowed per query");
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(pool.Stats().in_use, 0);
}

TEST_F(DoManyQueriesTest, CommitAndBeginFailures) {
  // A deferred foreign key fails at commit; the pool's only connection has the check on.
  pool.SetMaxOpenConns(1);
  ASSERT_TRUE(pool.Exec(bg, "PRAGMA foreign_keys=ON"));
  ASSERT_TRUE(pool.Exec(bg, "CREATE TABLE p(id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(pool.Exec(bg, "CREATE TABLE c(pid REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"));
  util::Error e = dbtools::DoManyQueries(pool, {{"INSERT INTO t VALUES (1)", "INSERT INTO c VALUES (7)"}});
  EXPECT_EQ(e.Message(), "error committing transaction :: FOREIGN KEY constraint failed");
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(pool.Stats().in_use, 0);

  ASSERT_FALSE(pool.Close());
  e = dbtools::DoManyQueries(pool, {{"INSERT INTO t VALUES (1)"}});
  EXPECT_EQ(e.Message(), "error beginning transaction :: sql: database is closed");
  EXPECT_TRUE(e.Is(dbtools::ErrPoolClosed()));
}

}  // namespace
