/*
 * Checks the legacy quoting helpers: SanitizeColumn turns backticks, quotes and brackets in names
 * into ´ or _ and drops NUL bytes, SanitizeValue doubles single quotes and drops NULs, and
 * EscapeAndSanitizeColumns wraps each sanitized name in backticks. The last test splices both into
 * SQL on a fresh pool and reads the text back unchanged as data.
 */
#include "legacy/sanitize.hpp"

#include <gtest/gtest.h>

#include "dbtools/pool.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::string_literals;

TEST(SanitizeTest, Column) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"we'ird [x]", "we´ird _x_"}, {"a`b\"c", "a´b´c"}, {" Mixed Case ", " Mixed Case "},
      {"ä%_;--", "ä%_;--"},         {"a\0b`\0"s, "ab´"}, {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(legacy::SanitizeColumn(c.in), c.want) << c.in;
    // Sanitizing twice gives the same result, so names that are already sanitized pass through
    // unchanged.
    EXPECT_EQ(legacy::SanitizeColumn(legacy::SanitizeColumn(c.in)), c.want) << c.in;
  }
  EXPECT_EQ(legacy::EscapeAndSanitizeColumns({"we'ird [x]", "", "b"}),
            (std::vector<std::string>{"`we´ird _x_`", "``", "`b`"}));
  EXPECT_TRUE(legacy::EscapeAndSanitizeColumns({}).empty());
}

TEST(SanitizeTest, Value) {
  EXPECT_EQ(legacy::SanitizeValue("O'Neil"), "O''Neil");
  // Both NUL bytes vanish and the single quote is doubled, so a\0b'\0 becomes ab''.
  EXPECT_EQ(legacy::SanitizeValue("a\0b'\0"s), "ab''");
  EXPECT_EQ(legacy::SanitizeValue("50%_x\\"), "50%_x\\");
  EXPECT_EQ(legacy::SanitizeValue(""), "");
}

// Spliced names and values cannot leave their quotes.
TEST(SanitizeTest, SplicedTextStaysQuoted) {
  testsupport::TempDir dir;
  auto pool = dbtools::Pool::Create((dir / "s.db").string());
  ASSERT_TRUE(pool);
  auto bg = util::Context::Background();
  // A NUL would end the statement text inside the quotes.
  const std::string col = "x\0`]; DROP TABLE t; --'\"["s;
  const std::string val = "it's'); DROP TABLE t; --\0"s;
  std::string name = legacy::EscapeAndSanitizeColumns({col})[0];
  ASSERT_TRUE(pool->Exec(bg, "CREATE TABLE t(" + name + " TEXT)"));
  ASSERT_TRUE(pool->Exec(bg, "INSERT INTO t(" + name + ") VALUES ('" + legacy::SanitizeValue(val) + "')"));
  auto row = pool->QueryRow(bg, "SELECT " + name + " FROM t");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->at(0).AsText(), "it's'); DROP TABLE t; --");
  auto cols = pool->QueryRow(bg, "SELECT name FROM pragma_table_info('t')");
  ASSERT_TRUE(cols);
  // The column was created under the sanitized name, without the backticks that wrapped it in the
  // statement.
  EXPECT_EQ(cols->at(0).AsText(), legacy::SanitizeColumn(col));
}

}  // namespace
