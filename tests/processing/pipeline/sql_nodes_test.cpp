/*
 * Tests the node helpers that work on a run's input database: CSV export formatting, building a
 * day-by-day history table from a master table and movements, checking strings for printable text,
 * and counting the custom SQL functions that a setup's queries use. RunDir sets up a run folder,
 * keeps its input database pool and offers an Exec that fails the test when a statement fails.
 */
#include <gtest/gtest.h>

#include "processing/pipeline/loader.hpp"
#include "processing/pipeline/nodes.hpp"
#include "processing/pipeline/validate_string.hpp"
#include "support/temp_dir.hpp"

namespace processing {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// base is declared first so the folder exists before setupDirectory runs; db is assigned from the
// manager's input database once the folder is set up.
struct RunDir {
  TempDir base;
  std::shared_ptr<ProcessingManager> m = New();
  dbtools::Pool db;
  RunDir() {
    EXPECT_FALSE(m->setupDirectory(base.path().string(), "1", "t"));
    db = *m->GetInputDB();
  }
  void Exec(const std::string& sql) {
    auto r = db.Exec(util::Context::Background(), sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().Message());
  }
};

// A local description with ';' separators; exports written with it use ';' between fields.
setup::FileDescription Desc(std::vector<setup::Column> columns) {
  setup::FileDescription d;
  d.FieldSeparator = ";";
  d.Columns = std::move(columns);
  return d;
}

TEST(Export, TextForms) {
  RunDir r;
  r.Exec("create table t (n decimal, d date, s varchar(255), x)");
  r.Exec("insert into t values (2.5, '2024-05-17', ' lead', 1)");
  r.Exec("insert into t values (3, '2024-01-02', 'a;b', 1000000.0)");
  r.Exec("insert into t values (1234567.5, NULL, 'q\"q', NULL)");
  r.Exec("insert into t values (1000000.0, '2024-12-31', NULL, 0.00001)");
  setup::FileDescription d = Desc({{"n", "decimal", {",", "", ""}, ""},
                                   {"d", "date", {"", "", "dd.mm.yyyy"}, ""},
                                   {"s", "text", {}, ""},
                                   {"x", "calculated", {}, ""}});
  // This charset puts the UTF-8 byte order mark before the header.
  d.Charset = "UTF-8 BOM";
  const std::string path = (r.base / "out.csv").string();
  ASSERT_FALSE(ExportTable(*r.m, "t", path, d));
  EXPECT_EQ(ReadFile(path),
            "\xEF\xBB\xBFn;d;s;x\n"
            "2,500000;17.05.2024;\" lead\";1\n"
            "3;02.01.2024;\"a;b\";1e+06\n"
            "1234567,500000;;\"q\"\"q\";\n"
            "1000000;31.12.2024;;1e-05\n");  // a whole real in a decimal column is stored as an integer
}

// A date column without a format exports an empty value; with CRLF both lines end in \r\n, and
// this charset writes no byte order mark.
TEST(Export, DateWithoutFormatAndCRLF) {
  RunDir r;
  r.Exec("create table t (d date)");
  r.Exec("insert into t values ('2024-05-17')");
  setup::FileDescription d = Desc({{"d", "date", {}, ""}});
  d.UseCRLF = true;
  d.Charset = "Windows1252";
  const std::string path = (r.base / "out.csv").string();
  ASSERT_FALSE(ExportTable(*r.m, "t", path, d));
  EXPECT_EQ(ReadFile(path), "d\r\n\r\n");
}

// With master level 10 for A, each day's level is 10 minus A's movements from that day up to the
// end day: 2024-05-17 gives 10 - 2 = 8, and 2024-05-12 gives 8 - (-3) = 11. Moves after the end
// day (2024-05-19) or before the 365-day window (2023-05-18) never count, and Z has no master row,
// so it gets no rows.
TEST(ZeroDayDataSet, HistoryRows) {
  RunDir r;
  r.Exec("create table master (item varchar(255), level decimal)");
  r.Exec("insert into master values ('A', 10)");
  r.Exec("create table moves (item varchar(255), day date, qty decimal)");
  r.Exec("insert into moves values ('A', '2024-05-17', 2), ('A', '2024-05-12', -3), ('Z', '2024-05-17', 5)");
  r.Exec("insert into moves values ('A', '2023-05-18', 100), ('A', '2024-05-19', 100)");
  ASSERT_FALSE(
      CreateTable(r.db, "hist", {{"item", "text", {}, ""}, {"date", "text", {}, ""}, {"level", "text", {}, ""}}));
  const auto day = [](int y, unsigned m, unsigned d) {
    return TimePoint(std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)));
  };
  // The eighth argument names the day; without it the history ends on the run's day.
  const std::vector<std::pair<std::vector<std::string>, TimePoint>> calls = {
      {{"master", "item", "level", "moves", "item", "day", "qty", "2024-05-17"}, day(2030, 1, 1)},
      {{"master", "item", "level", "moves", "item", "day", "qty"}, day(2024, 5, 17)},
  };
  // The first call names the day, which overrides the 2030 run date; the second uses the run date;
  // both must give the same 365 rows.
  for (const auto& [args, date] : calls) {
    ASSERT_FALSE(ZeroDayDataSet(*r.m, "hist", args, date));
    auto rows = r.db.Query(util::Context::Background(), "select item, date, level from hist");
    ASSERT_TRUE(rows);
    std::vector<std::string> got;
    while (rows->Next()) got.push_back(rows->Text(0) + " " + rows->Text(1) + " " + rows->Text(2));
    rows->Close();
    ASSERT_EQ(got.size(), 365u);
    EXPECT_EQ(got[0], "A 2024-05-17 8.000000");
    EXPECT_EQ(got[4], "A 2024-05-13 8.000000");
    EXPECT_EQ(got[5], "A 2024-05-12 11.000000");
    // Because the window includes 2024-02-29, counting back 364 days from 2024-05-17 ends at
    // 2023-05-19.
    EXPECT_EQ(got[364], "A 2023-05-19 11.000000");
    r.Exec("delete from hist");
  }

  struct Bad {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Bad> bad = {
      {{"master", "item", "level", "moves", "item", "day"}, "missing arguments for ZeroDayDataSet"},
      {{"master", "item", "level", "moves", "item", "day", "qty", "17.05.2024"},
       "unable to parse for Now (17.05.2024)"},
      {{"nothing", "item", "level", "moves", "item", "day", "qty"}, "error fetching data from nothing"},
      {{"master", "item", "level", "moves", "item", "item", "qty"}, "unable to parse time (A)"},
  };
  for (const Bad& b : bad) {
    util::Error e = ZeroDayDataSet(*r.m, "hist", b.args, day(2024, 5, 17));
    ASSERT_TRUE(e) << b.error;
    // rfind at position 0 checks that the message starts with the expected text.
    EXPECT_EQ(e.Message().rfind(b.error, 0), 0u) << e.Message();
  }
  // Only whole days count: 10 days and 10 days plus 23 hours are 0 days apart.
  EXPECT_EQ(DaysBetweenDates(TimePoint(std::chrono::hours(24 * 10)), TimePoint(std::chrono::hours(24 * 10 + 23))), 0);
}

