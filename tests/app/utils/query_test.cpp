/*
 * Checks utils::Query against a file-backed pool that holds a three-row table t, whose NULLs in v
 * and n exercise how the readers handle nulls. A query runs with QueryContext, and one of the
 * FetchToSlice readers then drains its rows: single columns, optional values, dynamic Values, or
 * records matched through Columns(). QueryRowContext reads one row straight into variables. The
 * cases pin two rules: a failed query leaves the previous query's rows in place, and a failed read
 * writes nothing.
 */
#include "app/utils/query.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

// Record target for FetchToSliceStructCB. Columns() names the result column each field is filled
// from, and the test below shows these names must match exactly.
struct ResultRow {
  double Val = 0;
  std::string Cat;
  static constexpr auto Columns() {
    return std::make_tuple(utils::Field<ResultRow, double>{"Val", &ResultRow::Val},
                           utils::Field<ResultRow, std::string>{"Cat", &ResultRow::Cat});
  }
};

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own database file in a fresh temporary directory, so the rows inserted
    // below are the only data.
    auto pool = dbtools::Pool::Create((dir_ / "p.db").string());
    ASSERT_TRUE(pool.has_value()) << pool.error().Message();
    pool_ = *pool;
    // RunScript returns an error value that is false on success. Row B has a NULL v and row C has
    // a NULL n; the reader cases rely on both.
    ASSERT_FALSE(pool_.RunScript(ctx_,
                                 "CREATE TABLE t(cat TEXT, v REAL, n INTEGER);"
                                 "INSERT INTO t VALUES ('A', 1.5, 1), ('B', NULL, 2), ('C', 3, NULL);"));
  }
  void TearDown() override { (void)pool_.Close(); }

  testsupport::TempDir dir_;
  dbtools::Pool pool_;
  util::Context ctx_ = util::Context::Background();
};

TEST_F(QueryTest, OneColumnReaders) {
  utils::Query q(pool_);
  ASSERT_FALSE(q.QueryContext(ctx_, "SELECT cat FROM t ORDER BY cat"));
  int calls = 0;
  // The callback runs once per row read, so the three rows give three calls.
  auto texts = utils::FetchToSliceCB<std::string>(q, [&] { ++calls; });
  ASSERT_TRUE(texts.has_value()) << texts.error().Message();
  EXPECT_EQ(*texts, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(calls, 3);

  ASSERT_FALSE(q.QueryContext(ctx_, "SELECT v FROM t ORDER BY cat"));
  auto nums = utils::FetchToSlice<std::optional<double>>(q);
  ASSERT_TRUE(nums.has_value());
  EXPECT_EQ(*nums, (std::vector<std::optional<double>>{1.5, std::nullopt, 3.0}));

  // The bound "B" keeps rows B and C, giving n values 2 and NULL. The NULL comes back as a
  // default-constructed Value.
  ASSERT_FALSE(q.QueryContext(ctx_, "SELECT n FROM t WHERE cat >= ? ORDER BY cat", {"B"}));
  auto any = utils::FetchToSlice<dbtools::Value>(q);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(*any, (std::vector<dbtools::Value>{dbtools::Value(2), dbtools::Value()}));

  // NULL into text: no list at all.
  ASSERT_FALSE(q.QueryContext(ctx_, "SELECT v FROM t ORDER BY cat"));
  auto bad = utils::FetchToSlice<std::string>(q);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "converting NULL to string is unsupported");

  // No rows: an empty list.
  ASSERT_FALSE(q.QueryContext(ctx_, "SELECT cat FROM t WHERE 0"));
  auto none = utils::FetchToSlice<std::string>(q);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(q.Close());
}

TEST_F(QueryTest, FailedQueryKeepsHeldRows) {
  utils::Query q(pool_);
  ASSERT_FALSE(q.QueryContext(ctx_, "SELECT cat FROM t ORDER BY cat"));
  // This query fails while the first query's rows are still unread. The reader afterwards still
  // returns those three rows.
  util::Error err = q.QueryContext(ctx_, "SELECT nope FROM t");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("no such column"), std::string::npos) << err.Message();
  auto texts = utils::FetchToSlice<std::string>(q);
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(texts->size(), 3u);
}

