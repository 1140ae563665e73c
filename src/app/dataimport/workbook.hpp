#pragma once

// The parts of a workbook that reading a sheet needs: the sheet list with each sheet's
// part, the date system, where the shared strings are and the number format of each
// cell style.

#include <memory>
#include <string>
#include <vector>

#include "app/dataimport/number_format.hpp"
#include "app/dataimport/zip_archive.hpp"
#include "util/error.hpp"

namespace dataimport {

struct WorkbookSheet {
  std::string name;
  std::string part;  // entry name inside the archive
};

struct Workbook {
  ZipArchive archive;
  std::vector<WorkbookSheet> sheets;  // in the workbook's order
  bool date1904 = false;
  std::string shared_strings_part;  // empty when the workbook has none
  std::string styles_part;
};

// Opens the archive and reads its workbook part and relationships.
util::Result<Workbook> OpenWorkbook(const std::string& path, const ZipLimits& limits);

// The number format of every cell style (the "s" index of a cell), compiled.
util::Result<std::vector<NumberFormat>> ReadCellFormats(const Workbook& workbook);

// Text with the escapes of the file format (_xHHHH_) decoded, into out.
void DecodeEscapes(std::string_view text, std::string& out);

}  // namespace dataimport
