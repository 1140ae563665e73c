// Reads a downloaded table through its column list and copies its rows.

#include "app/features/cloud/lumex_table_copy.hpp"

#include <cctype>
#include <memory>
#include <utility>

#include "util/format.hpp"

namespace app {

namespace {

// Wraps a name in double quotes and doubles any inner ones: my"col becomes "my""col".
std::string Quote(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Reads the message and extended code of the connection's most recent error, so it must be called
// right after the call that failed.
util::Error SqliteError(sqlite3* db, std::string_view what) {
  return util::Error(std::string(what) + ": " + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

// Finalizes the statement when the StmtPtr goes out of scope, so every return in CopyInto and Open
// releases its statements.
struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

util::Result<StmtPtr> Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  // stmt may still be null on failure, and finalizing a null statement is a no-op.
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return util::Fail(SqliteError(db, "prepare"));
  }
  return StmtPtr(stmt);
}

}  // namespace

// Accepts leading blanks, then words of letters, digits, blanks or '_' that begin with a letter,
// then an optional "(digits)" or "(digits,digits)" with blanks allowed, then trailing blanks.
// "VARCHAR(10)" and "DECIMAL (10, 2)" are returned unchanged. "TEXT CHECK(x>0)" and "" give the
// empty text.
std::string PlainColumnType(std::string_view declared) {
  size_t i = 0;
  auto blank = [&] {
    while (i < declared.size() && declared[i] == ' ') ++i;
  };
  auto digits = [&] {
    size_t start = i;
    while (i < declared.size() && std::isdigit(static_cast<unsigned char>(declared[i]))) ++i;
    return i > start;
  };
  blank();
  size_t words = i;
  while (i < declared.size() &&
         (std::isalnum(static_cast<unsigned char>(declared[i])) || declared[i] == ' ' || declared[i] == '_')) {
    ++i;
  }
  // The first character after the blanks must be a letter, so "9INT" or "(10)" give the empty
  // text.
  if (i == words || !std::isalpha(static_cast<unsigned char>(declared[words]))) return {};
  if (i < declared.size() && declared[i] == '(') {
    ++i;
    blank();
    if (!digits()) return {};
    blank();
    if (i < declared.size() && declared[i] == ',') {
      ++i;
      blank();
      if (!digits()) return {};
      blank();
    }
    if (i >= declared.size() || declared[i] != ')') return {};
    ++i;
    blank();
  }
  // Any character left over gives the empty text, such as "INT-4" or "CHAR(2)x".
  if (i != declared.size()) return {};
  return std::string(declared);
}

util::Result<LumexSource> LumexSource::Open(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // source owns db from here on, so every failing return below closes the handle through the
  // destructor.
  LumexSource source(db, table);
  if (rc != SQLITE_OK) return util::Fail(SqliteError(db, "open downloaded table"));
  char* msg = nullptr;
  if (sqlite3_exec(db, "PRAGMA trusted_schema = OFF", nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg ? msg : "error";
    sqlite3_free(msg);
    return util::Fail(util::Error("open downloaded table: " + text));
  }
  auto stmt = Prepare(db, "SELECT name, type FROM pragma_table_info(?)");
  if (!stmt) return util::Fail(util::Errorf("read source columns: %w", stmt.error()));
  // The table name is bound as a parameter rather than spliced into the SQL, and SQLITE_TRANSIENT
  // makes SQLite keep its own copy.
  sqlite3_bind_text(stmt->get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    auto text = [&](int i) {
      const unsigned char* p = sqlite3_column_text(stmt->get(), i);
      return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt->get(), i)) : std::string();
    };
    // Names are kept as they are, while types are filtered. A refused type is stored empty, and
    // CopyInto then creates that column without a type.
    source.columns_.push_back({text(0), PlainColumnType(text(1))});
  }
  if (rc != SQLITE_DONE) return util::Fail(util::Errorf("read source columns: %w", SqliteError(db, "step")));
  if (source.columns_.empty()) {
    return util::Fail(util::Errorf("read source columns: the file holds no table %q", table));
  }
  return source;
}

// The other object's handle is set to null, so its destructor does not close the connection this
// one now owns.
LumexSource::LumexSource(LumexSource&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), table_(std::move(other.table_)), columns_(std::move(other.columns_)) {}

LumexSource::~LumexSource() {
  if (db_) sqlite3_close_v2(db_);
}

// Builds three matching lists from columns_. For an INTEGER column a and an untyped column b, defs
// is "a" INTEGER, "b", names is "a", "b" and marks is ?, ?. It then recreates target in dest and
// copies the rows one by one.
util::Error LumexSource::CopyInto(sqlite3* dest, const std::string& target) const {
  std::string defs, names, marks;
  for (const auto& c : columns_) {
    const std::string sep = defs.empty() ? "" : ", ";
    defs += sep + Quote(c.name) + (c.type.empty() ? "" : " " + c.type);
    names += sep + Quote(c.name);
    marks += sep + "?";
  }
  auto drop = Prepare(dest, "DROP TABLE IF EXISTS " + Quote(target));
  if (!drop) return util::Errorf("drop existing table: %w", drop.error());
  if (sqlite3_step(drop->get()) != SQLITE_DONE) {
    return util::Errorf("drop existing table: %w", SqliteError(dest, "step"));
  }
  auto create = Prepare(dest, "CREATE TABLE " + Quote(target) + " (" + defs + ")");
  if (!create) return util::Errorf("create table: %w", create.error());
  if (sqlite3_step(create->get()) != SQLITE_DONE) return util::Errorf("create table: %w", SqliteError(dest, "step"));

  auto read = Prepare(db_, "SELECT " + names + " FROM " + Quote(table_));
  if (!read) return util::Errorf("copy data: %w", read.error());
  auto insert = Prepare(dest, "INSERT INTO " + Quote(target) + " (" + names + ") VALUES (" + marks + ")");
  if (!insert) return util::Errorf("copy data: %w", insert.error());
  const int n = static_cast<int>(columns_.size());
  int rc;
  while ((rc = sqlite3_step(read->get())) == SQLITE_ROW) {
    // sqlite3_bind_value copies each value with its storage type, so integers, text and blobs
    // arrive as they were read.
    for (int i = 0; i < n; ++i) sqlite3_bind_value(insert->get(), i + 1, sqlite3_column_value(read->get(), i));
    if (sqlite3_step(insert->get()) != SQLITE_DONE) return util::Errorf("copy data: %w", SqliteError(dest, "insert"));
    // Reset lets the same insert run again. The next row's values overwrite all n bindings.
    sqlite3_reset(insert->get());
  }
  // The read loop stops on any code other than SQLITE_ROW, and only SQLITE_DONE means every row
  // was copied.
  if (rc != SQLITE_DONE) return util::Errorf("copy data: %w", SqliteError(db_, "read"));
  return {};
}

}  // namespace app
