/*
 * Builds a table in a private in-memory database whose pages lie in one growable buffer, then
 * lends that buffer to another connection without copying it. The MemoryTable keeps its private
 * connection, which owns the buffer. Attach maps the same buffer read-only under a new schema, and
 * the destructor detaches each schema, leaking the table whose detach fails.
 */
#include "dbtools/memory_table.hpp"

#include <sqlite3.h>

#include <limits>

#include "dbtools/driver.hpp"
#include "util/format.hpp"

namespace dbtools {

// A small page cache moves the pages into the one buffer as they fill, so the rows take
// their room about once. Only the building thread uses the connection: no locking per call.
util::Result<MemoryTable> MemoryTable::Build(const std::string& create, const Fill& fill) {
  MemoryTable table;
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is owned before rc is checked, because sqlite3_open_v2 can return a handle even
  // when it fails.
  table.db_ = Connection(db, sqlite3_close_v2);
  if (rc != SQLITE_OK) return util::Fail(util::Error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  // An empty, resizable image that SQLite frees on close puts every page in one buffer.
  if (sqlite3_deserialize(db, "main", nullptr, 0, 0, SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) !=
      SQLITE_OK) {
    return util::Fail(util::Error(sqlite3_errmsg(db)));
  }
  sqlite3_int64 limit = std::numeric_limits<sqlite3_int64>::max() / 4;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_SIZE_LIMIT, &limit);
  for (const std::string& sql : {std::string("PRAGMA journal_mode = OFF"), std::string("PRAGMA cache_size = -2048")}) {
    if (util::Error e = ExecRaw(db, sql)) return util::Fail(e);
  }
  if (util::Error e = ConnectHook(db)) return util::Fail(e);
  if (util::Error e = ExecRaw(db, create)) return util::Fail(e);
  if (util::Error e = ExecRaw(db, "BEGIN")) return util::Fail(e);
  if (util::Error e = fill(db)) return util::Fail(e);
  if (util::Error e = ExecRaw(db, "COMMIT")) return util::Fail(e);
  sqlite3_int64 size = 0;
  // NOCOPY returns that buffer itself, or null when the pages are not held in one.
  table.image_ = sqlite3_serialize(db, "main", &size, SQLITE_SERIALIZE_NOCOPY);
  if (table.image_ == nullptr) return util::Fail(util::Error("table rows not held in memory"));
  table.size_ = size;
  return table;
}

util::Result<std::string> AttachedTables::Attach(MemoryTable& table) {
  if (table.Empty()) return util::Fail(util::Error("no table rows to attach"));
  // The schema name comes from the count of attached tables, so each attachment gets a name of its
  // own.
  const std::string schema = util::Format("ov_rows_%d", attached_.size());
  if (util::Error e = ExecRaw(db_, util::Format("ATTACH ':memory:' AS %s", schema))) return util::Fail(e);
  attached_.emplace_back(schema, &table);
  // READONLY without FREEONCLOSE lends the image; the table's own connection still owns it.
  if (sqlite3_deserialize(db_, schema.c_str(), table.image_, table.size_, table.size_, SQLITE_DESERIALIZE_READONLY) !=
      SQLITE_OK) {
    return util::Fail(util::Error(sqlite3_errmsg(db_)));
  }
  return schema;
}

AttachedTables::~AttachedTables() {
  for (auto& [schema, table] : attached_) {
    if (ExecRaw(db_, "DETACH " + schema)) table->Leak();
  }
}

}  // namespace dbtools
