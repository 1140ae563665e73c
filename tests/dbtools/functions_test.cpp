/*
 * Exercises the custom SQL functions each connection receives: median, the standard-deviation
 * aggregates, day counters and averages over dated movements, and the scalars weekdays, sqrt and
 * rand. Most cases run SQL through a fixture pool whose table v holds inputs and whose table e
 * stays empty for no-row results; One and Error return a single value or the failure text. Other
 * tests drive the StdDev and StdXXDev accumulators, ConnectHook and the date helpers directly.
 */
#include "dbtools/functions.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <set>

#include "dbtools/driver.hpp"
#include "dbtools/pool.hpp"
#include "support/temp_dir.hpp"
#include "util/format.hpp"

namespace {

using dbtools::Pool;
using dbtools::Value;

util::Context Bg() { return util::Context::Background(); }

// The UTC date n days before today.
std::string DaysAgo(int n) {
  using namespace std::chrono;
  // The date comes from the system clock floored to days, so it is UTC and can differ from the
  // local date near midnight.
  year_month_day ymd{floor<days>(system_clock::now()) - days(n)};
  return util::Format("%04d-%02d-%02d", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day()));
}

class FunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = Pool::Create((dir / "f.db").string());
    ASSERT_TRUE(p);
    pool = *p;
    ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE v(g, x)"));
    ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE e(g, x)"));  // stays empty
  }
  void Values(std::initializer_list<double> xs, int group = 1) {
    for (double x : xs) ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO v VALUES (?, ?)", {group, x}));
  }
  // The single value of a one-row query; fails the test on an error.
  Value One(const std::string& sql) {
    auto r = pool.QueryRow(Bg(), sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().Message());
    // On failure the text placeholder also makes any later REAL type check fail.
    return r ? r->at(0) : Value("<error>");
  }
  std::string Error(const std::string& sql) {
    auto r = pool.QueryRow(Bg(), sql);
    return r ? "<no error>" : r.error().Message();
  }

  testsupport::TempDir dir;
  Pool pool;
};

TEST_F(FunctionsTest, MedianAndStandardDeviations) {
  struct Case {
    const char* expr;
    std::vector<double> xs;
    double want;  // NaN: NULL
  };
  const double kNull = NAN;
  const std::vector<double> eight = {2, 4, 4, 4, 5, 5, 7, 9};
  const std::vector<double> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Eight values: mean 5, squared deviations summing to 32, so stddev is sqrt(32 / 8) = 2 and
  // stddevs divides by 7. The suffix 6 fills with zeros to six values: {1, 2, 0, 0, 0, 0} has mean
  // 0.5 and squared deviations 3.5, divided by 6 or, with s, by 5. An even count's median averages
  // the middle pair.
  const Case cases[] = {
      {"median(x)", {3, 1, 2}, 2},
      {"median(x)", {4, 1, 3, 2}, 2.5},
      {"MEDIAN(x)", {7}, 7},
      {"median(x)", {}, 0},
      {"stddev(x)", eight, 2},
      {"stddevs(x)", eight, std::sqrt(32.0 / 7)},
      {"std95dev(x)", eight, std::sqrt(0.24)},
      {"std95devs(x)", eight, std::sqrt(0.3)},
      {"std95dev(x)", ten, std::sqrt(1.25)},
      {"std90dev(x)", ten, 0.5},
      {"std99dev(x)", ten, std::sqrt(1.25)},
      {"stddev6(x)", {1, 2}, std::sqrt(3.5 / 6)},
      {"stddev6s(x)", {1, 2}, std::sqrt(3.5 / 5)},
      {"stddev6(x)", {}, 0},
      {"stddev(x)", {}, kNull},
      {"stddevs(x)", {5}, kNull},
      {"stddevs(x)", {}, 0},
      {"stddev(x)", {5}, 0},
      {"std90dev(x)", {}, 0},
      {"std90devs(x)", {}, 0},
      {"std95devs(x)", {5}, 0},
      {"std99dev156s(x)", {}, 0},
  };
  for (const Case& c : cases) {
    // Emptying v for each case keeps earlier values out.
    ASSERT_TRUE(pool.Exec(Bg(), "DELETE FROM v"));
    for (double x : c.xs) ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO v VALUES (1, ?)", {x}));
    Value got = One(std::string("SELECT ") + c.expr + " FROM v");
    if (std::isnan(c.want)) {
      EXPECT_TRUE(got.IsNull()) << c.expr;
    } else {
      ASSERT_EQ(got.type(), Value::Type::Real) << c.expr;
      EXPECT_NEAR(got.AsReal(), c.want, 1e-12) << c.expr << " over " << c.xs.size() << " values";
    }
  }
}

