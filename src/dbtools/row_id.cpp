/*
 * Picks a name that SQL can use for a table's row id when some columns may shadow the built-in
 * aliases. Column names are matched with ASCII-only lowercasing.
 */
#include "dbtools/row_id.hpp"

#include "util/format.hpp"

namespace dbtools {

namespace {

bool EqualsLowerAscii(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

util::Result<std::string> RowIdNameAmong(std::span<const std::string> columns, std::string_view table) {
  for (std::string_view name : {"rowid", "_rowid_", "oid"}) {
    bool shadowed = false;
    // Tries the names in the listed order. For example, columns {"RowId", "x"} shadow "rowid", so
    // the result is "_rowid_".
    for (const auto& column : columns) shadowed = shadowed || EqualsLowerAscii(column, name);
    if (!shadowed) return std::string(name);
  }
  return util::Fail(util::Errorf("table %s has columns named rowid, _rowid_ and oid", std::string(table)));
}

}  // namespace dbtools
