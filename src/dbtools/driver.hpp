#pragma once

#include "util/error.hpp"

struct sqlite3;

namespace dbtools {

// Registers the collation "UTF8CI" and the 64 custom SQL functions on one
// connection, stopping at the first refused registration.
util::Error ConnectHook(sqlite3* db);

}  // namespace dbtools
