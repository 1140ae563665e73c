#pragma once

#include <memory>
#include <string>

#include "app/dataimport/import_settings.hpp"
#include "app/dataimport/table_reader.hpp"
#include "util/error.hpp"

namespace dataimport {

// The shaped rows of an import file as its options describe it: a delimited file (with
// the options' delimiter and encoding) when the file type is exactly "CSV", else the
// options' sheet of a workbook. The first row is the header.
util::Result<std::unique_ptr<TableReader>> OpenImportFile(const std::string& path, const ImportSettings& settings);

}  // namespace dataimport
