#include "processing/base_data.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "builders.hpp"
#include "project_fixture.hpp"

namespace processing {
namespace {

using namespace processing::testing;
using ::testing::ElementsAre;

const std::vector<legacy::ImportColumn> kColumns = {{"Item", "ID"}, {"Group", "Text"}, {"Sales", "Number"}};

class BaseData : public ::testing::Test {
 protected:
  // i3 has a null Group, so every test also sees how a missing value is carried through.
  BaseData() : p(kColumns, legacy::XmlModel{{Root()}}) {
    p.Insert("RawData", {{"i1", "X", 1}, {"i2", "Y", 2}, {"i3", nullptr, 3}});
  }
  EngineProject p;
};

// The filter removes the rows the criterion holds for. "x" matches the stored "X", so the
// comparison ignores case. i3, whose Group is null, is kept. Running again yields the same rows
// and still only the one index.
TEST_F(BaseData, PreFilterKeepsRowsTheCriteriaDoNotHoldFor) {
  ASSERT_FALSE(CreateBaseData(p.project, Root({Crit("Group", "Text", "Equal", {"x"})})));
  EXPECT_THAT(p.Column("SELECT Item FROM StateTable ORDER BY Item"), ElementsAre("i2", "i3"));
  EXPECT_THAT(p.Column("SELECT Item FROM FilteredData ORDER BY Item"), ElementsAre("i2", "i3"));
  EXPECT_THAT(p.Column("SELECT name FROM sqlite_master WHERE type = 'index'"), ElementsAre("StateTable_Item_ID"));
  // Again on the same data: same rows, the index is kept.
  ASSERT_FALSE(CreateBaseData(p.project, Root({Crit("Group", "Text", "Equal", {"x"})})));
  EXPECT_THAT(p.Column("SELECT Item FROM StateTable ORDER BY Item"), ElementsAre("i2", "i3"));
}

// A root whose table is RawData ignores its criteria: all three rows are copied, and FilteredData
// keeps its old row.
TEST_F(BaseData, RootTableDecidesWhetherTheFilterApplies) {
  p.Insert("FilteredData", {{"old", "Z", 9}});
  auto root = Root({Crit("Group", "Text", "Equal", {"X"})});
  root.TableName = "RawData";
  ASSERT_FALSE(CreateBaseData(p.project, root));
  EXPECT_THAT(p.Column("SELECT Item FROM StateTable ORDER BY Item"), ElementsAre("i1", "i2", "i3"));
  EXPECT_THAT(p.Column("SELECT Item FROM FilteredData"), ElementsAre("old"));

  // An active filter without criteria removes every row ("1=1").
  auto empty = Root();
  // Pointing the root at FilteredData with no criteria activates the filter with a condition that
  // holds for every row.
  empty.TableName = "FilteredData";
  ASSERT_FALSE(CreateBaseData(p.project, empty));
  EXPECT_EQ(p.Text("SELECT count(*) FROM StateTable"), "0");
  EXPECT_EQ(p.Text("SELECT count(*) FROM FilteredData"), "0");
}

// "many" cannot be read as a number, so building the where clause fails. StateTable still holds
// the three rows from the preceding successful call.
TEST_F(BaseData, BadCriterionLeavesTheStateTableAsItWas) {
  ASSERT_FALSE(CreateBaseData(p.project, Root()));
  util::Error e = CreateBaseData(p.project, Root({Crit("Sales", "Number", "Greater", {"many"})}));
  ASSERT_TRUE(e);
  EXPECT_THAT(e.Message(), ::testing::StartsWith("error getting where clause: error parsing target value: "));
  EXPECT_EQ(p.Text("SELECT count(*) FROM StateTable"), "3");
}

// StateTable is recreated with its columns in other orders and with an extra column. The rows must
// still land by column name, with the null Group shown as '-'.
TEST_F(BaseData, RowsLandInTheirColumnsWhateverTheStateTablesOrder) {
  // Defined alike, in another order, and with a column of a node besides.
  for (const std::string& columns :
       {std::string("`Item` VarChar(255), `Group` VarChar(255) COLLATE UTF8CI, `Sales` Decimal"),
        std::string("`Sales` Decimal, `Item` VarChar(255), `Group` VarChar(255) COLLATE UTF8CI"),
        std::string("`Item` VarChar(255), `Group` VarChar(255) COLLATE UTF8CI, `Sales` Decimal, `Share` decimal")}) {
    for (const std::string& sql :
         {std::string("DROP TABLE `StateTable`"), "CREATE TABLE `StateTable` (" + columns + ")"}) {
      auto r = p.project.Db.Exec(util::Context::Background(), sql);
      ASSERT_TRUE(r) << r.error().Message();
    }
    ASSERT_FALSE(CreateBaseData(p.project, Root()));
    EXPECT_THAT(
        p.Column("SELECT Item || ':' || coalesce(\"Group\", '-') || ':' || Sales FROM StateTable ORDER BY Item"),
        ElementsAre("i1:X:1", "i2:Y:2", "i3:-:3"))
        << columns;
  }
}

// The duplicate i2 makes the uniqueness check fail. StateTable holds four rows, so the check runs
// after the copy and the copied rows stay.
TEST_F(BaseData, DuplicateItemKeys) {
  p.Insert("RawData", {{"i2", "Z", 5}});
  util::Error e = CreateBaseData(p.project, Root());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "ID's are not unique for Item - example: i2");
  EXPECT_EQ(p.Text("SELECT count(*) FROM StateTable"), "4");
}

// cache_size, temp_store and mmap_size must be the same after both a successful call and a refused
// one.
TEST_F(BaseData, TheConnectionKeepsItsSettings) {
  // One connection, so that the copy, the index and the check run on the one queried here.
  p.project.Db.SetMaxOpenConns(1);
  auto settings = [&] {
    return p.Text("PRAGMA cache_size") + " " + p.Text("PRAGMA temp_store") + " " + p.Text("PRAGMA mmap_size");
  };
  const std::string before = settings();
  ASSERT_FALSE(CreateBaseData(p.project, Root()));
  EXPECT_EQ(settings(), before);
  // A refused copy too.
  p.Insert("RawData", {{"i2", "Z", 5}});
  ASSERT_TRUE(CreateBaseData(p.project, Root()));
  EXPECT_EQ(settings(), before);
  // Makes sure the starting settings differ from temp_store 1 and mmap_size 0 at the current cache
  // size. Otherwise the equality checks above could not detect a connection left with those
  // values.
  EXPECT_NE(before, p.Text("PRAGMA cache_size") + " 1 0");
}

// Emptying the state table reads every page of it: they pass through a small cache
// instead of all staying in the connection's memory.
TEST_F(BaseData, EmptyingALargeStateTableLeavesLittleCached) {
  // Writes 40000 rows, each with a 200-character hex Group, about 8 MB in all.
  p.Script(
      "INSERT INTO StateTable (Item, `Group`, Sales) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
      "WHERE i < 40000) SELECT 'k' || i, hex(randomblob(100)), i FROM n");  // about 8 MB
  // One connection, opened after the rows were written (so that it caches none of them).
  p.project.Db.SetMaxOpenConns(1);
  // Dropping the idle limit to 0 closes the idle connection, and setting it back to 1 lets the
  // next acquire open a fresh one.
  p.project.Db.SetMaxIdleConns(0);
  p.project.Db.SetMaxIdleConns(1);
  ASSERT_TRUE(PrepareBaseData(p.project, Root()));
  EXPECT_EQ(p.Text("SELECT count(*) FROM StateTable"), "0");
  auto conn = p.project.Db.Acquire(util::Context::Background());
  ASSERT_TRUE(conn);
  int cached = 0;
  int highest = 0;
  ASSERT_EQ(sqlite3_db_status(conn->Handle(), SQLITE_DBSTATUS_CACHE_USED, &cached, &highest, 0), SQLITE_OK);
  // Emptying the table must leave less than 6 MiB (6 << 20 bytes) cached, below the roughly 8 MB
  // of rows it read.
  EXPECT_LT(cached, 6 << 20);
}

// With two ID columns, the combined Shop_Item column is set to Text, and the fourth raw value
// fills it. The error names both columns and gives an example from the combined value, and each ID
// column gets its own index.
TEST(BaseDataKeys, TwoIdColumnsAreNamedTogether) {
  EngineProject p({{"Shop", "ID"}, {"Item", "ID"}, {"Sales", "Number"}}, legacy::XmlModel{{Root()}});
  // The state table's ID columns: Shop and Item (the combined key column set aside).
  auto tables = p.project.GetDataSourceTable();
  ASSERT_TRUE(tables);
  for (auto& t : *tables) {
    if (t.Name != "StateTable") continue;
    for (auto& c : t.Columns) {
      if (c.Name == "Shop" || c.Name == "Item") c.ColumnType = "ID";
      if (c.Name == "Shop_Item") c.ColumnType = "Text";
    }
  }
  ASSERT_FALSE(p.project.SetDataSourceTable(*tables));
  p.Insert("RawData", {{"s1", "i1", 1, "s1_i1"}, {"s1", "i1", 2, "s1_i1"}, {"s2", "i1", 3, "s2_i1"}});
  util::Error e = CreateBaseData(p.project, Root());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "ID's are not unique for Shop, Item - example: s1_i1");
  EXPECT_THAT(p.Column("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
              ElementsAre("StateTable_Item_ID", "StateTable_Shop_ID"));
}

// Dates are rewritten only from ISO input; any other form, or an empty string, gives "". Numbers
// have every '.' replaced by the separator, and an empty number becomes "0".
TEST(LegacyConversions, DatesAndNumbers) {
  EXPECT_EQ(convertLegacyDate("2021-03-04", "dd.mm.yyyy"), "04.03.2021");
  EXPECT_EQ(convertLegacyDate("2021-03-04", "yyyy-mm-dd"), "2021-03-04");
  EXPECT_EQ(convertLegacyDate("04.03.2021", "dd.mm.yyyy"), "");
  EXPECT_EQ(convertLegacyDate("", "dd.mm.yyyy"), "");
  EXPECT_EQ(convertLegacyNumber("1234.5", ","), "1234,5");
  EXPECT_EQ(convertLegacyNumber("1.2.3", ","), "1,2,3");
  EXPECT_EQ(convertLegacyNumber("", ","), "0");
  EXPECT_EQ(convertLegacyNumber("1.5", "."), "1.5");
}

}  // namespace
}  // namespace processing
