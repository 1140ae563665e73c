#pragma once

#include <string>

#include "util/error.hpp"

struct sqlite3;

namespace dbtools {

// Registers the collation "UTF8CI" and the 64 custom SQL functions on one
// connection, stopping at the first refused registration.
util::Error ConnectHook(sqlite3* db);

// Runs SQL on a raw connection; the error carries SQLite's message and result code.
util::Error ExecRaw(sqlite3* db, const std::string& sql);

}  // namespace dbtools
