#pragma once

// The unused bytes of an SQLite database file: its free-list pages, whose content the
// database no longer reads but which still hold whatever rows they held before they
// were freed. A project file is packed with those bytes as zeros, so that rows deleted
// from the project never travel with it.

#include <cstdint>
#include <span>
#include <vector>

#include "legacy/database_bytes.hpp"
#include "util/file.hpp"

namespace legacy {

class FreePages {
 public:
  // Reads the free list of the database in db (positions are not moved). A file that is
  // not a database, or whose free list does not hold together, yields an empty map:
  // nothing is blanked then.
  static FreePages Read(const DatabaseBytes& db);
  static FreePages Read(util::File& db);

  // Zeroes the unused bytes within buf, which holds the file's bytes from offset on.
  void Blank(std::span<char> buf, std::int64_t offset) const;

  // The number of byte ranges blanked; for tests.
  std::size_t RangeCount() const { return ranges_.size(); }

 private:
  struct Range {
    std::int64_t begin = 0;
    std::int64_t end = 0;
  };
  std::vector<Range> ranges_;  // in file order, not overlapping
};

}  // namespace legacy
