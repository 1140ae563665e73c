#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dbtools/pool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

struct sqlite3_file;

namespace dbtools {

// The bytes of one committed state of a database, as a file holding that state alone
// would have them: a read transaction keeps the state, and each page comes from the
// database file or, when the state's part of the write-ahead log holds it, from its last
// frame there. No checkpoint is needed, so readers of other connections, however long,
// never hold it up; writers go on meanwhile (the log grows while it lives). Taking it
// pauses no writer unless commits keep arriving while it starts, and then only for a
// moment. Uses one connection of the pool until End.
class PageSnapshot {
 public:
  static util::Result<PageSnapshot> Begin(const util::Context& ctx, Pool& pool);

  PageSnapshot(PageSnapshot&&) noexcept = default;
  PageSnapshot& operator=(PageSnapshot&&) noexcept = default;

  // Page size times the state's page count.
  std::int64_t Size() const { return page_size_ * pages_; }
  std::int64_t PageSize() const { return page_size_; }
  // Fills buf with the bytes from offset on; fewer only at the end.
  util::Result<std::size_t> ReadAt(std::span<char> buf, std::int64_t offset) const;
  // How many pages come from the log; for tests.
  std::int64_t PagesInLog() const;
  // Ends the read transaction and gives the connection back.
  util::Error End();

 private:
  PageSnapshot(Conn conn, sqlite3_file* db_file) : conn_(std::move(conn)), db_file_(db_file) {}
  util::Error Read(sqlite3_file* file, char* to, std::size_t n, std::int64_t offset) const;

  std::optional<Conn> conn_;  // in its read transaction
  sqlite3_file* db_file_ = nullptr;
  sqlite3_file* log_file_ = nullptr;
  std::int64_t page_size_ = 0;
  std::int64_t pages_ = 0;
  std::vector<std::uint32_t> frames_;  // by page number - 1: its frame in the log, 0 for the file
};

}  // namespace dbtools