TEST_F(FunctionsTest, EveryStdDevRegistrationHasItsParameters) {
  const std::vector<double> xs = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7};
  Values({3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7});
  const char* prefixes[] = {"stddev", "std90dev", "std95dev", "std99dev"};
  const double zs[] = {0, 1.645, 1.96, 2.58};
  const char* periods[] = {"", "6", "12", "52", "365", "156"};
  const int counts[] = {-1, 6, 12, 52, 365, 156};
  // Four bases, two sample flags and six periods give 48 names, e.g. std95dev52s, each compared
  // with an accumulator built from the matching z, count and flag; count -1 goes with the
  // unsuffixed name, and z 0 selects StdDev.
  for (int b = 0; b < 4; ++b) {
    for (int s = 0; s < 2; ++s) {
      for (int p = 0; p < 6; ++p) {
        std::string name = std::string(prefixes[b]) + periods[p] + (s ? "s" : "");
        double want;
        if (zs[b] == 0) {
          dbtools::StdDev k(counts[p], s == 1);
          for (double x : xs) k.Step(x);
          want = k.Done();
        } else {
          dbtools::StdXXDev k(zs[b], counts[p], s == 1);
          for (double x : xs) k.Step(x);
          want = k.Done();
        }
        EXPECT_DOUBLE_EQ(One("SELECT " + name + "(x) FROM v").AsReal(), want) << name;
      }
    }
  }
  // Filling to 52 periods changes the result against the unfilled form.
  EXPECT_NE(One("SELECT stddev52(x) FROM v").AsReal(), One("SELECT stddev(x) FROM v").AsReal());
}

TEST_F(FunctionsTest, GroupsGetTheirOwnState) {
  Values({1, 2, 3}, 1);
  Values({10, 30}, 2);
  // Group 1, {1, 2, 3}: median 2, population deviation sqrt(2/3); group 2, {10, 30}: median 20,
  // deviation 10.
  auto rows = pool.Query(Bg(), "SELECT g, median(x), stddev(x) FROM v GROUP BY g ORDER BY g");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Real(1), 2);
  EXPECT_NEAR(rows->Real(2), std::sqrt(2.0 / 3), 1e-12);
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Real(1), 20);
  EXPECT_EQ(rows->Real(2), 10);
  EXPECT_FALSE(rows->Next());
}

