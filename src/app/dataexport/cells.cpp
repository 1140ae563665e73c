/*
 * Turns query cursors and JSON data pages into export rows of typed cells. Both row sources fill
 * the caller's Row one row at a time: JsonRowSource looks each column up by name, and
 * QueryRowSource reads cells by position through a CellReader, StoredCell by default. Date columns
 * have integers or texts converted to DateTime by StoredCell, ParseDateTimeText and CellFromJson.
 */
#include "app/dataexport/cells.hpp"

#include <charconv>

#include "dates/dates.hpp"

namespace dataexport {

namespace {

// Succeeds only when the n characters at `at` exist and all of them are consumed by the integer
// parse.
bool Digits(std::string_view text, std::size_t at, std::size_t n, int& out) {
  if (text.size() < at + n) return false;
  const auto r = std::from_chars(text.data() + at, text.data() + at + n, out);
  return r.ec == std::errc() && r.ptr == text.data() + at + n;
}

class JsonRowSource final : public RowSource {
 public:
  JsonRowSource(const std::vector<nlohmann::ordered_json>& rows, const std::vector<legacy::XmlColumn>& columns)
      : rows_(rows), columns_(columns) {}  // the columns are copied: callers often pass a temporary

  util::Result<bool> Next(Row& row) override {
    if (next_ >= rows_.size()) return false;
    const nlohmann::ordered_json& source = rows_[next_++];
    // Resets every cell to null, so a column absent from this row never keeps the previous row's
    // value.
    row.assign(columns_.size(), Cell{});
    // A non-object row yields a row of nulls rather than an error.
    if (!source.is_object()) return true;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const auto it = source.find(columns_[i].Name);
      if (it != source.end()) row[i] = CellFromJson(*it, columns_[i].ColumnType == "Date");
    }
    return true;
  }

 private:
  const std::vector<nlohmann::ordered_json>& rows_;
  const std::vector<legacy::XmlColumn> columns_;
  std::size_t next_ = 0;
};

class QueryRowSource final : public RowSource {
 public:
  QueryRowSource(dbtools::Rows& rows, const std::vector<legacy::XmlColumn>& columns, CellReader read)
      : rows_(rows), read_(read) {
    for (const auto& c : columns) date_.push_back(c.ColumnType == "Date");
  }

  util::Result<bool> Next(Row& row) override {
    // Next returning false means either the end or a failure; Err tells them apart.
    if (!rows_.Next()) {
      if (util::Error err = rows_.Err()) return util::Fail(err);
      return false;
    }
    row.resize(date_.size());
    for (std::size_t i = 0; i < date_.size(); ++i) row[i] = read_(rows_, static_cast<int>(i), date_[i]);
    return true;
  }

 private:
  dbtools::Rows& rows_;
  CellReader read_;
  std::vector<bool> date_;
};

}  // namespace

Cell StoredCell(const dbtools::Rows& rows, int i, bool date_column) {
  switch (rows.ColumnType(i)) {
    case dbtools::Value::Type::Null:
      return std::monostate{};
    case dbtools::Value::Type::Integer: {
      const std::int64_t v = rows.Int(i);
      if (!date_column) return v;
      // Values beyond 10^12 in magnitude are taken as milliseconds, others as seconds. For
      // example, 1700000000 is read as seconds and 1700000000000 as milliseconds, both the same
      // instant.
      const bool millis = v > 1'000'000'000'000 || v < -1'000'000'000'000;
      return DateTime(millis ? std::chrono::microseconds(v * 1000) : std::chrono::microseconds(v * 1'000'000));
    }
    case dbtools::Value::Type::Real:
      return rows.Real(i);
    case dbtools::Value::Type::Text:
    case dbtools::Value::Type::Blob:
      break;
  }
  // Text and blob values are read as text; on a Date column, text that does not parse stays text.
  std::string text = rows.Text(i);
  if (date_column) {
    if (auto t = ParseDateTimeText(text)) return *t;
  }
  return text;
}

std::optional<DateTime> ParseDateTimeText(std::string_view text) {
  // The first ten characters must form a date; exactly ten characters means midnight of that day.
  auto day = dates::ParseIsoDate(text.substr(0, 10));
  if (!day) return std::nullopt;
  DateTime t = *day;
  if (text.size() == 10) return t;
  if (text[10] != 'T' && text[10] != ' ') return std::nullopt;
  int h = 0;
  int m = 0;
  int s = 0;
  // Hours and minutes are required after the separator, while seconds are optional. For example,
  // "2024-02-29 10:05" is 10:05:00 and "2024-02-29T10" fails.
  if (!Digits(text, 11, 2, h) || text.size() < 14 || text[13] != ':' || !Digits(text, 14, 2, m)) return std::nullopt;
  std::size_t pos = 16;
  if (text.size() > pos && text[pos] == ':') {
    if (!Digits(text, 17, 2, s)) return std::nullopt;
    pos = 19;
  }
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  t += std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
  if (text.size() > pos && text[pos] == '.') {
    std::int64_t micros = 0;
    int digits = 0;
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      if (digits < 6) {
        micros = micros * 10 + (text[pos] - '0');
        ++digits;
      }
    }
    while (digits++ < 6) micros *= 10;
    t += std::chrono::microseconds(micros);
  }
  return t;  // a zone after the time is read as UTC, as the data pages write it
}

Cell CellFromJson(const nlohmann::ordered_json& value, bool date_column) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
      return std::monostate{};
    case nlohmann::ordered_json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
      return value.get<std::int64_t>();
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const auto v = value.get<std::uint64_t>();
      // Unsigned values above INT64_MAX become doubles, losing precision rather than wrapping
      // negative.
      if (v > static_cast<std::uint64_t>(INT64_MAX)) return static_cast<double>(v);
      return static_cast<std::int64_t>(v);
    }
    case nlohmann::ordered_json::value_t::number_float:
      return value.get<double>();
    case nlohmann::ordered_json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (date_column) {
        if (auto t = ParseDateTimeText(text)) return *t;
      }
      return text;
    }
    default:
      // Arrays and objects become compact JSON text, with invalid UTF-8 replaced instead of
      // throwing.
      return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
}

std::unique_ptr<RowSource> QueryRows(dbtools::Rows& rows, const std::vector<legacy::XmlColumn>& columns,
                                     CellReader read) {
  return std::make_unique<QueryRowSource>(rows, columns, read);
}

std::unique_ptr<RowSource> JsonRows(const std::vector<nlohmann::ordered_json>& rows,
                                    const std::vector<legacy::XmlColumn>& columns) {
  return std::make_unique<JsonRowSource>(rows, columns);
}

}  // namespace dataexport
