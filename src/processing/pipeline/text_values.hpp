#pragma once
// Values of the run's database read as text: dates of date columns as
// "YYYY-MM-DDThh:mm:ssZ", integers as digits, reals in their shortest form ("1e+06",
// "2.5"), NULL as a failure unless the caller allows it.

#include <string>
#include <vector>

#include "dbtools/pool.hpp"
#include "util/error.hpp"

namespace processing {

// The declared types of a prepared statement's result columns, lower-cased.
std::vector<std::string> DeclaredTypes(const dbtools::Stmt& stmt);

// Column i of the current row. NULL fails unless null_as_empty is set.
util::Result<std::string> ReadText(const dbtools::Rows& rows, int i, const std::string& declared_type,
                                   bool null_as_empty);

}  // namespace processing