TEST_F(FunctionsTest, DayCounters) {
  // Zero and nonzero counts for the same arguments fill the window: 10 + 20 = 30 and 10 + 355 =
  // 365.
  const std::string d5 = DaysAgo(5), d10 = DaysAgo(10), d15 = DaysAgo(15), d20 = DaysAgo(20), d40 = DaysAgo(40);
  struct Case {
    std::string sql;
    double want;
  };
  // The 14.5 average matches (3 × 10 + 27 × 15) / 30: 10 over the three latest days and 15 over
  // the other 27. When the start date lies inside the window only days from it count, hence (3 × 1
  // + 7 × 6) / 10. 2023-12-22 is 100 days before 2024-03-31, so the first ...now case mirrors the
  // DaysAgo(100) one. With no rows, zero counters report the whole window, other counters 0,
  // averages -1.
  const Case cases[] = {
      {"SELECT zerocount30ultimo(0.0, '" + d10 + "', 4.0)", 10},
      {"SELECT nonzerocount30ultimo(0.0, '" + d10 + "', 4.0)", 20},
      {"SELECT zerocount365ultimo(0.0, '" + d10 + "', 4.0)", 10},
      {"SELECT nonzerocount365ultimo(0.0, '" + d10 + "', 4.0)", 355},
      {"SELECT zerocount30primo('" + d40 + "', 3.0, '" + d20 + "', 3.0)", 21},
      {"SELECT zerocount365primo('" + d40 + "', 3.0, '" + d20 + "', 3.0)", 21},
      {"SELECT zerocountultimoperiod('" + d5 + "', '" + d15 + "', 0.0, '" + d10 + "', 2.0)", 5},
      {"SELECT nonzerocountultimoperiod('" + d5 + "', '" + d15 + "', 0.0, '" + d10 + "', 2.0)", 5},
      {"SELECT average30ultimo('" + DaysAgo(100) + "', 10.0, '" + DaysAgo(3) + "', 5.0)", 14.5},
      {"SELECT average30ultimo('" + DaysAgo(0) + "', 10.0, '" + DaysAgo(3) + "', 5.0)", 10},
      {"SELECT average365ultimo('" + DaysAgo(10) + "', 1.0, '" + DaysAgo(3) + "', 5.0)", (3 * 1 + 7 * 6) / 10.0},
      // The reference date is the row's own fifth argument.
      {"SELECT average30ultimonow('2023-12-22', 10.0, '2024-03-28', 5.0, '2024-03-31')", 14.5},
      {"SELECT average365ultimonow('2024-03-31', 10.0, '2024-03-28', 5.0, '2024-03-31')", 10},
      // Over no rows.
      {"SELECT zerocount30ultimo(x, 'd', x) FROM e", 30},
      {"SELECT zerocount365ultimo(x, 'd', x) FROM e", 365},
      {"SELECT nonzerocount30ultimo(x, 'd', x) FROM e", 0},
      {"SELECT nonzerocount365ultimo(x, 'd', x) FROM e", 0},
      {"SELECT zerocount30primo('d', x, 'd', x) FROM e", 0},
      {"SELECT zerocount365primo('d', x, 'd', x) FROM e", 0},
      {"SELECT zerocountultimoperiod('d', 'd', x, 'd', x) FROM e", 0},
      {"SELECT nonzerocountultimoperiod('d', 'd', x, 'd', x) FROM e", 0},
      {"SELECT average30ultimo('d', x, 'd', x) FROM e", -1},
      {"SELECT average365ultimo('d', x, 'd', x) FROM e", -1},
      {"SELECT average30ultimonow('d', x, 'd', x, 'd') FROM e", -1},
      {"SELECT average365ultimonow('d', x, 'd', x, 'd') FROM e", -1},
  };
  for (const Case& c : cases) {
    Value got = One(c.sql);
    // Every counter returns REAL, even for whole day counts.
    ASSERT_EQ(got.type(), Value::Type::Real) << c.sql;
    EXPECT_DOUBLE_EQ(got.AsReal(), c.want) << c.sql;
  }
}

TEST_F(FunctionsTest, DayCountersOverSeveralRows) {
  // The last row's end value decides; movements of one day add up; only the
  // first row's start date and value count for the primo counter.
  ASSERT_TRUE(pool.Exec(Bg(), "CREATE TABLE m(d, mv, ev, sd, sv)"));
  ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO m VALUES (?, 1.0, 7.0, ?, 2.0), (?, 1.0, 0.0, ?, 50.0)",
                        {DaysAgo(10), DaysAgo(12), DaysAgo(10), DaysAgo(1)}));
  EXPECT_EQ(One("SELECT zerocount30ultimo(ev, d, mv) FROM m").AsReal(), 10);
  // Levels from index 12 down: 2, 2, 0 (index 10) ... 0: indices 0..10 are <= 0.
  EXPECT_EQ(One("SELECT zerocount30primo(sd, sv, d, mv) FROM m").AsReal(), 11);
}

