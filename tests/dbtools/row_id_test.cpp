/*
 * Checks that RowIdNameAmong picks a row id alias that none of the given column names takes,
 * matching names without regard to case, and that querying that alias really reads the table's row
 * ids; a second test checks the error when all three aliases are taken.
 */
#include "dbtools/row_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbtools/pool.hpp"
#include "support/temp_dir.hpp"

namespace {

// The name chosen reads the row ids the table was filled with, not a column's values.
TEST(RowIdNameTest, AddressesTheRowIdWhateverTheColumnsAreNamed) {
  struct Case {
    std::vector<std::string> columns;
    std::string name;
  };
  // "RowID" takes rowid, so _rowid_ comes next; with rowid and _ROWID_ both taken only oid is
  // left, and "Oid" alone does not block _rowid_.
  const std::vector<Case> cases = {
      {{"Item", "Sales"}, "rowid"},
      {{"Item", "RowID"}, "_rowid_"},
      {{"rowid", "_ROWID_"}, "oid"},
      {{"Oid", "rowid"}, "_rowid_"},
  };
  testsupport::TempDir dir;
  auto pool = dbtools::Pool::Create((dir / "rows.db").string());
  ASSERT_TRUE(pool) << pool.error().Message();
  const util::Context bg = util::Context::Background();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns[0] + "," + c.columns[1]);
    auto name = dbtools::RowIdNameAmong(c.columns, "t");
    ASSERT_TRUE(name) << name.error().Message();
    EXPECT_EQ(*name, c.name);
    const std::string create = "CREATE TABLE t (`" + c.columns[0] + "` TEXT, `" + c.columns[1] + "` TEXT)";
    // Both inserted rows hold the same text, so max() of the chosen name comes out as 2 only if it
    // reads the row ids 1 and 2 rather than a column's values.
    ASSERT_FALSE(pool->RunScript(bg, "DROP TABLE IF EXISTS t; " + create + "; INSERT INTO t VALUES ('x', 'y'), ('x', 'y');"));
    auto row = pool->QueryRow(bg, "SELECT max(" + *name + ") FROM t");
    ASSERT_TRUE(row) << row.error().Message();
    EXPECT_EQ(row->at(0).AsInt(), 2);
  }
}

TEST(RowIdNameTest, FailsWhenEveryNameIsAColumn) {
  const std::vector<std::string> columns = {"OID", "Rowid", "_rowid_"};
  auto name = dbtools::RowIdNameAmong(columns, "RawData");
  ASSERT_FALSE(name);
  // The message lists the aliases as rowid, _rowid_ and oid, not in the order the columns were
  // given.
  EXPECT_EQ(name.error().Message(), "table RawData has columns named rowid, _rowid_ and oid");
}

}  // namespace
