#pragma once

// The settings tables, model, table definitions, empty data tables and default view
// settings of a project born from an import.

#include <array>
#include <string_view>

#include "app/dataimport/import_settings.hpp"
#include "app/dataimport/progress.hpp"
#include "legacy/project_file.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace dataimport {

// Keys a new project's key/value settings start with, in insertion order, empty.
inline constexpr std::array<std::string_view, 10> kInitialSettingKeys = {
    "MyAnalysisSettings",  "OverViewSettings", "ActiveCategorizationSetting", "ChosenSlicersSettings",
    "FixedSlicerSettings", "ActiveTabSetting", "ShownColumnsSetting",         "TotalRowCount",
    "ImportColumns",       "DataViewSettings"};

// Keys that record the import options, in insertion order.
inline constexpr std::array<std::string_view, 12> kImportSettingKeys = {
    "ImportedFilename",       "ImportedFileModifiedDateTime",
    "ImportedDateTime",       "ImportDateFormat",
    "ImportDecimalSeparator", "ImportEncoding",
    "ImportFileType",         "ImportSheetName",
    "ImportTextQualifier",    "ImportThousandSeparator",
    "ImportFieldDelimiter",   "ImportFirstLineContainsNames"};

// At most this many columns are shown in a new project's data grid.
inline constexpr std::size_t kMaxShownColumns = 50;

// Builds everything of a new project but its rows in a fresh, empty database: the two
// settings tables with their initial rows, the default view settings for the item ID
// column, the import options, the model with its root node, the table definitions and
// the empty data tables. Column names that repeat are refused before anything is written.
util::Error InitTables(legacy::ProjectFile& project, const util::Context& ctx, const ImportSettings& settings,
                       const Progress& progress = {});

// Refuses import columns that a project cannot hold: a name with a NUL character, and
// names that repeat ignoring letter case (the composite ID column included), each named.
util::Error CheckImportColumns(const ImportSettings& settings);

// Records the import options: the import columns, then one new row for each Import key
// (a later recording adds rows; readers keep the last value of a key).
util::Error SetImportSettings(const util::Context& ctx, legacy::ProjectFile& project, const ImportSettings& settings);

}  // namespace dataimport
