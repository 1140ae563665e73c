#pragma once

// Workbooks (.xlsx): the sheet list, and the rows of one sheet with every cell as the
// workbook shows it. Sheets are streamed; the formats and the shared strings that the
// rows read so far use stay in memory. Workbooks are untrusted: entries are capped
// (ZipLimits), so are the shared strings (SharedStringLimits), and a document type
// declaration is refused.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/dataimport/shared_strings.hpp"
#include "app/dataimport/table_reader.hpp"
#include "app/dataimport/zip_archive.hpp"
#include "util/error.hpp"

namespace dataimport {

// The names of the worksheets in the workbook's order. Failure: "error opening file (%s)".
util::Result<std::vector<std::string>> GetXLSXSheets(const std::string& path, const ZipLimits& limits = {});

// The shaped rows of one sheet, read as they are asked for. Rows before the first row
// that holds a value are skipped (the first such row is the header); rows missing in
// between come back empty; empty rows at the end are left out. Failures: "error
// opening file (%s)" and "error getting data from sheet (%s)" (also from Next).
util::Result<std::unique_ptr<TableReader>> OpenXLSX(const std::string& path, const std::string& sheet,
                                                    const ZipLimits& limits = {},
                                                    const SharedStringLimits& strings = {});

// The first limit rows of a sheet (the header counts; -1 for all). Reading stops once
// the limit is reached, so a preview reads only the shared strings its rows use.
util::Result<Rows> ParseXLSX(const std::string& path, const std::string& sheet, std::int64_t limit,
                             const SharedStringLimits& strings = {});

}  // namespace dataimport
