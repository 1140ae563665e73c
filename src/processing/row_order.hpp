#pragma once

// Which state-table rows a query returns, and in which order, for steps that evaluate
// rows in memory but must visit them exactly as the database would deliver them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dbtools/pool.hpp"
#include "util/error.hpp"

namespace processing {

class StateMemory;

// Whether the database answers the query by reading the state table once, front to
// back in row id order, with no index and no sort (a list subquery on another table
// may take part). `table` is the state table's name in the query.
bool ScansStateTableInOrder(dbtools::Pool& db, const std::string& sql, std::string_view table);

// The rows (indices into memory's row ids) of a query whose first result column is the
// row id, in the order the database returns them. On failure `rows` keeps the rows
// returned before it.
util::Error QueryRows(StateMemory& memory, const std::string& sql, std::vector<std::size_t>& rows);

}  // namespace processing
