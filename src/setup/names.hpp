#pragma once
// Names from a setup that become file names or SQL identifiers.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace setup {

// A single path component: not empty, not "." or "..", no "/" or NUL.
util::Error CheckPathComponent(std::string_view what, std::string_view name);

// An SQL identifier in back-quotes; a back-quote or NUL in the name is refused.
util::Result<std::string> QuoteIdentifier(std::string_view name);

// The run folder's own files: its database ("input.db" with SQLite's side files) and the
// side files of executables ("<file>.output", "<file>_payload.json"). No node may write
// a file of such a name.
bool ReservedRunFileName(std::string_view name);

// A column name of a file description: no back-quote or NUL.
util::Error CheckColumnName(std::string_view name);

// Every name of the setup that a run turns into a file name or an SQL name: the embedded
// files, the tables of inputs, the files of transformations, aggregations, downloads,
// executables and calculation outputs (plain file names, not reserved, tables without a
// back-quote), and the column names of every file description.
struct Setup;
util::Error CheckSetupNames(const Setup& s);

}  // namespace setup
