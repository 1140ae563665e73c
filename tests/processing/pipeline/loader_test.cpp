/*
 * These tests load delimited text files into SQLite tables through a pool on a temporary input.db.
 * InjectInputFile creates the table from the column description and loads the file.
 * InjectInputFileWithoutCreatingTable loads into an existing table and leaves its earlier rows as
 * they were when the load fails. CreateTable checks the column types, and TableExistAndIsNotEmpty
 * reports whether a table exists and has rows. The last test calls ParseFieldValue directly with
 * the rules built by ColumnRules, one column at a time, to pin down date, number, text and id
 * conversion.
 */
#include "processing/pipeline/loader.hpp"

#include <gtest/gtest.h>

#include "processing/pipeline/field_values.hpp"
#include "support/temp_dir.hpp"

namespace processing {
namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

setup::FileDescription Desc(std::vector<setup::Column> columns, std::string sep = ";", std::string charset = "") {
  setup::FileDescription d;
  d.FieldSeparator = std::move(sep);
  d.Columns = std::move(columns);
  d.Charset = std::move(charset);
  return d;
}

setup::Column Col(std::string name, std::string type, setup::ParsingOptions o = {}) {
  // The fourth member is left as an empty string in every column built here.
  return {std::move(name), std::move(type), std::move(o), ""};
}

struct Db {
  TempDir dir;
  // Each Db gets its own directory and database file, so cases never share tables.
  dbtools::Pool pool = *dbtools::Pool::Create((dir / "input.db").string());

