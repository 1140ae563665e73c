/*
 * Checks the SQL text that BuildDataQuery writes for one grid page from dataQueryParams and the
 * table's StateColumns. It also covers the helpers the page relies on: splitting a search into
 * operator and value, aggregate expressions and the limit slicer subquery. Page gives a 200-row
 * page of columns A and ID with no sort, so each case edits only what it tests and compares the
 * whole statement. No database is used; the expected strings are exact, including the two spaces
 * after WHERE in the form that is not negated.
 */
#include "app/features/views/data_query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/features/views/views.hpp"
#include "app/support/criteria.hpp"

namespace {

using app::BuildDataQuery;
using app::dataQueryParams;
using app::StateColumns;
using apptest::Criterion;

// ID is the ID column and so the default sort; Odd`[x] checks how names are sanitised.
StateColumns Columns() {
  return StateColumns::From(
      {{"A", "Text"}, {"ID", "ID"}, {"Qty", "Number"}, {"Day", "Date"}, {"Region", "Text"}, {"Odd`[x]", "Number"}});
}

dataQueryParams Page() {
  dataQueryParams p;
  p.table = "StateTable";
  p.columns = {"A", "ID"};
  p.limit = 200;
  return p;
}

std::string Build(const dataQueryParams& p) {
  auto sql = BuildDataQuery(p, Columns());
  EXPECT_TRUE(sql) << sql.error().Message();
  return sql ? *sql : std::string();
}

TEST(DataQuery, PlainPage) {
  // With no sort the order falls back to the ID column ascending; no criteria give 1=1.
  EXPECT_EQ(Build(Page()), "SELECT `A`, `ID` FROM StateTable WHERE  (1=1) ORDER BY `ID` asc LIMIT 200 OFFSET 0");
}

TEST(DataQuery, PagingSortAndVariants) {
  struct Case {
    const char* name;
    void (*edit)(dataQueryParams&);
    const char* want;
  };
  // A limit of 0 or less drops LIMIT and OFFSET, and a negative offset becomes 0. Only the exact
  // lowercase desc sorts descending; any other direction is written as asc. sum wraps each column
  // in coalesce(sum(...),0) and drops paging, while count keeps it.
  const Case cases[] = {
      {"no limit", [](dataQueryParams& p) { p.limit = 0; },
       "SELECT `A`, `ID` FROM StateTable WHERE  (1=1) ORDER BY `ID` asc "},
      {"negative limit", [](dataQueryParams& p) { p.limit = -1; },
       "SELECT `A`, `ID` FROM StateTable WHERE  (1=1) ORDER BY `ID` asc "},
      {"negative offset", [](dataQueryParams& p) { p.offset = -5; },
       "SELECT `A`, `ID` FROM StateTable WHERE  (1=1) ORDER BY `ID` asc LIMIT 200 OFFSET 0"},
      {"desc", [](dataQueryParams& p) { p.sortColumn = "Qty", p.sortDirection = "desc", p.offset = 400; },
       "SELECT `A`, `ID` FROM StateTable WHERE  (1=1) ORDER BY `Qty` desc LIMIT 200 OFFSET 400"},
      {"DESC sorts ascending", [](dataQueryParams& p) { p.sortDirection = "DESC"; },
       "SELECT `A`, `ID` FROM StateTable WHERE  (1=1) ORDER BY `ID` asc LIMIT 200 OFFSET 0"},
      {"direction text is never written", [](dataQueryParams& p) { p.sortDirection = "desc; DROP TABLE x"; },
       "SELECT `A`, `ID` FROM StateTable WHERE  (1=1) ORDER BY `ID` asc LIMIT 200 OFFSET 0"},
      {"sum drops paging",
       [](dataQueryParams& p) {
         p.sum = true, p.columns = {"Qty", "Odd`[x]"};
       },
       "SELECT coalesce(sum(`Qty`),0), coalesce(sum(`Odd´_x_`),0) FROM StateTable WHERE  (1=1) ORDER BY `ID` asc "},
      {"count keeps paging", [](dataQueryParams& p) { p.count = true; },
       "SELECT count(1) FROM StateTable WHERE  (1=1) ORDER BY `ID` asc LIMIT 200 OFFSET 0"},
      {"sanitised names", [](dataQueryParams& p) { p.columns = {"Odd`[x]"}, p.sortColumn = "Odd`[x]"; },
       "SELECT `Odd´_x_` FROM StateTable WHERE  (1=1) ORDER BY `Odd´_x_` asc LIMIT 200 OFFSET 0"},
  };
  for (const auto& c : cases) {
    dataQueryParams p = Page();
    c.edit(p);
    EXPECT_EQ(Build(p), c.want) << c.name;
  }
}

TEST(DataQuery, CriteriaSearchAndNot) {
  dataQueryParams p = Page();
  p.criteria = {Criterion("AND", "Region", "Text", "Equal", {"North"})};
  // The search is trimmed before its operator is read, and its condition is ANDed after the
  // criteria.
  p.search = " <= 10 ";
  p.searchColumn = "Qty";
  EXPECT_EQ(Build(p),
            "SELECT `A`, `ID` FROM StateTable WHERE  ((1=1 AND `Region` LIKE 'North') AND `Qty` <= 10) "
            "ORDER BY `ID` asc LIMIT 200 OFFSET 0");
  // negate wraps the whole condition in IS NOT TRUE, so rows where it is NULL are kept as well.
  p.negate = true;
  EXPECT_EQ(Build(p),
            "SELECT `A`, `ID` FROM StateTable WHERE ((1=1 AND `Region` LIKE 'North') AND `Qty` <= 10) IS NOT TRUE "
            "ORDER BY `ID` asc LIMIT 200 OFFSET 0");
}

TEST(DataQuery, SearchConditions) {
  struct Case {
    std::string column, search, want;  // want: the where clause's inside
  };
  // Text matches inside the value with quotes doubled. Numbers take an operator or default to =,
  // and an operator without a value adds nothing. Dates compare DATE(column) with the day. A
  // column missing from StateColumns, or an empty search, adds nothing.
  const Case cases[] = {
      {"Region", "north", "1=1 AND `Region` LIKE '%north%'"},
      {"Region", "O'Neil", "1=1 AND `Region` LIKE '%O''Neil%'"},
      {"Qty", ">= 5", "1=1 AND `Qty` >= 5"},
      {"Qty", "2.5", "1=1 AND `Qty` = 2.5"},
      {"Qty", "-3", "1=1 AND `Qty` = -3"},
      {"Qty", "  >=  ", "1=1"},
      {"Day", "2024-05-01", "1=1 AND DATE(`Day`) = '2024-05-01'"},
      {"Day", "<2024-05-01", "1=1 AND DATE(`Day`) < '2024-05-01'"},
      // A time of day in the search is left out: days are compared with days.
      {"Day", ">2024-05-01 10:30", "1=1 AND DATE(`Day`) > '2024-05-01'"},
      // Text that is no date matches nothing, and is never written into the statement.
      {"Day", "x') OR 1=1 --", "1=1 AND DATE(`Day`) = NULL"},
      {"Missing", "north", "1=1"},
      {"A", "", "1=1"},
      {"Odd`[x]", "7", "1=1 AND `Odd´_x_` = 7"},
  };
  for (const auto& c : cases) {
    dataQueryParams p = Page();
    p.search = c.search;
    p.searchColumn = c.column;
    EXPECT_EQ(Build(p), "SELECT `A`, `ID` FROM StateTable WHERE  (" + c.want + ") ORDER BY `ID` asc LIMIT 200 OFFSET 0")
        << c.column << " " << c.search;
  }
}

TEST(DataQuery, Failures) {
  dataQueryParams p = Page();
  // A number search with anything after the number fails, and the message quotes the whole text.
  p.search = "5 OR 1=1";
  p.searchColumn = "Qty";
  auto sql = BuildDataQuery(p, Columns());
  ASSERT_FALSE(sql);
  EXPECT_EQ(sql.error().Message(),
            "unable to parse number 5 OR 1=1: strconv.ParseFloat: parsing \"5 OR 1=1\": invalid syntax")
      << sql.error().Message();

  p = Page();
  p.criteria = {Criterion("AND", "Region", "Text", "Greater", {"a", "b"})};
  sql = BuildDataQuery(p, Columns());
  ASSERT_FALSE(sql);
  EXPECT_EQ(sql.error().Message(), "no matching criterion comparetype Greater and targetvalue length 2");

  // With no sort column, a table without an ID column has no default order and fails.
  p = Page();
  sql = BuildDataQuery(p, StateColumns::From({{"A", "Text"}}));
  ASSERT_FALSE(sql);
  EXPECT_EQ(sql.error().Message(), "could not find id column");
  p.sortColumn = "A";  // the ID column is only needed for the default order
  EXPECT_TRUE(BuildDataQuery(p, StateColumns::From({{"A", "Text"}})));
}

TEST(SearchOperator, Splits) {
  struct Case {
    const char* in;
    const char* op;
    const char* value;
  };
  // The only two-character operators are >= and <=, so =>5 splits into = and >5. Text without an
  // operator gets =, and the value is trimmed of surrounding spaces.
  const Case cases[] = {
      {">= 5", ">=", "5"}, {"=>5", "=", ">5"}, {">", ">", ""},      {" <=7 ", "<=", "7"},
      {"<3", "<", "3"},    {"= x ", "=", "x"}, {"abc", "=", "abc"}, {"", "=", ""},
  };
  for (const auto& c : cases) {
    auto [op, value] = app::parseSearchOperator(c.in);
    EXPECT_EQ(op, c.op) << c.in;
    EXPECT_EQ(value, c.value) << c.in;
  }
}

TEST(AggregateExpression, Forms) {
  // COUNT on the ID column counts rows, and on any other column it counts distinct values. The
  // function keeps the caller's case; an unknown one is refused with the name quoted.
  EXPECT_EQ(*app::getAggrSelectStr("COUNT", "ID", "ID"), "count(1)");
  EXPECT_EQ(*app::getAggrSelectStr("Count", "Region", "ID"), "count(distinct `Region`)");
  EXPECT_EQ(*app::getAggrSelectStr("AVG", "Sales", "ID"), "AVG(`Sales`)");
  EXPECT_EQ(*app::getAggrSelectStr("avg", "Sales", "ID"), "avg(`Sales`)");
  EXPECT_EQ(*app::getAggrSelectStr("SUM", "S[1]", "ID"), "SUM(`S_1_`)");
  auto bad = app::getAggrSelectStr("sum(1)); DROP TABLE x; --", "Sales", "ID");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unknown aggregation \"sum(1)); DROP TABLE x; --\"");
}

