#pragma once

// Copying a downloaded end-to-end table into the project database without running any
// SQL text the download holds.

#include <sqlite3.h>

#include <string>
#include <vector>

#include "util/error.hpp"

namespace app {

struct SourceColumn {
  std::string name;
  std::string type;  // declared type, kept only when it is a plain type name
};

// A downloaded table database, opened read-only with trusted_schema off.
class LumexSource {
 public:
  static util::Result<LumexSource> Open(const std::string& path, const std::string& table);
  LumexSource(LumexSource&& other) noexcept;
  LumexSource& operator=(LumexSource&&) = delete;
  ~LumexSource();

  const std::vector<SourceColumn>& Columns() const { return columns_; }
  // Creates target in dest from the column list and copies every row into it.
  util::Error CopyInto(sqlite3* dest, const std::string& target) const;

 private:
  LumexSource(sqlite3* db, std::string table) : db_(db), table_(std::move(table)) {}
  sqlite3* db_ = nullptr;
  std::string table_;
  std::vector<SourceColumn> columns_;
};

// A declared column type as it may be written into a new table: a type name with an
// optional size, "(10)" or "(10,2)"; anything else gives the empty text.
std::string PlainColumnType(std::string_view declared);

}  // namespace app
