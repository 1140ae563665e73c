#pragma once

// The shared index of a database's write-ahead log (its "-shm" file), read through a
// connection's own mapping of it: a descriptor of our own would drop the connection's
// locks on the file when closed.

#include <array>
#include <cstdint>
#include <vector>

#include "util/error.hpp"

struct sqlite3;
struct sqlite3_file;

namespace dbtools {

// The index header as the last commit left it.
struct WalIndexHeader {
  std::array<unsigned char, 48> bytes{};  // as stored: equal bytes mean no commit in between
  std::uint32_t max_frame = 0;            // the last committed frame
  std::uint32_t pages = 0;                // the database's size in pages after that commit
};

class WalIndex {
 public:
  // The index of db's main database; db must be in WAL mode and have read the database.
  static util::Result<WalIndex> Of(sqlite3* db);

  util::Result<WalIndexHeader> Header() const;
  // How many frames of the log are copied back into the database file.
  util::Result<std::uint32_t> Backfilled() const;
  // The page number of each frame in (after, last], in frame order.
  util::Result<std::vector<std::uint32_t>> FramePages(std::uint32_t after, std::uint32_t last) const;

 private:
  explicit WalIndex(sqlite3_file* file) : file_(file) {}
  util::Result<const volatile unsigned char*> Region(int index) const;
  sqlite3_file* file_;
};

}  // namespace dbtools
