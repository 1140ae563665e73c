/*
 * SQL helpers shared by processing steps: quoting of names and values, column lookups, conversion
 * of stored cells into calculation values, and BatchWriter. BatchWriter packs many rows into
 * multi-row INSERT or UPDATE ... FROM (VALUES ...) statements and steps them on a raw sqlite3
 * handle. StoredNumber reproduces how a number written with "%f" reads back from the database.
 * InTransaction wraps a body in begin, then rollback on failure or commit on success.
 */
#include "processing/sql.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

#include "dbtools/driver.hpp"
#include "dbtools/row_id.hpp"
#include "legacy/project_file.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"

namespace processing {

const util::Context& NeverCancelled() {
  static const util::Context ctx = util::Context::Background();
  return ctx;
}

std::string QuoteName(std::string_view name) { return "`" + legacy::SanitizeColumn(name) + "`"; }

// Unlike QuoteName, this does no sanitizing and only doubles each backtick, so a`b becomes `a``b`
// and the stored name survives unchanged.
std::string QuoteStoredName(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + "`";
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

std::string NameList(const std::vector<std::string>& names) {
  return Join(legacy::EscapeAndSanitizeColumns(names), ", ");
}

// For ids a and b with prefix "s.", the result is s.`a` || '__' || s.`b`, with the names as
// QuoteName sanitizes them.
std::string ItemKeyExpression(const std::vector<std::string>& ids, std::string_view prefix) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += " || '__' || ";
    out += prefix;
    out += QuoteName(ids[i]);
  }
  return out;
}

std::string QuoteValue(std::string_view text) { return "'" + legacy::SanitizeValue(text) + "'"; }

util::Error ClearNodeTable(legacy::ProjectFile& project, const std::string& table) {
  if (auto r = project.Db.Exec(NeverCancelled(), util::Format("DELETE FROM %s", QuoteName(table))); !r) {
    return util::Errorf("error clearing data from '%s' : %w", table, r.error());
  }
  return {};
}

util::Result<std::vector<std::string>> StateIdColumns(legacy::ProjectFile& project) {
  return project.GetColumnsOfType(legacy::kStateTable, "ID");
}

util::Result<std::vector<std::string>> DefinedColumns(dbtools::Pool& db, std::string_view table) {
  auto rows = db.Query(NeverCancelled(), "SELECT name FROM pragma_table_info(?)", {std::string(table)});
  if (!rows) return util::Fail(rows.error());
  std::vector<std::string> names;
  while (rows->Next()) names.emplace_back(rows->TextView(0));
  if (util::Error e = rows->Err()) return util::Fail(e);
  return names;
}

util::Result<std::string> RowIdName(dbtools::Pool& db, std::string_view table) {
  auto columns = DefinedColumns(db, table);
  if (!columns) return util::Fail(columns.error());
  return dbtools::RowIdNameAmong(*columns, table);
}

double StoredNumber(double value) {
  // NaN fails value == value; NaN and both infinities are stored as 0.
  if (!(value == value) || value == std::numeric_limits<double>::infinity() ||
      value == -std::numeric_limits<double>::infinity()) {
    return 0;
  }
  // The "%f" text, then the database's reading of that literal: a 64-bit
  // significand of at most 19 digits and a power of ten applied in extended precision.
  char buf[400];
  // Six decimals in fixed form; 400 bytes hold the largest double's 309 integer digits plus sign,
  // point and fraction.
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 6);
  const char* z = buf;
  const char* end = res.ptr;
  bool negative = false;
  if (z < end && *z == '-') {
    negative = true;
    ++z;
  }
  // Once s reaches kLimit, another s * 10 + 9 could overflow. Further integer digits then only
  // raise the exponent d, and further fraction digits are dropped.
  constexpr std::int64_t kLimit = (std::numeric_limits<std::int64_t>::max() - 9) / 10;
  std::int64_t s = 0;
  int d = 0;
  while (z < end && *z >= '0' && *z <= '9') {
    s = s * 10 + (*z - '0');
    ++z;
    if (s >= kLimit) {
      while (z < end && *z >= '0' && *z <= '9') {
        ++z;
        ++d;
      }
    }
  }
  if (z < end && *z == '.') {
    ++z;
    while (z < end && *z >= '0' && *z <= '9') {
      if (s < kLimit) {
        s = s * 10 + (*z - '0');
        --d;
      }
      ++z;
    }
  }
  int e = d;
  int esign = 1;
  if (e < 0) {
    esign = -1;
    e = -e;
  }
  if (s == 0) return negative ? -0.0 : 0.0;
  // Trailing zeros are divided out, and a positive exponent is folded into s while it fits. For
  // 0.1 the text "0.100000" gives s = 100000 and e = 6; this reduces to s = 1, e = 1, and the
  // result is 1 / 10. For 2.5 it gives 25 / 10.
  while (e > 0) {
    if (esign > 0) {
      if (s >= std::numeric_limits<std::int64_t>::max() / 10) break;
      s *= 10;
    } else {
      if (s % 10 != 0) break;
      s /= 10;
    }
    --e;
  }
  if (negative) s = -s;
  if (e == 0) return static_cast<double>(s);
  long double scale = 1.0;
  // The scale is 10 to the power e % 22, built one factor at a time, then multiplied by 10^22 for
  // each remaining step, all in long double; e = 25 builds 10^3 and then 10^22.
  while (e % 22) {
    scale *= 1.0e+1L;
    e -= 1;
  }
  while (e > 0) {
    scale *= 1.0e+22L;
    e -= 22;
  }
  const long double r = esign < 0 ? static_cast<long double>(s) / scale : static_cast<long double>(s) * scale;
  return static_cast<double>(r);
}

