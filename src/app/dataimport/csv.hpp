#pragma once

// Delimited files: decoded from one of four encodings, split at a one-byte delimiter,
// double-quoted fields with strict quoting.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/dataimport/progress.hpp"
#include "app/dataimport/table_reader.hpp"
#include "util/error.hpp"

namespace dataimport {

// The shaped rows of a delimited file, read as they are asked for. Failures: "error
// opening file (%s)", "error getting reader with encoding" (an unknown encoding or an
// unusable delimiter) and, from Next, "error reading data" around the fault's line and
// column.
util::Result<std::unique_ptr<TableReader>> OpenCSV(const std::string& path, std::string_view delimiter,
                                                   std::string_view encoding);

// The first limit rows of a delimited file (the header counts; -1 for all). The whole
// file is always read, so a fault anywhere fails the read; only the kept rows are held.
util::Result<Rows> ParseCSV(const std::string& path, std::string_view delimiter, std::string_view encoding,
                            std::int64_t limit);

}  // namespace dataimport
