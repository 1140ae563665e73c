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

// Every name of the setup that a run turns into a file name: the embedded files,
// the tables of inputs and the files of transformations, aggregations, downloads,
// executables and calculation outputs.
struct Setup;
util::Error CheckSetupNames(const Setup& s);

}  // namespace setup