TEST_F(FunctionsTest, ScalarFunctions) {
  struct Case {
    const char* sql;
    double want;  // NaN: NULL
  };
  // weekdays counts Monday to Friday from the earlier date up to, not including, the later one, in
  // either order: 2024-01-01 is a Monday, so Friday 01-05 to 01-08 gives 1, and the 60 days to
  // March 1 give eight weeks (40) plus Monday to Thursday (4). A time part or an impossible date
  // yields 0; sqrt of a negative yields NULL.
  const Case cases[] = {
      {"SELECT weekdays('2024-01-01', '2024-01-08')", 5},
      {"SELECT weekdays('2024-01-08', '2024-01-01')", 5},
      {"SELECT weekdays('2024-01-06', '2024-01-08')", 0},
      {"SELECT weekdays('2024-01-05', '2024-01-08')", 1},
      {"SELECT weekdays('2024-01-03', '2024-01-03')", 0},
      {"SELECT weekdays('2024-01-01', '2024-03-01')", 44},
      {"SELECT weekdays('2024-01-01 10:00', '2024-01-08')", 0},
      {"SELECT weekdays('2024-02-30', '2024-01-08')", 0},
      {"SELECT weekdays(CAST('2024-01-01' AS BLOB), '2024-01-08')", 5},
      {"SELECT weekdays('2024-01-01' || char(0) || 'junk', '2024-01-08')", 5},  // text ends at NUL
      {"SELECT sqrt(4.0)", 2},
      {"SELECT sqrt(-1.0)", NAN},
      {"SELECT sqrt(CAST(9 AS FLOAT))", 3},
  };
  for (const Case& c : cases) {
    Value got = One(c.sql);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(got.IsNull()) << c.sql;
    } else {
      ASSERT_EQ(got.type(), Value::Type::Real) << c.sql;
      EXPECT_EQ(got.AsReal(), c.want) << c.sql;
    }
  }
}

TEST_F(FunctionsTest, RandIsConstantWithinAStatement) {
  Values({1, 2, 3, 4, 5});
  // rand() runs for each row of the subquery, yet count(DISTINCT r) must be 1: one value serves
  // the whole statement, while the separate statements below draw new ones.
  auto row = pool.QueryRow(Bg(), "SELECT count(DISTINCT r), min(r), max(r) FROM (SELECT x, rand() AS r FROM v)");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->at(0).AsInt(), 1);
  double r = row->at(1).AsReal();
  EXPECT_GE(r, 0);
  EXPECT_LT(r, 1);
  std::set<double> seen;
  for (int i = 0; i < 5; ++i) seen.insert(One("SELECT rand()").AsReal());
  EXPECT_GT(seen.size(), 1u);
  EXPECT_EQ(Error("SELECT rand(1.0)"), "wrong number of arguments to function rand()");
}

TEST_F(FunctionsTest, WrongArgumentTypesFailTheStatement) {
  Values({1});
  ASSERT_TRUE(pool.Exec(Bg(), "INSERT INTO v VALUES (2, NULL)"));
  const std::string kFloat = "argument must be a FLOAT", kText = "argument must be BLOB or TEXT";
  struct Case {
    const char* sql;
    const std::string& want;
  };
  // Only REAL passes the FLOAT check: integer literals, numeric-looking text, blobs and NULL fail,
  // and the NULL row alone fails the whole median. Date arguments take only TEXT or BLOB.
  const Case cases[] = {
      {"SELECT median(1)", kFloat},
      {"SELECT median(x) FROM v", kFloat},  // the NULL row
      {"SELECT median('1.0')", kFloat},
      {"SELECT stddev12s(x'00')", kFloat},
      {"SELECT std95dev(NULL)", kFloat},
      {"SELECT sqrt(4)", kFloat},
      {"SELECT weekdays(20240101, '2024-01-08')", kText},
      {"SELECT weekdays('2024-01-01', NULL)", kText},
      {"SELECT zerocount30ultimo(0, '2024-01-01', 1.0)", kFloat},
      {"SELECT zerocount30ultimo(0.0, 1.0, 1.0)", kText},
      {"SELECT zerocount30primo('2024-01-01', 1.0, '2024-01-01', 1)", kFloat},
      {"SELECT zerocountultimoperiod('a', 2.0, 0.0, 'c', 1.0)", kText},
      {"SELECT average30ultimonow('a', 0.0, 'b', 1.0, NULL)", kText},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.sql), c.want) << c.sql;
  EXPECT_EQ(One("SELECT median(1.0)").AsReal(), 1);
  // CAST(1 AS FLOAT) yields a REAL, so it passes where the literal 1 fails.
  EXPECT_EQ(One("SELECT median(CAST(1 AS FLOAT))").AsReal(), 1);
  EXPECT_EQ(Error("SELECT median(1.0, 2.0)"), "wrong number of arguments to function median()");
}

