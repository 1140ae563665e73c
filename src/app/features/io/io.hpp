#pragma once

// Import of data files into new projects, the import previews, and export of the
// evaluated rows to CSV and XLSX files.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/columns.hpp"
#include "app/dataimport/import_settings.hpp"
#include "app/dataimport/table_reader.hpp"
#include "host/dispatcher.hpp"
#include "legacy/model.hpp"
#include "util/error.hpp"

namespace app {

// ---- export ----
// Each asks for the target file, fetches the rows and returns; the file is written in the
// background into a new file beside the target that replaces it once complete. The
// outcome reaches the page as export_done (the path) or export_failed (the reason), which
// also tells of rows that cannot be read under the criteria (nothing is written then).
util::Error ExportCSV(App& app, const std::string& delimiter, const std::string& encoding,
                      const std::vector<std::string>& columns, const std::vector<legacy::XmlCriterion>& criteria);
util::Error ExportCSVWithLimitSlicer(App& app, const std::string& delimiter, const std::string& encoding,
                                     const std::vector<std::string>& columns,
                                     const std::vector<legacy::XmlCriterion>& criteria,
                                     const LimitSlicer& limit_slicer);
util::Error ExportExcel(App& app, const std::vector<std::string>& columns,
                        const std::vector<legacy::XmlCriterion>& criteria);
util::Error ExportExcelWithLimitSlicer(App& app, const std::vector<std::string>& columns,
                                       const std::vector<legacy::XmlCriterion>& criteria,
                                       const LimitSlicer& limit_slicer);

// ---- import previews (no project needed); the limit counts the header, -1 for all ----
util::Result<dataimport::Rows> GetDataFromCSV(App& app, const std::string& path, const std::string& delimiter,
                                              const std::string& encoding, std::int64_t limit);
util::Result<std::vector<std::string>> GetXLSXSheets(App& app, const std::string& path);
util::Result<dataimport::Rows> GetDataFromXLSX(App& app, const std::string& path, const std::string& sheet,
                                               std::int64_t limit);

// ---- new project from an import file ----
// Asks for a data file and hands it to the page's import wizard (open_import with the path
// and its modification time); a cancelled dialog does nothing.
void OpenImportHandler(App& app);

// The texts of the refusals the page tells apart.
inline constexpr std::string_view kImportCancelled = "import cancelled";
inline constexpr std::string_view kImportFailed = "something went wrong while importing data";

// Builds a new project from the data file and opens it. retry_token is empty on the first
// call (the save dialog asks for the project path); the conversion and duplicate-ID events
// carry a token that stands for the chosen path, which the page passes back to retry.
util::Error SaveTulxFromImport(App& app, const std::string& path, const dataimport::ImportSettings& options,
                               bool aggregate, const std::map<std::string, std::string>& aggregations,
                               bool use_defaults, const std::string& retry_token);

// ---- data-set update of the open project ----
// Replaces the project's data: from the data file at path, or (from_file false) from its
// own RawData rows under renamed, added, retyped and removed columns; then evaluates the
// model. A failed update leaves every table of the project as it was.
util::Error SaveUpdatedDataSetup(App& app, const std::string& path, const dataimport::ImportSettings& options,
                                 bool aggregate, const std::map<std::string, std::string>& aggregations,
                                 bool use_defaults, bool from_file, const std::vector<std::string>& removed_columns,
                                 const std::map<std::string, std::string>& renames);

// The data menu: pick a data file and open the import wizard in change mode on it; the
// second also updates the project from it with the stored import options in the background.
util::Error ChangeDataFileMenuHandler(App& app);
util::Error UpdateDataFromFileMenuHandler(App& app);

// Binds the feature's page operations; app must outlive the dispatcher.
util::Error BindIoOperations(host::Dispatcher& dispatcher, App& app);

}  // namespace app
