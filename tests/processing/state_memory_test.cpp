// The state table's columns held in memory store values exactly as the database does.

#include "processing/state_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/project_db.hpp"

namespace processing {
namespace {

// A number bound into a column of each declared type: what the database stores is what
// the column in memory holds (or the column refuses it).
TEST(StateColumnTest, StoresNumbersAsTheDatabaseDoes) {
  testsupport::ProjectDb db;
  const std::vector<std::string> types = {"Decimal", "INTEGER", "REAL", "", "VarChar(255)"};
  const std::vector<double> numbers = {0.0,
                                       -0.0,
                                       1.5,
                                       -2.0,
                                       1e15,
                                       9007199254740993.0,
                                       9.2233720368547758e18,
                                       -9.2233720368547758e18,
                                       1e300,
                                       -1e-300,
                                       std::numeric_limits<double>::denorm_min()};
  for (const auto& type : types) {
    db.Script("DROP TABLE IF EXISTS t; CREATE TABLE t (v " + type + ")");
    StateColumn column("v", type, Collation::Binary, numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      auto r = db.project.Db.Exec(util::Context::Background(), "INSERT INTO t (v) VALUES (?)", {numbers[i]});
      ASSERT_TRUE(r) << r.error().Message();
      const bool stored = column.StoreNumber(i, numbers[i]);
      EXPECT_EQ(stored, type != "VarChar(255)") << type;
    }
    if (type == "VarChar(255)") continue;
    auto rows = db.project.Db.Query(util::Context::Background(), "SELECT v FROM t ORDER BY rowid");
    ASSERT_TRUE(rows);
    for (std::size_t i = 0; rows->Next(); ++i) {
      ASSERT_EQ(column.TypeAt(i), rows->ColumnType(0)) << type << " " << numbers[i];
      if (rows->ColumnType(0) == dbtools::Value::Type::Integer) {
        EXPECT_EQ(column.Int(i), rows->Int(0)) << type << " " << numbers[i];
      } else {
        const double want = rows->Real(0), got = column.Real(i);
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << type << " " << numbers[i];  // bit for bit
      }
    }
  }
}

TEST(StateColumnTest, TextsOnlyWhereTheyStayTexts) {
  for (const auto& [type, kept] : std::vector<std::pair<std::string, bool>>{
           {"VarChar(255) COLLATE UTF8CI", true}, {"", true}, {"Decimal", false}, {"REAL", false}}) {
    StateColumn column("c", type, Collation::Binary, 1);
    EXPECT_EQ(column.StoreText(0, "12"), kept) << type;
    if (kept) {
      EXPECT_EQ(column.Text(0), "12");
    }
  }
}


// Rows are found by row id whether the table's ids run without gaps or not.
TEST(StateMemoryTest, IndexOfFindsEveryRowAndNothingElse) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> rowids;
  };
  const Case cases[] = {
      {"from 1 without gaps", {1, 2, 3, 4, 5}},
      {"from 7 without gaps", {7, 8, 9}},
      {"with gaps", {2, 3, 5, 9, 10, 40}},
      {"gaps that put a later id where the first guess looks", {1, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    testsupport::ProjectDb db;
    db.Script("CREATE TABLE StateTable (ItemNo VarChar(255))");
    for (std::int64_t id : c.rowids) {
      auto r = db.project.Db.Exec(util::Context::Background(), "INSERT INTO StateTable (rowid, ItemNo) VALUES (?, ?)",
                                  {id, "item " + std::to_string(id)});
      ASSERT_TRUE(r) << r.error().Message();
    }
    StateMemory memory(db.project);
    auto rows = memory.RowIds();
    ASSERT_TRUE(rows) << rows.error().Message();
    for (std::int64_t id = 0; id <= c.rowids.back() + 2; ++id) {
      const auto at = std::find(c.rowids.begin(), c.rowids.end(), id);
      const auto want = at == c.rowids.end() ? std::optional<std::size_t>()
                                             : std::optional<std::size_t>(at - c.rowids.begin());
      EXPECT_EQ(memory.IndexOf(id), want) << c.name << ", row id " << id;
    }
  }
}

// Every cell of a column read from the table is what the table holds, row by row.
void ExpectColumnHoldsTable(testsupport::ProjectDb& db, StateMemory& memory, const std::string& column) {
  auto read = memory.Get(column);
  ASSERT_TRUE(read) << read.error().Message();
  const StateColumn& c = **read;
  auto rows = db.project.Db.Query(util::Context::Background(), "SELECT " + column + " FROM StateTable ORDER BY rowid");
  ASSERT_TRUE(rows) << rows.error().Message();
  std::size_t i = 0;
  for (; rows->Next(); ++i) {
    ASSERT_LT(i, c.size()) << column;
    const auto type = rows->ColumnType(0);
    ASSERT_EQ(c.TypeAt(i), type) << column << ", row " << i;
    switch (type) {
      case dbtools::Value::Type::Integer:
        EXPECT_EQ(c.Int(i), rows->Int(0)) << column << ", row " << i;
        break;
      case dbtools::Value::Type::Real:
        EXPECT_EQ(c.Real(i), rows->Real(0)) << column << ", row " << i;
        break;
      case dbtools::Value::Type::Text:
      case dbtools::Value::Type::Blob:
        EXPECT_EQ(c.Text(i), rows->Text(0)) << column << ", row " << i;
        break;
      case dbtools::Value::Type::Null:
        break;
    }
  }
  EXPECT_EQ(i, c.size()) << column;
}

// 150,000 rows with gaps in their ids: a text key, a number, and a column without
// affinity holding every storage class, two of its texts longer than 16 MiB.
void FillLargeStateTable(testsupport::ProjectDb& db) {
  db.Script("PRAGMA journal_mode=WAL");
  db.Script("CREATE TABLE StateTable (ItemNo VarChar(255), v Decimal, m)");
  db.Script(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 200000) "
      "INSERT INTO StateTable (rowid, ItemNo, v, m) SELECT i, printf('IT-%08d', i), i * 1.25, "
      "CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN i WHEN 2 THEN i / 7.0 WHEN 3 THEN 'text ' || i "
      "ELSE CAST('blob ' || i AS BLOB) END FROM k WHERE i % 4 <> 0");
  db.Script("UPDATE StateTable SET m = rowid || replace(hex(zeroblob(8388608)), '0', 'x') WHERE rowid IN (13, 190001)");
}

// A table large enough to be read on several connections at once reads as it is read
// row by row: every storage class, long texts in different ranges, row ids with gaps.
TEST(StateMemoryTest, ALargeTableReadsAsTheDatabaseHoldsIt) {
  testsupport::ProjectDb db;
  FillLargeStateTable(db);
  StateMemory memory(db.project);
  memory.Plan({"ItemNo", "v", "m"});
  for (const char* column : {"ItemNo", "v", "m"}) ExpectColumnHoldsTable(db, memory, column);
  auto rowids = memory.RowIds();
  ASSERT_TRUE(rowids) << rowids.error().Message();
  ASSERT_EQ((*rowids)->size(), 150000u);
  EXPECT_EQ((*rowids)->front(), 1);
  EXPECT_EQ((*rowids)->back(), 199999);
}

// Inside a transaction of the thread's own, the columns read hold its changes, which no
// other connection sees yet.
TEST(StateMemoryTest, ALargeTableReadInsideATransactionHoldsItsChanges) {
  testsupport::ProjectDb db;
  FillLargeStateTable(db);
  auto tx = db.project.Db.BeginImmediate(util::Context::Background());
  ASSERT_TRUE(tx) << tx.error().Message();
  auto pin = db.project.Db.PinThread(*tx);
  auto changed = db.project.Db.Exec(util::Context::Background(),
                                    "UPDATE StateTable SET v = -v, ItemNo = 'changed ' || ItemNo WHERE rowid % 2 = 0");
  ASSERT_TRUE(changed) << changed.error().Message();
  StateMemory memory(db.project);
  memory.Plan({"ItemNo", "v"});
  for (const char* column : {"ItemNo", "v"}) ExpectColumnHoldsTable(db, memory, column);
}

}  // namespace
}  // namespace processing
