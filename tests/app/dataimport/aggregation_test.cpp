// An aggregated load against the SQL aggregation it replaced: the same rows grouped in the
// database (loaded as they are, then one GROUP BY per item joined to the item's first and
// last row), both tables compared value for value, with each value's storage class.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/dataimport/init_tables.hpp"
#include "app/dataimport/raw_data.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "new_project.hpp"

namespace dataimport {
namespace {

using Table = std::vector<std::vector<std::string>>;
using Columns = std::vector<std::pair<std::string, std::string>>;

const util::Context& Ctx() {
  static const util::Context ctx = util::Context::Background();
  return ctx;
}

struct Load {
  Columns columns;                // of the project, in order
  std::vector<std::string> names;  // of the rows' cells; empty: every column
  Rows rows;
  std::map<std::string, std::string> aggregations;
};

InsertOptions OptionsFor(const Load& load, bool aggregate, std::map<std::string, std::string> aggregations) {
  InsertOptions options;
  for (const auto& [name, type] : load.columns) {
    options.column_types[name] = type;
    if (type == "ID") options.id_columns.push_back(name);
  }
  options.aggregate = aggregate;
  options.aggregations = std::move(aggregations);
  return options;
}

std::vector<std::string> NamesOf(const Load& load) {
  if (!load.names.empty()) return load.names;
  std::vector<std::string> names;
  for (const auto& c : load.columns) names.push_back(c.first);
  return names;
}

void Init(NewProject& p, const Load& load) { EXPECT_FALSE(InitTables(p.project, Ctx(), Settings(load.columns))); }

std::string Q(const std::string& name) { return "`" + legacy::SanitizeColumn(name) + "`"; }

// Every row of RawData in stored order, each value as quote() writes it: text quoted,
// reals with their point, NULL as NULL.
Table Dump(NewProject& p) {
  auto columns = p.Query("SELECT name FROM pragma_table_info('RawData') ORDER BY cid");
  std::string select;
  for (const auto& c : columns) select += (select.empty() ? "" : ", ") + ("quote(" + Q(c[0]) + ")");
  // A plain scan reads a table in the order of its rows.
  return p.Query("SELECT " + select + " FROM RawData");
}

// The aggregation in SQL, as loads made it before the fold. Returns the error of the
// grouping statement, if any.
util::Error ReferenceLoad(NewProject& p, const Load& load) {
  const ImportSettings settings = Settings(load.columns);
  Init(p, load);
  // Aggregation asked without functions loads the rows as they are, in file order.
  auto staged = InsertRawData(Ctx(), p.project, load.rows, NamesOf(load), settings, OptionsFor(load, true, {}));
  EXPECT_FALSE(staged.error) << staged.error.Message();

  auto tables = p.project.GetDataSourceTableTx(Ctx());
  if (!tables) return tables.error();
  legacy::XmlTable raw;
  for (const auto& t : *tables) {
    if (t.Name == legacy::kRawDataTable) raw = t;
  }
  std::string id;
  std::string schema;
  for (const auto& c : raw.Columns) {
    if (id.empty() && c.ColumnType == "ID") id = c.Name;
    schema += ", " + Q(c.Name) + " " + std::string(legacy::SqlDeclaration(c.ColumnType));
  }
  // The rows' order is an explicit column, never rowid, which a column of that name hides.
  std::string seq = "ov_seq";
  for (bool taken = true; taken;) {
    taken = false;
    for (const auto& c : raw.Columns) taken = taken || legacy::FoldCase(c.Name) == seq;
    if (taken) seq += "_";
  }
  const util::Context& ctx = Ctx();
  auto exec = [&](const std::string& sql) { return p.project.Db.Exec(ctx, sql); };
  EXPECT_TRUE(exec("CREATE TABLE ref_rows (" + seq + " INTEGER PRIMARY KEY" + schema + ")"));
  EXPECT_TRUE(exec("INSERT INTO ref_rows SELECT NULL, * FROM RawData"));
  EXPECT_TRUE(exec("DELETE FROM RawData"));

  std::string targets, outer, groups;
  for (const auto& [column, function] : load.aggregations) {
    if (column == id) continue;
    const std::string name = Q(column);
    targets += ", " + name;
    if (function == "FIRST") {
      outer += ", f." + name;
    } else if (function == "LAST") {
      outer += ", l." + name;
    } else {
      outer += ", g." + name;
      groups += ", " + function + "(" + name + ") AS " + name;
    }
  }
  const std::string copy = "INSERT INTO RawData (" + Q(id) + targets + ") SELECT g." + Q(id) + outer + " FROM (SELECT " +
                           Q(id) + ", MIN(" + seq + ") AS first_seq, MAX(" + seq + ") AS last_seq" + groups +
                           " FROM ref_rows GROUP BY " + Q(id) + ") g JOIN ref_rows f ON f." + seq +
                           " = g.first_seq JOIN ref_rows l ON l." + seq + " = g.last_seq";
  auto copied = exec(copy);
  EXPECT_TRUE(exec("DROP TABLE ref_rows"));
  if (!copied) return copied.error();
  return {};
}

InsertResult FoldedLoad(NewProject& p, const Load& load) {
  const ImportSettings settings = Settings(load.columns);
  return InsertRawData(Ctx(), p.project, load.rows, NamesOf(load), settings,
                       OptionsFor(load, true, load.aggregations));
}

// One column per function over the same cells: the item's ID, then each value repeated.
Load Spread(const std::string& type, const std::vector<std::string>& functions,
            const std::vector<std::pair<std::string, std::string>>& item_values) {
  Load load;
  load.columns.emplace_back("Item", "ID");
  for (const auto& f : functions) {
    load.columns.emplace_back(f + "Of", type);
    load.aggregations[f + "Of"] = f;
  }
  for (const auto& [item, value] : item_values) {
    std::vector<std::string> row{item};
    row.insert(row.end(), functions.size(), value);
    load.rows.push_back(std::move(row));
  }
  return load;
}

const std::vector<std::string> kNumberFunctions = {"SUM", "AVG", "MIN", "MAX", "COUNT", "FIRST", "LAST"};
const std::vector<std::string> kTextFunctions = {"COUNT", "GROUP_CONCAT", "MIN", "MAX", "FIRST", "LAST"};
const std::vector<std::string> kDateFunctions = {"MIN", "MAX", "FIRST", "LAST"};

// Rows spread over many items and several batches of the reader, with reals whose sums
// depend on the order in which they are added.
Load ManyRows() {
  Load load;
  load.columns = {{"Item", "ID"}, {"Qty", "Number"}, {"Price", "Number"}, {"Name", "Text"}, {"Day", "Date"}};
  load.aggregations = {{"Qty", "SUM"}, {"Price", "AVG"}, {"Name", "MAX"}, {"Day", "LAST"}};
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 20'000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const int day = static_cast<int>(x % 28) + 1;
    load.rows.push_back({"I" + std::to_string(x % 997), std::to_string(x % 1000) + "." + std::to_string(x % 7),
                         "0." + std::to_string(x % 100'003), (x % 3 == 0 ? "n" : "N") + std::to_string(x % 11),
                         (day < 10 ? "0" : "") + std::to_string(day) + "-02-2024"});
  }
  return load;
}

TEST(AggregationTest, FoldStoresWhatTheSqlAggregationStored) {
  struct Case {
    std::string name;
    Load load;
  };
  std::vector<Case> cases = {
      {"numbers: integers, reals, whole reals and empty cells",
       Spread("Number", kNumberFunctions,
              {{"A", "2"}, {"A", "3.5"}, {"A", ""}, {"A", "2.0"}, {"B", "1e3"}, {"B", "-0"}, {"C", "0.5"}, {"C", "0.5"},
               {"D", "7"}, {"E", "0.1"}, {"E", "0.2"}, {"E", "0.3"}, {"F", "1e16"}, {"F", "1"}, {"F", "-1e16"},
               {"G", "9007199254740993"}, {"G", "1"}, {"H", "-2.5"}, {"H", "-2.50"}})},
      {"integers near the end of their range",
       Spread("Number", {"AVG", "MIN", "MAX", "COUNT"},
              {{"A", "9223372036854775807"}, {"A", "1"}, {"B", "-9223372036854775807"}, {"B", "-5"}})},
      {"text under the case-insensitive collation",
       Spread("Text", kTextFunctions,
              {{"A", "b"}, {"A", "B"}, {"A", "a"}, {"A", "A"}, {"A", "Z"}, {"B", "\xC3\xA4"}, {"B", "\xC3\x84"},
               {"B", "z"}, {"C", ""}, {"C", "10"}, {"C", "9"}, {"C", ""}, {"D", "x,y"}, {"D", "O'Neil"}})},
      {"dates, empty ones included",
       Spread("Date", kDateFunctions,
              {{"A", "31-12-2023"}, {"A", ""}, {"A", "01-01-2024"}, {"B", "15-06-2020"}, {"C", ""}})},
      {"keys compared byte for byte",
       Spread("Number", {"SUM", "FIRST"},
              {{"a", "1"}, {"A", "2"}, {"1", "3"}, {"01", "4"}, {"", "5"}, {" a", "6"}, {"a", "7"}})},
      {"columns named like the row id",
       {{{"oid", "ID"}, {"rowid", "Number"}, {"_rowid_", "Text"}, {"Name", "Text"}},
        {},
        {{"A", "5", "p", "x"}, {"B", "1", "q", "y"}, {"A", "3", "r", "z"}, {"A", "4", "s", "w"}, {"C", "2", "t", "v"}},
        {{"rowid", "SUM"}, {"_rowid_", "LAST"}, {"Name", "FIRST"}}}},
      {"an ID column named like the row id",
       {{{"RowID", "ID"}, {"Qty", "Number"}, {"Name", "Text"}},
        {},
        {{"2", "5", "p"}, {"1", "1", "q"}, {"2", "3", "r"}, {"1", "4", "s"}},
        {{"Qty", "SUM"}, {"Name", "LAST"}}}},
      {"several ID columns, aggregated as text",
       {{{"Shop", "ID"}, {"Item", "ID"}, {"Qty", "Number"}},
        {},
        {{"1", "A", "1"}, {"1", "A", "2"}, {"a_b", "c", "3"}, {"a", "b_c", "4"}, {"2", "A", "5"}, {"1", "a", "6"}},
        {{"Shop", "MAX"}, {"Item", "GROUP_CONCAT"}, {"Qty", "SUM"}}}},
      {"columns the rows do not hold, and columns not aggregated",
       {{{"Item", "ID"}, {"Qty", "Number"}, {"Note", "Text"}, {"Gone", "Number"}, {"Lost", "Text"}},
        {"Item", "Qty", "Note"},
        {{"A", "1", "x"}, {"A", "2", "y"}, {"B", "3", "z"}},
        {{"Qty", "MAX"}, {"Gone", "SUM"}, {"Lost", "COUNT"}}}},
      {"many rows over many items", ManyRows()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewProject reference;
    NewProject folded;
    const util::Error expected = ReferenceLoad(reference, c.load);
    ASSERT_FALSE(expected) << expected.Message();
    Init(folded, c.load);
    const InsertResult result = FoldedLoad(folded, c.load);
    ASSERT_FALSE(result.error) << result.error.Message();
    const Table want = Dump(reference);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(Dump(folded), want);
  }
}

TEST(AggregationTest, ASumOutOfRangeFailsAsTheSqlSumDid) {
  // Whole numbers below 2^63 are stored as integers, whose sum SQLite refuses to let wrap.
  const Load load = Spread("Number", {"SUM"}, {{"A", "9000000000000000000"}, {"A", "9e18"}, {"B", "1"}});
  NewProject reference;
  NewProject folded;
  EXPECT_NE(ReferenceLoad(reference, load).Message().find("integer overflow"), std::string::npos);
  // The failed load leaves the project's rows as they were.
  Init(folded, load);
  ASSERT_FALSE(InsertRawData(Ctx(), folded.project, Rows{{"X", "1"}}, NamesOf(load), Settings(load.columns),
                             OptionsFor(load, false, {}))
                   .error);
  const Table before = Dump(folded);
  ASSERT_EQ(before, (Table{{"'X'", "1"}}));
  EXPECT_EQ(FoldedLoad(folded, load).error.Message(), "error inserting data");
  EXPECT_EQ(Dump(folded), before);
}

}  // namespace
}  // namespace dataimport
