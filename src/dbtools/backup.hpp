#pragma once

// Whole-database copies between two open connections (SQLite's online backup).

#include <sqlite3.h>

#include "util/error.hpp"

namespace dbtools {

// Replaces the main database of to with every page of the main database of from.
// Waits up to the busy timeout while either side is locked by another connection.
util::Error CopyDatabase(sqlite3* from, sqlite3* to);

}  // namespace dbtools
