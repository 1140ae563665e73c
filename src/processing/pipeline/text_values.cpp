/*
 * Turns column values of SQLite result rows into text according to each value's stored type. The
 * statement's declared column types are used to recognise date columns. DeclaredTypes is read once
 * per prepared statement, and its entries are passed to ReadText for each column of each row.
 */
#include "processing/pipeline/text_values.hpp"

#include <sqlite3.h>

#include "dates/dates.hpp"
#include "util/numbers.hpp"

namespace processing {

namespace {

// Compared against the lower-cased types from DeclaredTypes, so DATE and DateTime match too.
bool IsDateType(const std::string& t) { return t == "date" || t == "datetime" || t == "timestamp"; }

// The text of a date column in the forms SQLite stores them; empty when it is none.
std::string DateText(std::string_view text) {
  static constexpr std::string_view kLayouts[] = {"2006-01-02 15:04:05", "2006-01-02T15:04:05", "2006-01-02 15:04",
                                                  "2006-01-02T15:04", "2006-01-02"};
  // Layouts are tried in order and the first that parses wins. Text matching none, such as "soon",
  // yields empty, and ReadText then returns it unchanged.
  for (std::string_view layout : kLayouts) {
    if (auto t = dates::Parse(layout, text)) return dates::Format(*t, "2006-01-02T15:04:05Z");
  }
  return {};
}

}  // namespace

std::vector<std::string> DeclaredTypes(const dbtools::Stmt& stmt) {
  std::vector<std::string> out;
  const int n = sqlite3_column_count(stmt.Handle());
  for (int i = 0; i < n; ++i) {
    // SQLite gives no declared type for an expression column such as sum(x). It becomes an empty
    // string and is never treated as a date.
    const char* t = sqlite3_column_decltype(stmt.Handle(), i);
    std::string s = t ? t : "";
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out.push_back(std::move(s));
  }
  return out;
}

util::Result<std::string> ReadText(const dbtools::Rows& rows, int i, const std::string& declared_type,
                                   bool null_as_empty) {
  switch (rows.ColumnType(i)) {
    case dbtools::Value::Type::Null:
      if (null_as_empty) return std::string();
      return util::Fail(util::Error("converting NULL to string is unsupported"));
    case dbtools::Value::Type::Integer:
      return std::to_string(rows.Int(i));
    case dbtools::Value::Type::Real:
      return util::FormatShortest(rows.Real(i));
    case dbtools::Value::Type::Text: {
      std::string text = rows.Text(i);
      if (IsDateType(declared_type)) {
        if (std::string d = DateText(text); !d.empty()) return d;
      }
      return text;
    }
    case dbtools::Value::Type::Blob:
      return rows.Text(i);
  }
  return std::string();
}

}  // namespace processing
