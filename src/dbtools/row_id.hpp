#pragma once

// SQLite addresses a table's row id as "rowid", "_rowid_" or "oid", unless a column of
// that name shadows it.

#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace dbtools {

// The first of "rowid", "_rowid_" and "oid" that none of the table's columns takes,
// letter case ignored; fails when all three are taken.
util::Result<std::string> RowIdNameAmong(std::span<const std::string> columns, std::string_view table);

}  // namespace dbtools