TEST_F(QueryTest, RecordReaderMatchesColumnNamesExactly) {
  utils::Query q(pool_);
  // Columns are matched to fields by name, so extra has no field and is skipped. coalesce turns
  // row B's NULL v into 0, which is why row 1 reads Val 0.
  ASSERT_FALSE(q.QueryContext(ctx_, "SELECT cat AS Cat, n AS extra, coalesce(v, 0) AS Val FROM t ORDER BY cat"));
  int calls = 0;
  auto rows = utils::FetchToSliceStructCB<ResultRow>(q, [&] { ++calls; });
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].Cat, "A");
  EXPECT_EQ((*rows)[0].Val, 1.5);
  EXPECT_EQ((*rows)[1].Val, 0);
  EXPECT_EQ((*rows)[2].Cat, "C");
  EXPECT_EQ((*rows)[2].Val, 3);
  EXPECT_EQ(calls, 3);

  // "val" does not fill Val.
  ASSERT_FALSE(q.QueryContext(ctx_, "SELECT 7 AS val, 'x' AS Cat"));
  // A null callback is accepted in place of a per-row function.
  rows = utils::FetchToSliceStructCB<ResultRow>(q, nullptr);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Val, 0);
  EXPECT_EQ((*rows)[0].Cat, "x");

  // A value that does not read into its field fails the whole read.
  ASSERT_FALSE(q.QueryContext(ctx_, "SELECT 'abc' AS Val"));
  rows = utils::FetchToSliceStructCB<ResultRow>(q, nullptr);
  EXPECT_FALSE(rows.has_value());
}

TEST_F(QueryTest, QueryRowAndClose) {
  utils::Query fresh(pool_);
  // Closing a query that never ran is no error, but reading rows from it fails.
  EXPECT_FALSE(fresh.Close());  // never ran a query
  EXPECT_FALSE(utils::FetchToSlice<std::string>(fresh).has_value());

  legacy::ProjectFile project;
  project.Db = pool_;
  // A Query can also be built from a legacy::ProjectFile, through its Db pool.
  utils::Query q(project);
  std::int64_t count = -1;
  std::string name;
  ASSERT_FALSE(q.QueryRowContext(ctx_, "SELECT count(1), max(cat) FROM t", count, name));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(name, "C");

  std::int64_t untouched = 99;
  // With no rows the error matches dbtools::ErrNoRows, and the destination keeps its previous
  // value.
  util::Error err = q.QueryRowContext(ctx_, "SELECT n FROM t WHERE 0", untouched);
  EXPECT_TRUE(err.Is(dbtools::ErrNoRows()));
  EXPECT_EQ(untouched, 99);

  // Numbers read as text in their shortest form; a whole real reads as an integer.
  std::string real, big, whole;
  std::int64_t fromReal = 0;
  // 1e20 is written as 1e+20, and the real 3.0 fills an integer as 3. The next line shows that 2.5
  // cannot fill an integer.
  ASSERT_FALSE(q.QueryRowContext(ctx_, "SELECT 2.5, 1e20, 42, 3.0", real, big, whole, fromReal));
  EXPECT_EQ(real, "2.5");
  EXPECT_EQ(big, "1e+20");
  EXPECT_EQ(whole, "42");
  EXPECT_EQ(fromReal, 3);
  EXPECT_TRUE(q.QueryRowContext(ctx_, "SELECT 2.5", fromReal));

  // A failed read leaves every destination unchanged.
  std::string first = "keep";
  std::int64_t second = 5;
  // 'z' alone would convert, yet first keeps "keep" because the read into second fails.
  EXPECT_TRUE(q.QueryRowContext(ctx_, "SELECT 'z', 'notanumber'", first, second));
  EXPECT_EQ(first, "keep");
  EXPECT_EQ(second, 5);
}

}  // namespace
