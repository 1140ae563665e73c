#include "dbtools/bulk_settings.hpp"

#include <sqlite3.h>

#include <string>

#include "util/format.hpp"

namespace dbtools {

namespace {

std::optional<std::int64_t> ReadPragma(sqlite3* db, const char* name) {
  const std::string sql = util::Format("PRAGMA %s", name);
  sqlite3_stmt* stmt = nullptr;
  std::optional<std::int64_t> value;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return value;
}

bool SetPragma(sqlite3* db, const char* name, std::int64_t value) {
  const std::string sql = util::Format("PRAGMA %s = %d", name, value);
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Sets name to value when keep(old) is false; returns the value replaced, or nothing
// when it could not be read or set, or was kept.
template <class Keep>
std::optional<std::int64_t> Replace(sqlite3* db, const char* name, std::int64_t value, Keep keep) {
  std::optional<std::int64_t> old = ReadPragma(db, name);
  if (!old || keep(*old) || !SetPragma(db, name, value)) return std::nullopt;
  return old;
}

// A cache_size value in KiB: negative values count KiB, positive ones pages.
std::int64_t CacheKiB(sqlite3* db, std::int64_t cache_size) {
  if (cache_size < 0) return -cache_size;
  const std::int64_t page = ReadPragma(db, "page_size").value_or(4096);
  return cache_size * page / 1024;
}

}  // namespace

BulkSettings::BulkSettings(sqlite3* db, Options options) : db_(db) {
  cache_size_ = Replace(db_, "cache_size", -options.cache_kib,
                        [&](std::int64_t old) { return CacheKiB(db_, old) <= options.cache_kib; });
  // A change of the temporary store drops the connection's temporary tables: it is made
  // only while the connection has no temporary database open.
  if (options.temp_in_file && sqlite3_db_filename(db_, "temp") == nullptr) {
    temp_store_ = Replace(db_, "temp_store", 1, [](std::int64_t old) { return old == 1; });
  }
  if (options.no_mmap) mmap_size_ = Replace(db_, "mmap_size", 0, [](std::int64_t old) { return old == 0; });
}

BulkSettings::~BulkSettings() {
  if (mmap_size_) SetPragma(db_, "mmap_size", *mmap_size_);
  if (temp_store_) SetPragma(db_, "temp_store", *temp_store_);
  if (cache_size_) SetPragma(db_, "cache_size", *cache_size_);
}

util::Error WithBulkSettings(Pool& pool, const util::Context& ctx, const std::function<util::Error(Conn&)>& body) {
  auto conn = pool.Acquire(ctx);
  if (!conn) return conn.error();
  BulkSettings settings(conn->Handle());
  return body(*conn);
}

}  // namespace dbtools