util::Error KeyTypeError(dbtools::Value::Type type, std::string_view idColumn) {
  // NULL gets its own message; integers, reals and blobs all report "not a text".
  if (type == dbtools::Value::Type::Null) return util::Errorf("item ID in column '%s' is NULL", std::string(idColumn));
  return util::Errorf("item ID in column '%s' is not a text", std::string(idColumn));
}

util::Result<std::string_view> KeyText(const dbtools::Rows& rows, int column, std::string_view idColumn) {
  const dbtools::Value::Type type = rows.ColumnType(column);
  if (type == dbtools::Value::Type::Text) return rows.TextView(column);
  return util::Fail(KeyTypeError(type, idColumn));
}

// An exact match ignoring case, so "DATE" and "DateTime" count, while any longer declared type
// does not.
bool IsDateDeclType(const char* declType) {
  if (declType == nullptr) return false;
  std::string t(declType);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return t == "timestamp" || t == "datetime" || t == "date";
}

namespace {

using calculation::DateTime;

// Reads exactly n ASCII digits starting at `at`; it is false past the end or at any non-digit, and
// out may then hold a partial value.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The time stamp forms a date column's text may hold: "YYYY-MM-DD", optionally
// followed by " hh:mm", ":ss", a fraction of up to nine digits and a "+hh:mm" zone
// ("T" may stand for the blank; a final "Z" is dropped).
std::optional<DateTime> ParseStamp(std::string_view s) {
  using namespace std::chrono;
  if (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
  int y, mo, dd;
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, dd)) {
    return std::nullopt;
  }
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(dd))};
  // ok() rejects impossible dates such as a 30th of February.
  if (!ymd.ok()) return std::nullopt;
  sys_time<microseconds> t = sys_days(ymd);
  std::size_t i = 10;
  if (i == s.size()) return t;
  int h, mi;
  if ((s[i] != ' ' && s[i] != 'T') || !Digits(s, i + 1, 2, h) || i + 3 >= s.size() || s[i + 3] != ':' ||
      !Digits(s, i + 4, 2, mi) || h > 23 || mi > 59) {
    return std::nullopt;
  }
  t += hours(h) + minutes(mi);
  i += 6;
  if (i == s.size()) return t;
  int sec;
  if (s[i] != ':' || !Digits(s, i + 1, 2, sec) || sec > 59) return std::nullopt;
  t += seconds(sec);
  i += 3;
  // At most nine fraction digits are read, so a tenth digit is left where the zone sign should be
  // and fails the parse. The fraction is scaled to microseconds: "5" adds 500000, and "1234567" is
  // cut to 123456.
  if (i < s.size() && s[i] == '.') {
    std::size_t j = i + 1;
    std::int64_t frac = 0;
    int n = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && n < 9) {
      frac = frac * 10 + (s[j] - '0');
      ++j;
      ++n;
    }
    if (n == 0) return std::nullopt;
    while (n < 6) {
      frac *= 10;
      ++n;
    }
    while (n > 6) {
      frac /= 10;
      --n;
    }
    t += microseconds(frac);
    i = j;
  }
  if (i == s.size()) return t;
  int zh, zm;
  if ((s[i] != '+' && s[i] != '-') || !Digits(s, i + 1, 2, zh) || i + 3 >= s.size() || s[i + 3] != ':' ||
      !Digits(s, i + 4, 2, zm) || i + 6 != s.size()) {
    return std::nullopt;
  }
  const minutes offset = hours(zh) + minutes(zm);
  // A "+hh:mm" zone is ahead of UTC, so subtracting the offset gives UTC; "-" adds it.
  return s[i] == '+' ? t - offset : t + offset;
}

}  // namespace

