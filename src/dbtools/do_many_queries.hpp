#pragma once

#include <span>
#include <string>
#include <vector>

#include "dbtools/pool.hpp"
#include "util/error.hpp"

namespace dbtools {

// Executes the statements in list order in one transaction on the pool (one
// statement per text, no parameters). The first failure rolls everything back.
util::Error DoManyQueries(Pool& pool, std::span<const std::string> queries);

}  // namespace dbtools