TEST_F(FunctionsTest, EveryConnectionOffersAllFunctions) {
  std::vector<dbtools::Conn> conns;
  // Holding three connections at once forces three separate ones, so registration is checked on
  // each.
  for (int i = 0; i < 3; ++i) {
    auto c = pool.Acquire(Bg());
    ASSERT_TRUE(c);
    conns.push_back(std::move(*c));
  }
  for (auto& c : conns) {
    for (std::string_view name : dbtools::CustomFunctionNames()) {
      auto row = c.QueryRow(Bg(), "SELECT count(*) FROM pragma_function_list WHERE name = ? AND builtin = 0", {name});
      ASSERT_TRUE(row);
      EXPECT_EQ(row->at(0).AsInt(), 1) << name;
    }
    EXPECT_EQ(c.QueryRow(Bg(), "SELECT median(2.0)")->at(0).AsReal(), 2);
  }
}

TEST(ConnectHookTest, RefusedCollationNamesTheCause) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // A falsy error means registration succeeded on the fresh connection.
  ASSERT_FALSE(dbtools::ConnectHook(db));
  // Registrations are refused while a statement is running.
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT 1 UNION ALL SELECT 2", -1, &st, nullptr), SQLITE_OK);
  // One step leaves the statement active with a second row pending.
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // The second registration fails at the collation, keeping SQLite's message after the prefix.
  util::Error e = dbtools::ConnectHook(db);
  EXPECT_EQ(e.Message(),
            "error registering collation: unable to delete/modify collation sequence due to active "
            "statements");
  // The statement is finalized first because sqlite3_close refuses a connection with unfinalized
  // statements.
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST(StdDevTest, AccumulatorKeepsFilledListAndMean) {
  // Count 4 fills {2, 6} to {2, 6, 0, 0}: mean 2, squared deviations 0 + 16 + 4 + 4 = 24.
  dbtools::StdDev k(4, false);
  k.Step(2);
  k.Step(6);
  EXPECT_DOUBLE_EQ(k.Done(), std::sqrt((0.0 + 16 + 4 + 4) / 4));
  EXPECT_EQ(k.values(), (std::vector<double>{2, 6, 0, 0}));
  EXPECT_EQ(k.mean(), 2);
}

TEST(DayIndexTest, DatesAndTheirIndices) {
  dbtools::Instant ref;
  ASSERT_TRUE(dbtools::ParseDate("2024-03-31", ref));
  ref.sec += 15 * 3600;  // 15:00 on the reference day
  struct Case {
    const char* date;
    std::int64_t want;
  };
  // Whole calendar days are counted, so the 15:00 on the reference is ignored: 2024-02-29 to
  // 2024-03-31 is 31. Only a strict, valid YYYY-MM-DD parses; an unpadded month, a time, a leading
  // space, a non-leap 02-29 or empty text all give DateOrMin's fallback, 106751.
  const Case cases[] = {
      {"2024-03-31", 0},
      {"2024-03-30", 1},
      {"2024-02-29", 31},
      {"2024-04-10", 9},  // after: as far before
      {"2024-1-31", 106751},
      {"2024-01-31 00:00", 106751},
      {" 2024-01-31", 106751},
      {"2023-02-29", 106751},
      {"", 106751},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dbtools::DaysBetweenDates(dbtools::DateOrMin(c.date), ref), c.want) << c.date;
  }
  // The fallback gives the same count against the current time as against 2024-03-31.
  EXPECT_EQ(dbtools::DaysBetweenDates(dbtools::DateOrMin("x"), dbtools::Instant::Now()), 106751);
}

}  // namespace