TEST(LimitSlicer, SubQueryAndJson) {
  app::LimitSlicer s;
  s.sort_direction = "desc";
  s.sort_column = {"Sales", "Number"};
  s.limit = 5;
  auto query = [&](const std::vector<legacy::XmlCriterion>& criteria) {
    auto q = app::getLimitSlicerSubTableQuery(s, criteria);
    EXPECT_TRUE(q) << q.error().Message();
    return q ? *q : std::string();
  };
  // The subquery filters all of StateTable by the criteria, sorts by the slicer column and keeps
  // limit rows under the alias tmp.
  EXPECT_EQ(query({Criterion("and", "Region", "Text", "Equal", {"North"})}),
            "(SELECT * FROM StateTable WHERE (1=1 AND `Region` LIKE 'North') ORDER BY `Sales` desc LIMIT 5) tmp");
  // A criterion without targets restricts nothing and keeps the others.
  EXPECT_EQ(
      query({Criterion("AND", "Group", "Text", "Equal", {}), Criterion("AND", "Region", "Text", "Equal", {"North"})}),
      "(SELECT * FROM StateTable WHERE (1=1 AND `Region` LIKE 'North') ORDER BY `Sales` desc LIMIT 5) tmp");
  // Any direction other than desc becomes asc, and a negative limit becomes 0.
  s.sort_direction = "asc; DELETE FROM StateTable";
  s.limit = -3;
  EXPECT_EQ(query({}), "(SELECT * FROM StateTable WHERE 1=1 ORDER BY `Sales` asc LIMIT 0) tmp");

  // In JSON, sort_column holds name and type; the round trip must equal the input.
  auto j = nlohmann::json::parse(R"({"sort_direction":"asc","sort_column":{"name":"Qty","type":"Number"},"limit":7})");
  auto parsed = j.get<app::LimitSlicer>();
  EXPECT_EQ(parsed.sort_direction, "asc");
  EXPECT_EQ(parsed.sort_column.Name, "Qty");
  EXPECT_EQ(parsed.limit, 7);
  EXPECT_EQ(nlohmann::json::parse(nlohmann::ordered_json(parsed).dump()), j);
}

}  // namespace
