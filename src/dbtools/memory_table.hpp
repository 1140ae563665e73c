#pragma once

// A table built on any thread in a private in-memory database whose pages lie in one
// buffer, then lent to a project connection (attached read-only, without a copy) so that
// its rows move into a table of the same definition record for record.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"

struct sqlite3;

namespace dbtools {

class MemoryTable {
 public:
  using Fill = std::function<util::Error(sqlite3* db)>;

  MemoryTable() = default;
  MemoryTable(MemoryTable&& other) noexcept
      : db_(std::move(other.db_)), image_(std::exchange(other.image_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MemoryTable& operator=(MemoryTable&& other) noexcept {
    db_ = std::move(other.db_);
    image_ = std::exchange(other.image_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  // Creates the table with `create` and runs `fill` in one transaction on the database.
  static util::Result<MemoryTable> Build(const std::string& create, const Fill& fill);

  bool Empty() const { return image_ == nullptr; }
  // Never frees the database: for an image a connection could not let go of.
  void Leak() { (void)db_.release(); }

 private:
  friend class AttachedTables;
  using Connection = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

  Connection db_{nullptr, nullptr};
  unsigned char* image_ = nullptr;
  long long size_ = 0;
};

// Memory tables attached to a connection, outside any transaction, under schema names of
// their own; all detached again when this ends. A table whose schema cannot be detached
// is leaked, as the connection may still read it.
class AttachedTables {
 public:
  explicit AttachedTables(sqlite3* db) : db_(db) {}
  ~AttachedTables();
  AttachedTables(const AttachedTables&) = delete;
  AttachedTables& operator=(const AttachedTables&) = delete;

  // Attaches `table`, which must outlive this; returns its schema name.
  util::Result<std::string> Attach(MemoryTable& table);

 private:
  sqlite3* db_;
  std::vector<std::pair<std::string, MemoryTable*>> attached_;
};

}  // namespace dbtools
