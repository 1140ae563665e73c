/*
 * Tests the column helpers of the views feature against a project whose state table starts empty,
 * with an ID, a number, a text and a date column. Each test seeds rows through raw SQL and then
 * checks several things: the catalogue read from the stored definition, distinct-value lookups
 * with their caching and date handling, and searched and counted distinct values. It also covers
 * per-group averages, column creation, copying and renaming, and the same calls made through the
 * page dispatcher. Caches are cleared around every test, because several results are kept until a
 * cache clear.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cache/cache.hpp"
#include "app/core/bindings.hpp"
#include "app/features/views/views.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using Json = nlohmann::ordered_json;

class ColumnsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Cleared before the project opens, so values cached by an earlier test cannot answer this
    // test's lookups.
    cache::ClearAllCache();
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}, {"Due", "Date"}};
    spec.rows = 0;
    OpenProject(spec);
  }
  void TearDown() override {
    cache::ClearAllCache();
    AppTest::TearDown();
  }

  // Runs a statement on the current project's database. The ASSERT only returns from this helper,
  // so a failed statement is reported but the test carries on.
  void Exec(const std::string& sql, std::vector<dbtools::Value> args = {}) {
    auto open = app_->Current();
    auto r = open.Project->Db.Exec(util::Context::Background(), sql, dbtools::Args(args.data(), args.size()));
    ASSERT_TRUE(r) << r.error().Message();
  }
  // Due defaults to SQL NULL. Group is back-quoted because GROUP is an SQL keyword.
  void Insert(const std::string& id, dbtools::Value sales, dbtools::Value group, dbtools::Value due = nullptr) {
    Exec("INSERT INTO StateTable (ItemID, Sales, `Group`, Due) VALUES (?, ?, ?, ?)", {id, sales, group, due});
  }
  std::vector<dbtools::Value> Column(const std::string& name) {
    auto open = app_->Current();
    // Rows come back sorted by ItemID, so the expected lists below follow the i1, i2, ... order.
    auto rows =
        open.Project->Db.Query(util::Context::Background(), "SELECT `" + name + "` FROM StateTable ORDER BY ItemID");
    EXPECT_TRUE(rows) << rows.error().Message();
    std::vector<dbtools::Value> out;
    while (rows && rows->Next()) out.push_back(rows->Get(0));
    return out;
  }
  std::vector<std::string> DbColumns() {
    auto open = app_->Current();
    // Reads the columns SQLite actually holds rather than the stored definition, so it also sees
    // names the helpers created.
    auto rows = open.Project->Db.Query(util::Context::Background(), "SELECT name FROM pragma_table_info('StateTable')");
    std::vector<std::string> out;
    while (rows && rows->Next()) out.push_back(rows->Text(0));
    return out;
  }
};

TEST_F(ColumnsTest, CatalogueComesFromTheStoredDefinition) {
  auto all = GetAllColumns(*app_);
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_GE(all->size(), 4u);
  // The order follows the spec given in SetUp; index 2 is Group.
  EXPECT_EQ((*all)[0], (data::ColumnWithType{"ItemID", "ID"}));
  EXPECT_EQ((*all)[1], (data::ColumnWithType{"Sales", "Number"}));
  EXPECT_EQ((*all)[3], (data::ColumnWithType{"Due", "Date"}));
  // Each entry serialises as an object with name and type keys, in that order.
  EXPECT_EQ(Json(*all)[0], Json::parse(R"({"name":"ItemID","type":"ID"})"));

  // Types come from the definition. A name it does not hold, such as lower-case sales or the Extra
  // column added below, yields Text instead of an error.
  EXPECT_EQ(getColumnType(*app_, "Sales").value(), "Number");
  EXPECT_EQ(getColumnType(*app_, "sales").value(), "Text");  // exact lookup
  // A column of the database table that the definition does not list.
  Exec("ALTER TABLE StateTable ADD COLUMN Extra decimal");
  EXPECT_EQ(getColumnType(*app_, "Extra").value(), "Text");
  auto names = GetAllColumns(*app_);
  // The catalogue lists only defined columns, so the ALTER TABLE addition stays out of it.
  for (const auto& c : *names) EXPECT_NE(c.Name, "Extra");

  EXPECT_EQ(getIdColumn(*app_).value(), "ItemID");

  auto imported = GetImportColumns(*app_);
  ASSERT_TRUE(imported) << imported.error().Message();
  EXPECT_THAT(*imported, ElementsAre(data::ColumnWithType{"ItemID", "ID"}, data::ColumnWithType{"Sales", "Number"},
                                     data::ColumnWithType{"Group", "Text"}, data::ColumnWithType{"Due", "Date"}));
}

// Only a found id column is cached. A failed lookup is retried against the definition on each
// call, while a success outlives later definition changes until the cache is cleared.
TEST_F(ColumnsTest, MissingIdColumnIsNotCached) {
  auto open = app_->Current();
  auto tables = open.Project->GetDataSourceTable();
  ASSERT_TRUE(tables);
  // Copy taken before the loop, so the definition with the ID type can be restored later.
  auto withId = *tables;
  for (auto& t : *tables) {
    if (t.Name != "StateTable") continue;
    for (auto& c : t.Columns) {
      if (c.ColumnType == "ID") c.ColumnType = "Text";
    }
  }
  // SetDataSourceTable returns an error value, so false means the definition without any ID column
  // was stored.
  ASSERT_FALSE(open.Project->SetDataSourceTable(*tables));
  auto id = getIdColumn(*app_);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().Message(), "could not find id column");

  // Restoring works at once because the earlier failure was not cached.
  ASSERT_FALSE(open.Project->SetDataSourceTable(withId));
  EXPECT_EQ(getIdColumn(*app_).value(), "ItemID");
  // Kept until the cache is cleared, whatever the definition says meanwhile.
  ASSERT_FALSE(open.Project->SetDataSourceTable(*tables));
  EXPECT_EQ(getIdColumn(*app_).value(), "ItemID");
  // ClearCache drops the cached id, so the lookup sees the ID-less definition and fails again.
  cache::ClearCache();
  EXPECT_FALSE(getIdColumn(*app_));
}

// Without a project most helpers return the project not loaded error. The filtered, counted and
// averaged lookups at the end instead return empty successes.
TEST_F(ColumnsTest, WithoutAProject) {
  ASSERT_FALSE(app_->UnLoadProjectFile(false));
  EXPECT_EQ(GetAllColumns(*app_).error().Message(), "project not loaded");
  // The failure is also written to the host log together with the function's name.
  EXPECT_THAT(host_.LogText(), HasSubstr("project not loaded in GetAllColumns"));
  EXPECT_EQ(GetImportColumns(*app_).error().Message(), "project not loaded");
  EXPECT_EQ(getIdColumn(*app_).error().Message(), "project not loaded");
  EXPECT_EQ(getColumnType(*app_, "Sales").error().Message(), "project not loaded");
  EXPECT_EQ(GetDistinctColumnValues(*app_, "Sales").error().Message(), "project not loaded");
  EXPECT_EQ(addTextColumn(*app_, "X").Message(), "project not loaded");
  EXPECT_EQ(renameColumn(*app_, "A", "B").Message(), "project not loaded");
  auto filtered = GetFilteredDistinctColumnValues(*app_, "Group", "", 10);
  ASSERT_TRUE(filtered);
  EXPECT_TRUE(filtered->empty());
  EXPECT_EQ(GetColumnDistinctValueCount(*app_, "Group").value(), 0);
  EXPECT_TRUE(GetColumnAvgByGroup(*app_, "Group", "Sales").value().empty());
}

TEST_F(ColumnsTest, DistinctValuesInTheColumnsOrderWithNullFirst) {
  // Due is stored in four forms: a text with a space, a bare date, an ISO text with fractional
  // seconds, and an integer.
  Insert("i1", 20.5, "beta", "2024-03-01 00:00:00");
  Insert("i2", 3, "Alpha", "2024-03-01");
  Insert("i3", nullptr, nullptr, nullptr);
  Insert("i4", 3, "ALPHA", "2023-12-31T10:20:30.25Z");
  Insert("i5", 100, "gamma", std::int64_t{1700000000});

  auto text = GetDistinctColumnValues(*app_, "Group");
  ASSERT_TRUE(text) << text.error().Message();
  // UTF8CI: "Alpha" and "ALPHA" are one value.
  ASSERT_EQ(text->size(), 4u);
  // NULL sorts first, as SQLite orders NULL before any text.
  EXPECT_TRUE((*text)[0].is_null());
  EXPECT_EQ(Json(*text).dump().substr(0, 5), "[null");
  // Which spelling stands for the merged value is not fixed, so either one is accepted.
  EXPECT_TRUE((*text)[1] == "Alpha" || (*text)[1] == "ALPHA");
  EXPECT_EQ((*text)[2], "beta");
  EXPECT_EQ((*text)[3], "gamma");

  auto numbers = GetDistinctColumnValues(*app_, "Sales");
  ASSERT_TRUE(numbers);
  // The two rows holding 3 collapse into one value, and numbers keep their numeric form in the
  // JSON.
  EXPECT_EQ(Json(*numbers).dump(), "[null,3,20.5,100]");

  // The integer 1700000000 is read as epoch seconds, 2023-11-14T22:13:20Z, and sorts before the
  // texts. The texts 2024-03-01 00:00:00 and 2024-03-01 stay two distinct rows, even though both
  // render as the same instant.
  auto due = GetDistinctColumnValues(*app_, "Due");
  ASSERT_TRUE(due);
  // Read as date-times: seconds since the epoch, and texts in the stored forms.
  EXPECT_EQ(Json(*due).dump(),
            R"([null,"2023-11-14T22:13:20Z","2023-12-31T10:20:30.25Z","2024-03-01T00:00:00Z","2024-03-01T00:00:00Z"])");

  // An empty column name is refused before any query runs, and the refusal is logged.
  auto empty = GetDistinctColumnValues(*app_, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "no column");
  EXPECT_THAT(host_.LogText(), HasSubstr("error no column value in getTableDistinctColumnValues: no column"));

  // An unknown column fails inside SQLite. The log keeps the full statement, including the where
  // 1=1 used when there is no condition.
  auto missing = GetDistinctColumnValues(*app_, "Nope");
  ASSERT_FALSE(missing);
  EXPECT_THAT(host_.LogText(),
              HasSubstr("error getting column values for query (select distinct `Nope` from StateTable "
                        "where 1=1 order by `Nope`) in getTableDistinctColumnValues"));
}

// Each table and condition pair gets its own cached list, and a cached list survives later inserts
// until ClearCache.
TEST_F(ColumnsTest, DistinctValuesAreCachedPerTableAndCondition) {
  Insert("i1", 1, "a");
  Insert("i2", 2, "b");
  EXPECT_EQ(Json(GetDistinctColumnValues(*app_, "Group").value()).dump(), R"(["a","b"])");
  // The condition narrows the rows: only i2 has Sales above 1.
  EXPECT_EQ(Json(getTableDistinctColumnValues(*app_, "Group", "StateTable", "Sales > 1").value()).dump(), R"(["b"])");
  // A sub-query with an alias stands for a table.
  EXPECT_EQ(
      Json(getTableDistinctColumnValues(*app_, "Group", "(select * from StateTable where Sales < 2) t", "").value())
          .dump(),
      R"(["a"])");
  // The raw variant is expected to give an empty list for Group here.
  EXPECT_TRUE(GetRawDistinctColumnValues(*app_, "Group").value().empty());

  Insert("i3", 3, "c");
  // i3 is not seen yet, because the earlier result is served from the cache.
  EXPECT_EQ(Json(GetDistinctColumnValues(*app_, "Group").value()).dump(), R"(["a","b"])");
  cache::ClearCache();
  EXPECT_EQ(Json(GetDistinctColumnValues(*app_, "Group").value()).dump(), R"(["a","b","c"])");
}

// Searches match without regard to letter case and keep LIKE wildcards active. NULL is left out of
// the results, the values come in case-insensitive order, and the limit caps how many are
// returned.
TEST_F(ColumnsTest, SearchedDistinctValues) {
  Insert("i1", 1, "O'Brien");
  Insert("i2", 2, "o'bannon");
  Insert("i3", 3, "Smith");
  Insert("i4", 4, nullptr);
  Insert("i5", 5, "100%");
  Insert("i6", 6, "1000");

  struct Case {
    std::string search;
    std::int64_t limit;
    std::string want;
  };
  // o'bannon sorts before O'Brien because letter case is ignored, and the caller passes the quote
  // unescaped. A limit of zero or below yields an empty list rather than all values.
  const std::vector<Case> cases = {
      {"O'B", 100, R"(["o'bannon","O'Brien"])"},
      {"O'B", 1, R"(["o'bannon"])"},
      {"", 100, R"(["100%","1000","o'bannon","O'Brien","Smith"])"},
      {"", 0, "[]"},
      {"", -5, "[]"},
      {"1_0", 100, R"(["100%","1000"])"},  // _ and % keep their LIKE meaning
      {"zzz", 100, "[]"},
  };
  for (const auto& c : cases) {
    auto got = GetFilteredDistinctColumnValues(*app_, "Group", c.search, c.limit);
    ASSERT_TRUE(got) << c.search << ": " << got.error().Message();
    EXPECT_EQ(Json(*got).dump(), c.want) << c.search << " limit " << c.limit;
  }

  auto invalid = GetFilteredDistinctColumnValues(*app_, "group", "", 10);  // exact name required
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Message(), "invalid column: group");
  EXPECT_THAT(host_.LogText(), HasSubstr("invalid column (group) in GetFilteredDistinctColumnValues"));
}

// The count stops at 101: Sales holds 5000 distinct values yet reports 101. Group's 99 values plus
// NULL make 100, which is under the cap and exact. An empty table or an empty name gives 0.
TEST_F(ColumnsTest, CappedDistinctCount) {
  EXPECT_EQ(GetColumnDistinctValueCount(*app_, "Group").value(), 0);
  EXPECT_EQ(GetColumnDistinctValueCount(*app_, "").value(), 0);
  // Generates 5000 rows i1..i5000 with Sales equal to i. Group is g1..g99 for the first 99 rows
  // and NULL after that.
  Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO StateTable (ItemID, Sales, `Group`) SELECT 'i' || i, i, CASE WHEN i <= 99 THEN 'g' || i END FROM n");
  EXPECT_EQ(GetColumnDistinctValueCount(*app_, "Sales").value(), 101);
  EXPECT_EQ(GetColumnDistinctValueCount(*app_, "Group").value(), 100);  // 99 values and NULL

  // Unlike the average below, an unknown column here is an error, and it is logged with its name.
  auto bad = GetColumnDistinctValueCount(*app_, "Nope");
  ASSERT_FALSE(bad);
  EXPECT_THAT(host_.LogText(), HasSubstr("GetColumnDistinctValueCount query error for 'Nope'"));
}

// Group A averages to (10 + 20) / 2 = 15, skipping the NULL Sales row. The empty-text group and
// the NULL group are absent from the result.
TEST_F(ColumnsTest, AveragesByGroup) {
  Insert("i1", 10, "A");
  Insert("i2", 20, "A");
  Insert("i3", nullptr, "A");
  Insert("i4", 5, "B");
  Insert("i5", 7, "");
  Insert("i6", 9, nullptr);
  Insert("i7", nullptr, "C");  // only NULL values: left out
  auto avg = GetColumnAvgByGroup(*app_, "Group", "Sales");
  ASSERT_TRUE(avg);
  EXPECT_THAT(*avg, UnorderedElementsAre(Pair("A", 15.0), Pair("B", 5.0)));

  // A failing query still returns success here, with an empty map; the failure only shows in the
  // log.
  auto bad = GetColumnAvgByGroup(*app_, "Nope", "Sales");
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->empty());
  EXPECT_THAT(host_.LogText(), HasSubstr("GetColumnAvgByGroup query error: "));
}

// The page's calls: argument decoding and the JSON the page receives.
TEST_F(ColumnsTest, ThroughTheBridgeContract) {
  // Calls go through the page dispatcher by name, with JSON arrays as arguments, as the page sends
  // them.
  auto bound = PageDispatcher();
  ASSERT_TRUE(bound);
  host::Dispatcher& d = *bound;
  Insert("i1", 2.5, "A", "2024-01-31");
  Insert("i2", 4, "A");
  Insert("i3", nullptr, nullptr);
  using J = nlohmann::json;
  auto call = [&](std::string_view name, J args) {
    auto r = d.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error().Message();
    return r ? r->dump() : std::string();
  };
  EXPECT_EQ(call("GetImportColumns", J::array()),
            R"([{"name":"ItemID","type":"ID"},{"name":"Sales","type":"Number"},{"name":"Group","type":"Text"},)"
            R"({"name":"Due","type":"Date"}])");
  EXPECT_THAT(call("GetAllColumns", J::array()), HasSubstr(R"({"name":"Sales","type":"Number"})"));
  // The NULL Sales of i3 comes first, then 2.5 and 4.
  EXPECT_EQ(call("GetDistinctColumnValues", {"Sales"}), "[null,2.5,4]");
  // i2 and i3 both have a NULL Due, so a single null precedes the bare date, which is read as
  // midnight UTC.
  EXPECT_EQ(call("GetDistinctColumnValues", {"Due"}), R"([null,"2024-01-31T00:00:00Z"])");
  EXPECT_EQ(call("GetRawDistinctColumnValues", {"Sales"}), "[]");
  // The search a matches A regardless of letter case.
  EXPECT_EQ(call("GetFilteredDistinctColumnValues", {"Group", "a", 100}), R"(["A"])");
  // Two values: A and the NULL of i3.
  EXPECT_EQ(call("GetColumnDistinctValueCount", {"Group"}), "2");
  // Group A averages to (2.5 + 4) / 2 = 3.25. i3 has neither a group nor sales.
  EXPECT_EQ(call("GetColumnAvgByGroup", {"Group", "Sales"}), R"({"A":3.25})");
  // A refusal reaches the caller as an error carrying the helper's message.
  auto refused = d.Call("GetDistinctColumnValues", J::array({""}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "no column");
}

// These helpers change only the SQLite table; the stored definition stays as it was.
TEST_F(ColumnsTest, AddCopyAndRenameColumns) {
  Insert("i1", 10, "A");
  Insert("i2", 20, "b");

  ASSERT_FALSE(addTextColumn(*app_, "Label"));
  // Label is a text column, so the upper-case ABC comparison below matches both rows.
  Exec("UPDATE StateTable SET Label = 'abc'");
  {
    auto open = app_->Current();
    auto row =
        open.Project->Db.QueryRow(util::Context::Background(), "SELECT COUNT(*) FROM StateTable WHERE Label = 'ABC'");
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)[0].AsInt(), 2);  // compared through UTF8CI
  }
  ASSERT_FALSE(addNumberColumn(*app_, "Qty"));

  // Adding an existing column succeeds and keeps its values.
  ASSERT_FALSE(addNumberColumn(*app_, "Sales"));
  ASSERT_FALSE(addTextColumn(*app_, "Label"));
  EXPECT_THAT(Column("Sales"), ElementsAre(dbtools::Value(10), dbtools::Value(20)));

  // Copies each row's Sales into the newly created Qty.
  ASSERT_FALSE(duplicateNumberColumn(*app_, "Sales", "Qty"));
  EXPECT_THAT(Column("Qty"), ElementsAre(dbtools::Value(10), dbtools::Value(20)));
  ASSERT_FALSE(duplicateTextColumn(*app_, "Group", "Label"));  // existing target: overwritten
  EXPECT_THAT(Column("Label"), ElementsAre(dbtools::Value("A"), dbtools::Value("b")));
  // Copy does not exist yet, so it is created before the values are copied.
  ASSERT_FALSE(duplicateTextColumn(*app_, "Group", "Copy"));
  EXPECT_THAT(Column("Copy"), ElementsAre(dbtools::Value("A"), dbtools::Value("b")));

  // Renaming onto an existing name, in any letter case, is refused: both columns stay.
  EXPECT_EQ(renameColumn(*app_, "Copy", "label").Message(), "a column named \"label\" already exists");
  // The refused rename left both Copy and Label with their values.
  EXPECT_THAT(Column("Copy"), ElementsAre(dbtools::Value("A"), dbtools::Value("b")));
  EXPECT_THAT(Column("Label"), ElementsAre(dbtools::Value("A"), dbtools::Value("b")));
  ASSERT_FALSE(renameColumn(*app_, "Copy", "Renamed"));
  EXPECT_THAT(Column("Renamed"), ElementsAre(dbtools::Value("A"), dbtools::Value("b")));
  // The helpers do not touch the stored definition.
  EXPECT_EQ(getColumnType(*app_, "Renamed").value(), "Text");
  const auto catalogue = GetAllColumns(*app_).value();
  for (const auto& c : catalogue) EXPECT_NE(c.Name, "Renamed");

  // Names are sanitised as identifiers.
  ASSERT_FALSE(addNumberColumn(*app_, "it`s [x]"));
  EXPECT_THAT(DbColumns(), ::testing::Contains("it´s _x_"));

  // Errors carry the failing statement, then SQLite's message after the :: separator.
  util::Error err = duplicateNumberColumn(*app_, "Nope", "Qty2");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "query (update StateTable set `Qty2` = `Nope`) :: no such column: Nope");
  err = renameColumn(*app_, "Nope", "Other");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("query (alter table StateTable rename column `Nope` to `Other`) :: "));
}

}  // namespace
}  // namespace apptest
