// The state table's count and sums read by row-id ranges in parallel: exactly the
// values of the one statement, or no answer where that cannot be promised.

#include "app/features/views/scan_totals.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/views/views.hpp"
#include "app/support/app_fixture.hpp"
#include "app/support/criteria.hpp"

namespace apptest {
namespace {

using dbtools::Value;

// The same double, bit for bit.
bool Same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

class ScanTotalsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"}, {"Region", "Text"}, {"A", "Number"}, {"B", "Number"}};
    spec.rows = 0;
    OpenProject(spec, "scan.tulx");
    options_.chunk_rows = 3;  // many small ranges, finished out of order by three readers
    options_.workers = 3;
  }

  void Exec(const std::string& sql, std::vector<Value> args = {}) {
    auto r = app_->Current().Project->Db.Exec(util::Context::Background(), sql, args);
    ASSERT_TRUE(r) << r.error().Message();
  }

  // Rows I0.. with the given A and B values and alternating regions.
  void Fill(const std::vector<Value>& a, const std::vector<Value>& b) {
    static const char* kRegions[] = {"North", "south", "NORTH", "East"};
    for (std::size_t i = 0; i < a.size(); ++i) {
      Exec("INSERT INTO StateTable (ItemID, Region, A, B) VALUES (?, ?, ?, ?)",
           {"I" + std::to_string(i), kRegions[i % 4], a[i], i < b.size() ? b[i] : Value()});
    }
  }

  static std::string Aggregate(const std::string& condition) {
    return "SELECT coalesce(sum(`A`),0), coalesce(sum(`B`),0) FROM StateTable WHERE  (" + condition +
           ") ORDER BY `ItemID` asc";
  }

  util::Result<std::optional<app::ScanTotals>> Scan(const std::string& condition, const app::OpenProject& open) {
    return app::ScanCountAndSums(open, condition, {"A", "B"}, Aggregate(condition), "rowid", options_);
  }
  util::Result<std::optional<app::ScanTotals>> Scan(const std::string& condition) {
    return Scan(condition, app_->Current());
  }

  // What the single statements give.
  void ExpectSameAsStatements(const std::string& condition) {
    auto db = app_->Current().Project->Db;
    auto sums = db.QueryRow(util::Context::Background(), Aggregate(condition));
    ASSERT_TRUE(sums) << sums.error().Message();
    auto count = db.QueryRow(util::Context::Background(), "SELECT count(1) FROM StateTable WHERE (" + condition + ")");
    ASSERT_TRUE(count) << count.error().Message();
    auto scanned = Scan(condition);
    ASSERT_TRUE(scanned) << scanned.error().Message();
    ASSERT_TRUE(*scanned) << "not read by ranges";
    EXPECT_EQ((*scanned)->count, (*count)[0].AsInt());
    ASSERT_EQ((*scanned)->sums.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(Same((*scanned)->sums[i], (*sums)[i].AsReal()))
          << "column " << i << ": " << (*scanned)->sums[i] << " vs " << (*sums)[i].AsReal();
    }
  }

  app::ScanTotalsOptions options_;
};

// Values whose double sum depends on the order they are added in: 1e16 + 1 is 1e16,
// so the small values vanish or survive depending on what came before them.
std::vector<Value> OrderSensitive(int n) {
  static const double kCycle[] = {1e16, 1.0, 1.0, 1.0, 1.0, -1e16, 0.1, 0.7, -3.3e-5, 12345.678, 3.0, -0.25};
  std::vector<Value> out;
  for (int i = 0; i < n; ++i) out.emplace_back(kCycle[i % 12] * (1 + i % 5));
  return out;
}

