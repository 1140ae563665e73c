/*
 * Compares and keys texts as SQLite's collations would, so in-memory ordering and equality agree
 * with the database. Utf8Ci goes to dbtools, NoCase folds only ASCII letters, and Binary and
 * unknown collations use byte order. ColumnCollation reads a column's declared collation from
 * SQLite metadata, and AffinityOf maps a declared type to a column affinity.
 */
#include "processing/collation.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "dbtools/utf8ci.hpp"
#include "legacy/sanitize.hpp"

namespace processing {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII-only case folding; an empty word is found in any text, even an empty one.
bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k) same = LowerAscii(text[i + k]) == LowerAscii(word[k]);
    if (same) return true;
  }
  return false;
}

}  // namespace

int CompareText(std::string_view a, std::string_view b, Collation c) {
  switch (c) {
    case Collation::Utf8Ci:
      return dbtools::CompareUTF8CI(a, b);
    // Bytes are compared unsigned after folding, and a prefix sorts first: "ab" against "ABc" ties
    // on two bytes, then returns -1 by length.
    case Collation::NoCase: {
      const std::size_t n = std::min(a.size(), b.size());
      for (std::size_t k = 0; k < n; ++k) {
        const auto x = static_cast<unsigned char>(LowerAscii(a[k]));
        const auto y = static_cast<unsigned char>(LowerAscii(b[k]));
        if (x != y) return x < y ? -1 : 1;
      }
      return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    // Other has no known rule here, so it is ordered as plain bytes.
    case Collation::Binary:
    case Collation::Other:
      break;
  }
  const std::size_t n = std::min(a.size(), b.size());
  if (int r = std::memcmp(a.data(), b.data(), n); r != 0) return r < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::optional<std::string> EqualityKey(std::string_view text, Collation c) {
  switch (c) {
    case Collation::Binary:
      return std::string(text);
    case Collation::NoCase: {
      std::string out(text);
      for (char& ch : out) ch = LowerAscii(ch);
      return out;
    }
    case Collation::Utf8Ci:
      return dbtools::FoldUTF8CI(text);
    // No key is given for Other, since equal bytes are the only equality known for it.
    case Collation::Other:
      break;
  }
  return std::nullopt;
}

util::Result<Collation> ColumnCollation(dbtools::Conn& conn, std::string_view table, const std::string& column) {
  const char* declType = nullptr;
  const char* collSeq = nullptr;
  int notNull = 0, pk = 0, autoinc = 0;
  const std::string name = legacy::SanitizeColumn(column);
  const std::string tableName(table);
  if (sqlite3_table_column_metadata(conn.Handle(), "main", tableName.c_str(), name.c_str(), &declType, &collSeq,
                                    &notNull, &pk, &autoinc) != SQLITE_OK) {
    return util::Fail(util::Error(sqlite3_errmsg(conn.Handle())));
  }
  // A column with no declared collation counts as BINARY; uppercasing makes "nocase" match NoCase.
  std::string coll = collSeq ? collSeq : "BINARY";
  for (char& ch : coll) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  if (coll == "UTF8CI") return Collation::Utf8Ci;
  if (coll == "NOCASE") return Collation::NoCase;
  if (coll == "BINARY") return Collation::Binary;
  return Collation::Other;
}

// The checks run in SQLite's affinity order, so INT wins: "FLOATING POINT" contains INT and gives
// Integer. An empty type gives Blob, and anything unmatched gives Numeric.
Affinity AffinityOf(std::string_view declType) {
  if (ContainsNoCase(declType, "INT")) return Affinity::Integer;
  if (ContainsNoCase(declType, "CHAR") || ContainsNoCase(declType, "CLOB") || ContainsNoCase(declType, "TEXT")) {
    return Affinity::Text;
  }
  if (declType.empty() || ContainsNoCase(declType, "BLOB")) return Affinity::Blob;
  if (ContainsNoCase(declType, "REAL") || ContainsNoCase(declType, "FLOA") || ContainsNoCase(declType, "DOUB")) {
    return Affinity::Real;
  }
  return Affinity::Numeric;
}

}  // namespace processing
