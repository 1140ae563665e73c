#pragma once

#include <span>
#include <string>
#include <vector>

#include "dbtools/pool.hpp"
#include "util/error.hpp"

namespace util {

// Executes the statements in list order in one transaction on the pool (one
// statement per text, no parameters). The first failure rolls everything back.
Error DoManyQueries(dbtools::Pool& pool, std::span<const std::string> queries);

}  // namespace util