// The error shows at most 10 characters before the first bad one and 10 starting from it, with
// >>HERE<< in front of it; "... " or " ..." marks text cut off on that side. Tab is refused unless
// stripping is on.
TEST(ValidateString, PrintableText) {
  struct Case {
    std::string text;
    bool strip;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"select a, b from t where c = 'é €'", false, ""},
      {"a\tb", true, ""},
      {"a\tb", false, "a\tb contains invalid character(s): a>>HERE<<\tb"},
      {"0123456789abcdefghij\x01klmnopqrstuvwxyz", false,
       "... abcdefghij\x01klmnopqrs ... contains invalid character(s): abcdefghij>>HERE<<\x01klmnopqrs"},
      {std::string("col\0x", 5), false, std::string("col\0x contains invalid character(s): col>>HERE<<\0x", 50)},
      // Stripped characters are out of the window; an invalid byte reads (and passes) as U+FFFD.
      {"a\r\nb\tc\x80" "d\x7f", true, "abc\uFFFDd\x7f contains invalid character(s): abc\uFFFDd>>HERE<<\x7f"},
      {"0123456789\x01", false, "0123456789\x01 contains invalid character(s): 0123456789>>HERE<<\x01"},
      {"x0123456789\x01", false, "... 0123456789\x01 contains invalid character(s): 0123456789>>HERE<<\x01"},
      {"\x01" "abcdefghij", false, "\x01" "abcdefghi ... contains invalid character(s): >>HERE<<\x01" "abcdefghi"},
  };
  for (const Case& c : cases) {
    util::Error e = ValidateString(c.text, c.strip);
    EXPECT_EQ(e ? e.Message() : "", c.error) << c.text;
  }
}

// The result has an entry for each of 64 known functions, counting the queries that use it: median
// appears twice in q1 but counts 1, and stddev6s does not count as stddev.
TEST(CustomFunctions, CountedOncePerQuery) {
  ::setup::Setup s;
  s.Files = {{"q1.sql", "select median(a), median(b), sqrt(c) from t", 0}, {"q2.sql", "select stddev6s(x) from t", 0}};
  s.Transformations = {{"a", "q1.sql", {}, "", false}, {"b", "q2.sql", {}, "", false}};
  auto counts = GetCustomSQLiteFunctions(s);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->size(), 64u);
  EXPECT_EQ(counts->at("median"), 1);
  EXPECT_EQ(counts->at("sqrt"), 1);
  EXPECT_EQ(counts->at("stddev6s"), 1);
  EXPECT_EQ(counts->at("stddev"), 0);
  EXPECT_EQ(counts->at("std99dev156s"), 0);
}

}  // namespace
}  // namespace processing
