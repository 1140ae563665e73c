#pragma once

// Settings of one connection while it makes one pass over a large table (a copy, an
// index, a scan), restored when the guard ends, so that the pass's memory stays bounded
// whatever the table's size.

#include <cstdint>
#include <functional>
#include <optional>

#include "dbtools/pool.hpp"

struct sqlite3;

namespace dbtools {

class BulkSettings {
 public:
  struct Options {
    // Page cache in KiB, applied only where the connection's own cache is larger: pages
    // written spill to the file as they come instead of gathering until the commit, and
    // a sort keeps runs of about this size in memory.
    std::int64_t cache_kib = 4096;
    // Temporary tables and sorts in files (with temporary storage in memory SQLite never
    // spills a sort). A connection that holds temporary tables keeps its own setting.
    bool temp_in_file = true;
    // Reads through the page cache instead of a memory map, so that pages read once do
    // not stay mapped in the process.
    bool no_mmap = true;
  };

  explicit BulkSettings(sqlite3* db) : BulkSettings(db, Options{}) {}
  BulkSettings(sqlite3* db, Options options);
  ~BulkSettings();
  BulkSettings(const BulkSettings&) = delete;
  BulkSettings& operator=(const BulkSettings&) = delete;

 private:
  sqlite3* db_;
  // The values replaced, each set back when the guard ends.
  std::optional<std::int64_t> cache_size_;
  std::optional<std::int64_t> temp_store_;
  std::optional<std::int64_t> mmap_size_;
};

// Runs body on one connection of the pool (the thread's pinned one, if any) under
// BulkSettings with the default options.
util::Error WithBulkSettings(Pool& pool, const util::Context& ctx, const std::function<util::Error(Conn&)>& body);

}  // namespace dbtools