  // Cells are joined with "|" and rows end with a newline. A failed query comes back as an "error:
  // " string, so a comparison shows it instead of aborting.
  std::string Rows(const std::string& table) {
    auto rows = pool.Query(util::Context::Background(), "select * from `" + table + "`");
    std::string out;
    if (!rows) return "error: " + rows.error().Message();
    while (rows->Next()) {
      for (int i = 0; i < rows->ColumnCount(); ++i) out += (i ? "|" : "") + rows->Text(i);
      out += "\n";
    }
    return out;
  }
};

TEST(Loader, FilesAndCounts) {
  struct Case {
    const char* name;
    std::string file;
    std::int64_t limit;
    std::int64_t count;
    std::string rows;
  };
  // The count covers the header and the loaded data lines but not the blank ones.
  // "a;b\nx;1\ny;2;..." gives 3, and with limit 2 the row z is neither loaded nor counted. An
  // empty decimal field is stored as 0, and stray quotes inside unquoted fields are kept as they
  // are.
  const std::vector<Case> cases = {
      {"empty file", "", -1, 0, ""},
      {"header only", "a;b\n", -1, 1, ""},
      {"blank lines anywhere", "\na;b\n\nx;1\n\r\n\ny;2", -1, 3, "x|1\ny|2\n"},
      {"row limit", "a;b\nx;1\ny;2\nz;3\n", 2, 3, "x|1\ny|2\n"},
      {"quotes relaxed", "a;b\n\"q;1\";2\nx\"y;\"a\"b\"\n", -1, 3, "q;1|2\nx\"y|a\"b\n"},
      {"leading blanks dropped, CRLF", "a;b\r\n  x ;  7\r\n", -1, 2, "x|7\n"},
      {"empty last field", "a;b\nx;\n", -1, 2, "x|0\n"},
  };
  for (const Case& c : cases) {
    Db db;
    WriteFile(db.dir / "f.csv", c.file);
    auto n = InjectInputFile(db.pool, (db.dir / "f.csv").string(), "t", c.limit,
                             Desc({Col("a", "text"), Col("b", "decimal")}));
    ASSERT_TRUE(n) << c.name << ": " << n.error().Message();
    EXPECT_EQ(*n, c.count) << c.name;
    EXPECT_EQ(db.Rows("t"), c.rows) << c.name;
  }
}

TEST(Loader, TabSeparatedEmptyMiddleField) {
  Db db;
  WriteFile(db.dir / "f.tsv", "a\tb\tc\nx\t\tz\n");
  auto n = InjectInputFile(db.pool, (db.dir / "f.tsv").string(), "t", -1,
                           Desc({Col("a", "text"), Col("b", "text"), Col("c", "text")}, "\t"));
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(db.Rows("t"), "x||z\n");
}

TEST(Loader, FailuresRollBack) {
  struct Case {
    const char* name;
    std::string file;
    setup::FileDescription desc;
    std::string error_start;
  };
  const auto two = Desc({Col("a", "text"), Col("b", "text")});
  const std::vector<Case> cases = {
      {"extra field", "a;b\nx;1\ny;2;3\n", two, "error reading file ("},
      {"missing field", "a;b\nx;1\ny\n", two, "error reading file ("},
      {"refused charset", "a;b\nx;1\n", Desc({Col("a", "text"), Col("b", "text")}, ";", "Windows-1252"),
       "unknown charset for file ("},
      {"utf-16 without mark", "a;b\nx;1\n", Desc({Col("a", "text"), Col("b", "text")}, ";", "UTF-16 LE BOM"),
       "error reading file ("},
  };
  for (const Case& c : cases) {
    Db db;
    // CreateTable returns an error value, so false means the table now exists. The row inserted
    // next must survive every failed load.
    ASSERT_FALSE(CreateTable(db.pool, "t", c.desc.Columns));
    db.pool.Exec(util::Context::Background(), "insert into t values ('kept', 'row')");
    WriteFile(db.dir / "f.csv", c.file);
    auto n = InjectInputFileWithoutCreatingTable(db.pool, (db.dir / "f.csv").string(), "t", -1, c.desc, {});
    ASSERT_FALSE(n) << c.name;
    EXPECT_EQ(n.error().Message().rfind(c.error_start, 0), 0u) << c.name << ": " << n.error().Message();
    EXPECT_EQ(db.Rows("t"), "kept|row\n") << c.name;
  }
  Db db;
  WriteFile(db.dir / "f.csv", "a;b\nx;1\ny;2;3\n");
  // Loading into a table that does not exist must also fail.
  auto n = InjectInputFileWithoutCreatingTable(db.pool, (db.dir / "f.csv").string(), "missing", -1, two, {});
  ASSERT_FALSE(n);
  Db extra;
  ASSERT_FALSE(CreateTable(extra.pool, "t", two.Columns));
  WriteFile(extra.dir / "f.csv", "a;b\nx;1\ny;2;3\n");
  auto e = InjectInputFileWithoutCreatingTable(extra.pool, (extra.dir / "f.csv").string(), "t", -1, two, {});
  ASSERT_FALSE(e);
  // The error lists the fields of the offending line in brackets.
  EXPECT_NE(e.error().Message().find("wrong number of fields ([y 2 3])"), std::string::npos) << e.error().Message();
}

TEST(Loader, UnknownTypesRefused) {
  Db db;
  // Type names are matched in lower case, so "Date" is unknown. "timestamp" is refused for a table
  // column even though ColumnRules accepts it as a field type.
  util::Error e = CreateTable(db.pool, "t", {Col("a", "Date")});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "unknown data type (Date)");
  EXPECT_EQ(CreateTable(db.pool, "t", {Col("a", "timestamp")}).Message(), "unknown data type (timestamp)");
  // A backtick in the table name makes CreateTable return an error.
  EXPECT_TRUE(CreateTable(db.pool, "bad`name", {Col("a", "text")}));
}