TEST_F(ScanTotalsTest, SumsEqualTheStatementBitForBit) {
  struct Case {
    const char* name;
    std::vector<Value> a, b;
    std::string condition = "1=1";
  };
  const std::int64_t big = std::int64_t{4} << 60;  // 4.6e18: two of them leave the 64-bit range
  std::vector<Value> near_limit, ints_then_reals, with_nulls, infinities;
  for (int i = 0; i < 40; ++i) {
    near_limit.emplace_back(i % 2 ? -big : big - i);
    ints_then_reals.push_back(i < 20 ? Value(std::int64_t{9007199254740993} + i) : Value(0.5 + i));
    with_nulls.push_back(i % 3 ? Value() : Value(i * 1.1));
  }
  infinities = {Value(1.0), Value(INFINITY), Value(2.0), Value(-INFINITY), Value(3.0), Value(4.0), Value(5.0)};
  const std::vector<Case> cases = {
      {"order-sensitive reals", OrderSensitive(60), OrderSensitive(60)},
      {"integers near the 64-bit limit, exact", near_limit, ints_then_reals},
      {"NULLs, and a column of NULLs only", with_nulls, std::vector<Value>(40)},
      {"infinities of both signs: no value, so 0", infinities, {Value(INFINITY), Value(), Value(1.0)}},
      {"a criterion in the column's collation and a search", OrderSensitive(60), ints_then_reals,
       "(1=1 AND `Region` = 'north') AND `ItemID` LIKE '%1%'"},
      {"nothing matches", OrderSensitive(60), near_limit, "`Region` = 'none'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM StateTable");
    Fill(c.a, c.b);
    ExpectSameAsStatements(c.condition);
  }
}

TEST_F(ScanTotalsTest, RangesWithoutRowsAndRowIdsFarApart) {
  Fill(OrderSensitive(50), OrderSensitive(50));
  Exec("DELETE FROM StateTable WHERE rowid BETWEEN 10 AND 30");  // whole ranges empty
  Exec("INSERT INTO StateTable (rowid, ItemID, Region, A, B) VALUES (1000, 'far', 'West', 1e16, 7)");
  ExpectSameAsStatements("1=1");
  ExpectSameAsStatements("`A` > 1");
}

