#pragma once

// Checks that a database is a usable project database before it replaces the open
// project (after unpacking) or the user's file (before saving).

#include <filesystem>

#include "dbtools/pool.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace legacy {

// The database behind pool holds the two settings tables, with their Key and Value
// columns, and every data table (RawData, FilteredData, StateTable) that its table
// definitions name; the definitions decode. The error names what is missing.
util::Error CheckProjectTables(const util::Context& ctx, dbtools::Pool& pool);

// Checks the database file at db_path without changing its content: it is an SQLite
// database, "PRAGMA quick_check" passes, CheckProjectTables passes and the model
// document decodes with a root node. Errors: "not a project database", "the project
// database is damaged", "the project database is empty", CheckProjectTables' texts, "the
// project's model cannot be read", each wrapping the cause where there is one, and "the
// project's model has no root node".
// Before the open project's database is packed over the user's file: the database file
// at db_path, read afresh (not through connections that may still hold a removed or
// replaced file), passes CheckProjectTables.
util::Error CheckDatabaseToSave(const util::Context& ctx, const std::filesystem::path& db_path);

util::Error ValidateProjectDatabase(const util::Context& ctx, const std::filesystem::path& db_path);

}  // namespace legacy
