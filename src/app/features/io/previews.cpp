// The import wizard's previews of a data file: rows of a delimited file, sheet names and
// rows of a workbook.

#include "app/core/log.hpp"
#include "app/dataimport/csv.hpp"
#include "app/dataimport/xlsx.hpp"
#include "app/features/io/io.hpp"

namespace app {

// Parses the file with the given delimiter, encoding and row limit. A parse failure is logged in
// full, and the page gets only a general message, never the parser's own wording.
util::Result<dataimport::Rows> GetDataFromCSV(App& app, const std::string& path, const std::string& delimiter,
                                              const std::string& encoding, std::int64_t limit) {
  auto rows = dataimport::ParseCSV(path, delimiter, encoding, limit);
  if (!rows) {
    LogErrorf(app.Ctx().ctx, "error parsing csv in GetDataFromCSV: %v", rows.error());
    return util::Fail(util::Error("something went wrong while opening csv file"));
  }
  return rows;
}

// Lists the workbook's sheet names. A failure is logged as a warning and replaced by a general
// message, as for the other previews.
util::Result<std::vector<std::string>> GetXLSXSheets(App& app, const std::string& path) {
  auto sheets = dataimport::GetXLSXSheets(path);
  if (!sheets) {
    LogWarnf(app.Ctx().ctx, "error getting excel sheets in GetXLSXSheets: %v", sheets.error());
    return util::Fail(util::Error("something went wrong while getting excel file sheets"));
  }
  return sheets;
}

util::Result<dataimport::Rows> GetDataFromXLSX(App& app, const std::string& path, const std::string& sheet,
                                               std::int64_t limit) {
  auto rows = dataimport::ParseXLSX(path, sheet, limit);
  if (!rows) {
    LogWarnf(app.Ctx().ctx, "error parsing excel sheets in GetDataFromXLSX: %v", rows.error());
    // A workbook too big to read says so.
    for (util::Error e = rows.error(); e; e = e.Cause()) {
      if (e.Cause() == dataimport::ErrSharedStringsLimit()) {
        return util::Fail(util::Errorf("something went wrong while reading excel file: %s", e.Message()));
      }
    }
    return util::Fail(util::Error("something went wrong while reading excel file"));
  }
  return rows;
}

}  // namespace app
