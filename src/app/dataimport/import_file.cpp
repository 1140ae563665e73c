/*
 * Picks the reader by the exact file type: "CSV" opens a delimited reader with the delimiter and
 * encoding, and any other value, empty included, opens the named workbook sheet.
 */
#include "app/dataimport/import_file.hpp"

#include "app/dataimport/csv.hpp"
#include "app/dataimport/xlsx.hpp"

namespace dataimport {

util::Result<std::unique_ptr<TableReader>> OpenImportFile(const std::string& path, const ImportSettings& settings) {
  if (settings.file_type == kFileTypeCSV) return OpenCSV(path, settings.field_delimiter, settings.encoding);
  return OpenXLSX(path, settings.sheet_name);
}

}  // namespace dataimport
