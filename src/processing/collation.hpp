#pragma once

// How the database compares and stores the values of a state-table column: its
// collation and its type affinity, read from the declared type.

#include <optional>
#include <string>
#include <string_view>

#include "dbtools/pool.hpp"
#include "util/error.hpp"

namespace processing {

// The collations text values of a column are ordered by; Other stands for any other
// name, which the engine orders as BINARY.
enum class Collation { Binary, NoCase, Utf8Ci, Other };

// -1, 0 or +1 as the database compares two texts under the collation.
int CompareText(std::string_view a, std::string_view b, Collation c);
// The text two texts equal under the collation share; nullopt for Other.
std::optional<std::string> EqualityKey(std::string_view text, Collation c);

// The collation the table declares for the column (BINARY when none); the database's
// message when the column does not exist.
util::Result<Collation> ColumnCollation(dbtools::Conn& conn, std::string_view table, const std::string& column);

// The type affinity of a declared column type, by the database's rules.
enum class Affinity { Text, Numeric, Integer, Real, Blob };
Affinity AffinityOf(std::string_view declType);

}  // namespace processing
