#include "dbtools/utf8ci.hpp"

#include <gtest/gtest.h>

#include "dbtools/pool.hpp"
#include "support/temp_dir.hpp"

namespace {

using dbtools::CompareUTF8CI;
using namespace std::string_literals;

TEST(Utf8ciTest, Comparison) {
  struct Case {
    std::string a, b;
    int want;
  };
  const Case cases[] = {
      {"north", "NORTH", 0},
      {"Äpfel", "äpfel", 0},
      {"ÄPFEL", "äpfel", 0},
      {"straße", "STRASSE", 1},  // ß stays ß (0xC3 > 's')
      {"ПРИВЕТ", "привет", 0},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ", 0},                    // simple mapping: no final sigma
      {"ΣΊΣΥΦΟΣ", "σίσυφος", 1},                    // σ (U+03C3) > ς (U+03C2)
      {"İstanbul", "istanbul", 0},                  // U+0130 lower-cases to plain i
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", 0},  // Deseret capital and small letter
      {"é", "É", 0},
      {"e\xCC\x81", "é", -1},  // no normalisation
      {"Zebra", "ähnlich", -1},
      {"apple", "Banana", -1},
      {"Banana", "cherry", -1},
      {"a", "Ä", -1},
      {"abc", "ABCD", -1},
      {"", "", 0},
      {"", "a", -1},
      {"a\0b"s, "A\0C"s, -1},
      {"a"s, "a\0"s, -1},
      {"a\xFF"
       "b",
       "A\xEF\xBF\xBD"
       "B",
       0},                                                          // an invalid byte reads as U+FFFD
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 0},                  // overlong form: one U+FFFD per byte
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", 0},                  // truncated sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},  // surrogate
      {"\xFF", "\xF0\x90\x80\x80", -1},                             // U+FFFD sorts before U+10000
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareUTF8CI(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareUTF8CI(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    // The folds compare as the collation does.
    const int folded = dbtools::FoldUTF8CI(c.a).compare(dbtools::FoldUTF8CI(c.b));
    EXPECT_EQ(folded < 0 ? -1 : (folded > 0 ? 1 : 0), c.want) << c.a << " vs " << c.b;
  }
}

TEST(Utf8ciTest, CollationInSql) {
  testsupport::TempDir dir;
  auto pool = dbtools::Pool::Create((dir / "c.db").string());
  ASSERT_TRUE(pool);
  auto bg = util::Context::Background();
  ASSERT_TRUE(pool->Exec(bg, "CREATE TABLE t(name TEXT COLLATE UTF8CI)"));
  for (const char* n : {"cherry", "ähnlich", "Banana", "Zebra", "apple", "ÄHNLICH", "BANANA"}) {
    ASSERT_TRUE(pool->Exec(bg, "INSERT INTO t VALUES (?)", {n}));
  }
  auto rows = pool->Query(bg, "SELECT name, count(*) FROM t GROUP BY name ORDER BY name");
  ASSERT_TRUE(rows);
  std::vector<std::pair<std::string, int>> got;
  while (rows->Next()) {
    std::string key = rows->Text(0);
    // The group's representative is one of its members; compare it folded.
    got.emplace_back(key, static_cast<int>(rows->Int(1)));
  }
  ASSERT_EQ(got.size(), 5u);
  const char* order[] = {"apple", "banana", "cherry", "zebra", "ähnlich"};
  const int counts[] = {1, 2, 1, 1, 2};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(CompareUTF8CI(got[i].first, order[i]), 0) << got[i].first;
    EXPECT_EQ(got[i].second, counts[i]) << got[i].first;
  }
  EXPECT_EQ(pool->QueryRow(bg, "SELECT count(*) FROM t WHERE name = 'äHNLICH'")->at(0).AsInt(), 2);

  // A unique index uses the collation too.
  ASSERT_TRUE(pool->Exec(bg, "CREATE TABLE u(k TEXT COLLATE UTF8CI UNIQUE)"));
  ASSERT_TRUE(pool->Exec(bg, "INSERT INTO u VALUES ('Straße')"));
  EXPECT_FALSE(pool->Exec(bg, "INSERT INTO u VALUES ('STRAßE')"));
  EXPECT_TRUE(pool->Exec(bg, "INSERT INTO u VALUES ('STRASSE')"));
}

}  // namespace