TEST(Loader, Encodings) {
  struct Case {
    const char* charset;
    std::string bytes;
  };
  const Case cases[] = {
      {"Windows1252", "a\n\x80uro\xe9\n"},
      {"UTF-8 BOM",
       "\xEF\xBB\xBF"
       "a\n\xE2\x82\xACuro\xC3\xA9\n"},
      {"UTF-8", "a\n\xE2\x82\xACuro\xC3\xA9\n"},
      {"UTF-16 LE BOM", std::string("\xFF\xFE"
                                    "a\0\n\0\xAC\x20u\0r\0o\0\xE9\0\n\0",
                                    18)},
  };
  for (const Case& c : cases) {
    Db db;
    WriteFile(db.dir / "f.csv", c.bytes);
    auto n = InjectInputFile(db.pool, (db.dir / "f.csv").string(), "t", -1, Desc({Col("a", "text")}, ";", c.charset));
    ASSERT_TRUE(n) << c.charset << ": " << n.error().Message();
    EXPECT_EQ(db.Rows("t"), "\xE2\x82\xACuro\xC3\xA9\n") << c.charset;
  }
}

TEST(Loader, TwoIdColumnsGetOneKey) {
  Db db;
  WriteFile(db.dir / "f.csv", "shop;item;qty\n1;A;2\n1;B;3\n2;A;4\n");
  auto n = InjectInputFile(db.pool, (db.dir / "f.csv").string(), "t", -1,
                           Desc({Col("shop", "id"), Col("item", "id"), Col("qty", "decimal")}));
  ASSERT_TRUE(n) << n.error().Message();
  // Two id columns add one extra key column with the values joined by "_", for example shop 1 and
  // item A give 1_A.
  EXPECT_EQ(db.Rows("t"), "1|A|2|1_A\n1|B|3|1_B\n2|A|4|2_A\n");
  EXPECT_TRUE(TableExistAndIsNotEmpty(db.pool, "t"));
  EXPECT_FALSE(TableExistAndIsNotEmpty(db.pool, "none"));
}

TEST(FieldValues, DatesAndNumbers) {
  struct Case {
    std::string type;
    setup::ParsingOptions options;
    std::string in;
    std::string out;
  };
  // Dates that are all zeros, that fail to parse, that carry trailing time text or that are empty
  // become 1970-01-01. MM is read like mm, and single-digit days and months are accepted. With yy
  // the year 69 maps to 1969 and 68 to 2068. timestamp appends 00:00:00. An empty decimal becomes
  // 0. The second option removes grouping dots and the first turns the comma into a point. Text
  // and ids lose leading blanks.
  const std::vector<Case> cases = {
      {"date", {"", "", "yyyy-mm-dd"}, "0000-00-00", "1970-01-01"},
      {"date", {"", "", "dd/mm/yyyy"}, "00/00/0000", "1970-01-01"},
      {"date", {"", "", "dd/MM/yyyy"}, "7/3/2024", "2024-03-07"},
      {"date", {"", "", "dd.mm.yyyy"}, "31.12.2024 10:00", "1970-01-01"},
      {"date", {"", "", "dd.mm.yy"}, "01.02.69", "1969-02-01"},
      {"date", {"", "", "dd.mm.yy"}, "01.02.68", "2068-02-01"},
      {"date", {"", "", "yyyy-mm-dd"}, "", "1970-01-01"},
      {"timestamp", {"", "", "yyyy-mm-dd"}, "2024-05-01", "2024-05-01 00:00:00"},
      {"decimal", {}, "1500", "1500"},
      {"decimal", {}, "", "0"},
      {"decimal", {",", "", ""}, "1,5", "1.5"},
      {"decimal", {",", ".", ""}, "1.234,5", "1234.5"},
      {"text", {}, " \t x \x01", "x \x01"},
      {"id",
       {},
       "\xC2\xA0"
       "a ",
       "a"},
  };
  for (const Case& c : cases) {
    setup::FileDescription d;
    d.Columns = {{"c", c.type, c.options, ""}};
    auto rules = ColumnRules(d);
    ASSERT_TRUE(rules) << c.type;
    std::string out;
    ParseFieldValue(c.in, rules->at(0), out);
    EXPECT_EQ(out, c.out) << c.type << " " << c.in;
  }
}

}  // namespace
}  // namespace processing