calculation::Value CellFormulaValue(dbtools::Value::Type type, std::int64_t integer, double real, std::string_view text,
                                    bool dateColumn) {
  using calculation::Value;
  switch (type) {
    case dbtools::Value::Type::Null:
      return Value::Absent();
    case dbtools::Value::Type::Integer: {
      if (!dateColumn) return Value::Integer(integer);
      using namespace std::chrono;
      // A count of milliseconds when too large to be seconds.
      if (integer > 1'000'000'000'000 || integer < -1'000'000'000'000) {
        return Value::Date(DateTime(milliseconds(integer)));
      }
      return Value::Date(DateTime(seconds(integer)));
    }
    // Reals pass through as numbers even in a date column.
    case dbtools::Value::Type::Real:
      return Value::Number(real);
    case dbtools::Value::Type::Text:
    case dbtools::Value::Type::Blob: {
      if (!dateColumn) return Value::Text(text);
      using namespace std::chrono;
      if (auto t = ParseStamp(text)) return Value::Date(*t);
      // An unreadable stamp reads as the zero time, 0001-01-01 00:00:00 UTC.
      return Value::Date(DateTime(sys_days(year(1) / January / 1)));
    }
  }
  return Value::Absent();
}

calculation::Value FormulaValue(const dbtools::Rows& rows, int column, bool dateColumn) {
  const dbtools::Value::Type type = rows.ColumnType(column);
  switch (type) {
    case dbtools::Value::Type::Integer:
      return CellFormulaValue(type, rows.Int(column), 0, {}, dateColumn);
    case dbtools::Value::Type::Real:
      return CellFormulaValue(type, 0, rows.Real(column), {}, dateColumn);
    case dbtools::Value::Type::Text:
    case dbtools::Value::Type::Blob:
      return CellFormulaValue(type, 0, 0, rows.TextView(column), dateColumn);
    case dbtools::Value::Type::Null:
      break;
  }
  return calculation::Value::Absent();
}

// head is everything before VALUES, and width is the number of placeholders in each row group.
BatchWriter BatchWriter::ForInsert(std::string head, int width) {
  BatchWriter w;
  w.head_ = std::move(head) + " VALUES ";
  w.width_ = width;
  return w;
}

// Each row binds two values: the row id to column1 and the new value to column2, which the join in
// tail_ matches.
BatchWriter BatchWriter::ForUpdate(std::string_view table, std::string_view column, std::string_view rowid) {
  BatchWriter w;
  w.width_ = 2;
  w.head_ = util::Format("UPDATE %s SET %s = v.column2 FROM (VALUES ", QuoteName(table), QuoteName(column));
  w.tail_ = util::Format(") AS v WHERE %s.%s = v.column1", QuoteName(table), rowid);
  return w;
}

// With width 2 and 3 rows this gives head_, then (?, ?), (?, ?), (?, ?), then tail_.
std::string BatchWriter::Statement(std::size_t rows) const {
  std::string group = "(";
  for (int i = 0; i < width_; ++i) group += i == 0 ? "?" : ", ?";
  group += ")";
  std::string sql = head_;
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) sql += ", ";
    sql += group;
  }
  sql += tail_;
  return sql;
}

