#pragma once

// How the database compares and stores the values of a state-table column: its
// collation and its type affinity, read from the declared type.

#include <string>
#include <string_view>

#include "dbtools/pool.hpp"
#include "util/error.hpp"

namespace processing {

// The collations text values of a column are ordered by.
enum class Collation { Binary, NoCase, Utf8Ci };

// -1, 0 or +1 as the database compares two texts under the collation.
int CompareText(std::string_view a, std::string_view b, Collation c);

// The collation the table declares for the column (BINARY when none; other names
// compare as BINARY); the database's message when the column does not exist.
util::Result<Collation> ColumnCollation(dbtools::Conn& conn, std::string_view table, const std::string& column);

// The type affinity of a declared column type, by the database's rules.
enum class Affinity { Text, Numeric, Integer, Real, Blob };
Affinity AffinityOf(std::string_view declType);

}  // namespace processing