// Where the split could differ from the statement, it gives no answer and the statement runs.
TEST_F(ScanTotalsTest, NoAnswerWhereTheSplitCouldDiffer) {
  const std::int64_t big = std::int64_t{4} << 60;
  struct Case {
    const char* name;
    std::vector<Value> a;
    std::string condition = "1=1";
    const char* index = nullptr;
  };
  const std::vector<Case> cases = {
      {"a text value, which sum() converts itself",
       {Value(1.0), Value(2.0), Value("3 apples"), Value(4.0), Value(5.0), Value(6.0), Value(7.0)}},
      {"an integer running sum past the 64-bit range",
       {Value(big), Value(big), Value(-big), Value(-big), Value(1), Value(2), Value(3)}},
      {"a condition the ID index answers, in index order", OrderSensitive(12), "`ItemID` > 'I3'",
       "CREATE INDEX scan_id ON StateTable (ItemID)"},
      {"too few rows for two ranges", {Value(1.0), Value(2.0), Value(3.0), Value(4.0), Value(5.0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DROP INDEX IF EXISTS scan_id");
    Exec("DELETE FROM StateTable");
    Fill(c.a, {});
    if (c.index) Exec(c.index);
    options_.chunk_rows = c.a.size() < 6 ? 3 : 2;
    auto scanned = Scan(c.condition);
    ASSERT_TRUE(scanned) << scanned.error().Message();
    EXPECT_FALSE(*scanned);
  }
}

TEST_F(ScanTotalsTest, InsideATransactionTheThreadsOwnChangesCount) {
  Fill(OrderSensitive(30), {});
  auto& db = app_->Current().Project->Db;
  auto tx = db.Begin(util::Context::Background());
  ASSERT_TRUE(tx) << tx.error().Message();
  auto pin = db.PinThread(*tx);
  ASSERT_TRUE(tx->Exec(util::Context::Background(), "UPDATE StateTable SET A = 1"));
  // Other connections would not see the update: no answer, so the caller's statement
  // runs on this thread's transaction.
  auto scanned = Scan("1=1");
  ASSERT_TRUE(scanned) << scanned.error().Message();
  EXPECT_FALSE(*scanned);
}

// A read transaction's snapshot: other connections read the ranges while no commit came
// since it began, and give what the snapshot holds; after a commit they would see it, so
// there is no answer and the caller's statement reads the snapshot.
TEST_F(ScanTotalsTest, InAReadSnapshotTheRangesAreReadOnlyWhileNothingWasCommittedSince) {
  Fill(OrderSensitive(30), OrderSensitive(30));
  auto& db = app_->Current().Project->Db;
  const auto bg = util::Context::Background();
  auto before = db.QueryRow(bg, Aggregate("1=1"));
  ASSERT_TRUE(before) << before.error().Message();
  auto tx = db.BeginSnapshot(bg);
  ASSERT_TRUE(tx) << tx.error().Message();
  auto pin = db.PinThread(*tx);

  auto scanned = Scan("1=1");
  ASSERT_TRUE(scanned) << scanned.error().Message();
  ASSERT_TRUE(*scanned) << "not read by ranges in the snapshot";
  EXPECT_EQ((*scanned)->count, 30);
  EXPECT_TRUE(Same((*scanned)->sums[0], (*before)[0].AsReal()));

  std::thread([&] { ASSERT_TRUE(db.Exec(bg, "UPDATE StateTable SET A = A + 1")); }).join();
  auto after_commit = Scan("1=1");
  ASSERT_TRUE(after_commit) << after_commit.error().Message();
  EXPECT_FALSE(*after_commit);
  auto seen = db.QueryRow(bg, Aggregate("1=1"));
  ASSERT_TRUE(seen) << seen.error().Message();
  EXPECT_TRUE(Same((*seen)[0].AsReal(), (*before)[0].AsReal()));
}

TEST_F(ScanTotalsTest, ACancelledReadFailsWithItsCause) {
  Fill(OrderSensitive(30), {});
  app::OpenProject open = app_->Current();
  auto [cancelled, cancel] = util::WithCancel(util::Context::Background());
  cancel();
  open.projectCtx = cancelled;
  auto scanned = Scan("1=1", open);
  ASSERT_FALSE(scanned);
  EXPECT_TRUE(scanned.error().Is(util::Canceled()));
}

// The grid's page reads its count and totals by ranges and gets what the statements give.
TEST_F(ScanTotalsTest, GridPagesGetTheStatementsCountAndTotals) {
  Fill(OrderSensitive(90), OrderSensitive(90));
  ASSERT_FALSE(clearSavedTotalRowCount(*app_));
  struct Request {
    std::string search, search_column;
    std::vector<legacy::XmlCriterion> criteria;
  };
  const std::vector<Request> requests = {
      {"", "", {}},
      {"1", "ItemID", {Criterion("AND", "Region", "Text", "Equal", {"north"})}},
      {">= 1", "A", {}},
  };
  const app::ScanTotalsOptions saved = app::DefaultScanTotalsOptions();
  for (const auto& r : requests) {
    SCOPED_TRACE(r.search);
    std::vector<app::DataHolder> pages;
    for (const std::int64_t chunk_rows : {saved.chunk_rows, std::int64_t{4}}) {
      app::DefaultScanTotalsOptions().chunk_rows = chunk_rows;
      cache::ClearCache();
      auto page = GetData(*app_, 10, 20, "A", "desc", r.search, r.search_column, {"A", "B", "Region"}, r.criteria);
      ASSERT_TRUE(page) << page.error().Message();
      pages.push_back(*page);
    }
    app::DefaultScanTotalsOptions() = saved;
    EXPECT_EQ(pages[1].row_count, pages[0].row_count);
    EXPECT_EQ(nlohmann::ordered_json(pages[1]).dump(), nlohmann::ordered_json(pages[0]).dump());
    // The count is kept for the other views of the same filter.
    cache::ClearCache();
    app::DefaultScanTotalsOptions().chunk_rows = 4;
    ASSERT_TRUE(GetData(*app_, 10, 0, "A", "desc", r.search, r.search_column, {"A", "B", "Region"}, r.criteria));
    app::DefaultScanTotalsOptions() = saved;
    auto counted = getFilteredRowCount(*app_, "StateTable", r.criteria, r.search, r.search_column, false);
    ASSERT_TRUE(counted);
    EXPECT_EQ(*counted, pages[0].row_count);
  }
}

}  // namespace
}  // namespace apptest