namespace {

int BindValue(sqlite3_stmt* stmt, int param, const dbtools::Value& v) {
  switch (v.type()) {
    case dbtools::Value::Type::Null:
      return sqlite3_bind_null(stmt, param);
    case dbtools::Value::Type::Integer:
      return sqlite3_bind_int64(stmt, param, v.AsInt());
    case dbtools::Value::Type::Real:
      return sqlite3_bind_double(stmt, param, v.AsReal());
    case dbtools::Value::Type::Text:
    case dbtools::Value::Type::Blob: {
      // Text and blob both arrive as bytes through AsText; SQLITE_TRANSIENT makes SQLite copy them
      // before the local string is destroyed.
      std::string bytes = v.AsText();
      if (v.type() == dbtools::Value::Type::Blob) {
        return sqlite3_bind_blob64(stmt, param, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      }
      return sqlite3_bind_text64(stmt, param, bytes.data(), bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
  return SQLITE_MISUSE;
}

}  // namespace

util::Error BatchWriter::RunOn(dbtools::Tx& tx, std::size_t rows, const RowFiller& fill,
                               const ErrorMapper& mapError) const {
  // One buffer is reused for every row and is not cleared between calls to fill, so an entry fill
  // does not write keeps the previous row's value.
  std::vector<dbtools::Value> values(static_cast<std::size_t>(width_));
  return RunOnBound(
      tx, rows,
      [&](std::size_t i, sqlite3_stmt* stmt, int first) {
        fill(i, values.data());
        for (int k = 0; k < width_; ++k) {
          if (int rc = BindValue(stmt, first + k, values[static_cast<std::size_t>(k)]); rc != SQLITE_OK) return rc;
        }
        return SQLITE_OK;
      },
      mapError);
}

util::Error BatchWriter::RunOnBound(dbtools::Tx& tx, std::size_t rows, const RowBinder& bind,
                                    const ErrorMapper& mapError) const {
  return RunOnConnection(tx.Handle(), rows, bind, mapError);
}

util::Error BatchWriter::RunOnConnection(sqlite3* db, std::size_t rows, const RowBinder& bind,
                                         const ErrorMapper& mapError, std::size_t perStatement) const {
  const std::size_t width = static_cast<std::size_t>(width_);
  // Rows per statement: enough to amortise each step, well inside the limit of
  // bound values.
  const std::size_t per =
      std::max<std::size_t>(1, std::min<std::size_t>(perStatement, perStatement * 4000 / 64 / width));
  std::size_t done = 0;
  auto run = [&](std::size_t count) -> util::Error {
    const std::string sql = Statement(count);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
      return util::WrapErr(util::Error(sqlite3_errmsg(db)), "error executing query (%s)", sql);
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(stmt, sqlite3_finalize);
    // The full-size statement is stepped while a whole batch remains; the leftover rows then get a
    // second statement sized exactly to them. For example, 150 rows at 64 per statement run as 64,
    // 64 and 22.
    while (rows - done >= count) {
      int rc = SQLITE_OK;
      for (std::size_t r = 0; r < count && rc == SQLITE_OK; ++r) {
        // Row r's parameters start at r * width + 1, since SQLite numbers parameters from 1.
        rc = bind(done + r, stmt, static_cast<int>(r * width) + 1);
      }
      if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
      if (rc != SQLITE_DONE) {
        util::Error err(sqlite3_errmsg(db));
        // The statement is reset before the error is returned. mapError receives done, the index
        // of the first row of the failed batch, and a mapped error replaces the wrapped one.
        sqlite3_reset(stmt);
        if (mapError) return mapError(done, err);
        return util::WrapErr(err, "error executing query (%s)", sql);
      }
      sqlite3_reset(stmt);
      done += count;
    }
    return {};
  };
  if (rows >= per) {
    if (util::Error e = run(per)) return e;
  }
  if (rows > done) {
    if (util::Error e = run(rows - done)) return e;
  }
  return {};
}

util::Error BatchWriter::Run(dbtools::Pool& db, std::size_t rows, const RowFiller& fill,
                             const ErrorMapper& mapError) const {
  // The whole run shares one transaction, so a failure in any batch rolls back every batch before
  // it.
  return InTransaction(db, [&](dbtools::Tx& tx) { return RunOn(tx, rows, fill, mapError); });
}

util::Error BatchWriter::RunBound(dbtools::Pool& db, std::size_t rows, const RowBinder& bind,
                                  const ErrorMapper& mapError) const {
  return InTransaction(db, [&](dbtools::Tx& tx) { return RunOnBound(tx, rows, bind, mapError); });
}

namespace {

constexpr std::int64_t kScanCacheKiB = 2048;

}  // namespace

ScanCache::ScanCache(sqlite3* db)
    : settings_(db, {.cache_kib = kScanCacheKiB, .temp_in_file = false, .no_mmap = false}) {}

util::Error ExecQuery(sqlite3* db, const std::string& sql) {
  if (util::Error e = dbtools::ExecRaw(db, sql)) return util::WrapErr(e, "error executing query (%s)", sql);
  return {};
}

// The handle's own mutex serialises other threads' calls on this connection while the lock lives;
// when SQLite is not in serialized mode, sqlite3_db_mutex returns NULL and enter and leave do
// nothing.
ConnectionLock::ConnectionLock(sqlite3* db) : db_(db) { sqlite3_mutex_enter(sqlite3_db_mutex(db_)); }

ConnectionLock::~ConnectionLock() { sqlite3_mutex_leave(sqlite3_db_mutex(db_)); }

util::Error InTransaction(dbtools::Pool& db, const std::function<util::Error(dbtools::Tx&)>& body) {
  auto tx = db.Begin(NeverCancelled());
  if (!tx) return util::WrapErr(tx.error(), "error beginning transaction");
  if (util::Error e = body(*tx)) {
    // If the rollback also fails, its error is added to the body's error, and the body's error is
    // what the caller sees either way.
    if (util::Error rb = tx->Rollback()) return util::WrapErr(e, "error performing rollback on transaction (%v)", rb);
    return e;
  }
  if (util::Error e = tx->Commit()) return util::WrapErr(e, "error committing transaction");
  return {};
}

}  // namespace processing
