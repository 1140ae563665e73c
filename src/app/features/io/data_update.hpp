#pragma once

// The data-set update of the open project, shared by the page's operation, the update
// from a file in the background and the menu commands.

#include <map>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/dataimport/import_settings.hpp"
#include "app/features/io/import_steps.hpp"
#include "util/error.hpp"
#include "util/file.hpp"
#include "util/stale_files.hpp"

namespace app {

struct DatasetUpdate {
  std::string path;                    // the data file; not read when from_file is false
  dataimport::ImportSettings options;  // import columns under their new names
  bool aggregate = false;
  std::map<std::string, std::string> aggregations;
  bool use_defaults = false;
  bool from_file = true;                       // false: the rows come from the project's RawData
  std::vector<std::string> removed_columns;    // their dependants go too
  std::map<std::string, std::string> renames;  // old name to new name; only without a file
};

// The refusal of a data file that lacks a column of the current setup.
inline constexpr std::string_view kMissingColumnsRefusal = "imported data is missing columns required in current setup";
// The refusal of an update while another one runs.
inline constexpr std::string_view kUpdateRunning = "another data update is running: try again when it has finished";

// Replaces the project's data and evaluates the model again. The caller holds the update
// lock and reverts on failure. file, when given, is the data file already opened.
util::Error updateDataset(App& app, const DatasetUpdate& update, OpenedImportFile* file = nullptr);

// Updates the project from a data file read with the stored import options, in one piece:
// on failure the project is put back as it was.
util::Error updateDataFromFile(App& app, const std::string& path, const std::string& modified);

// Data files the program itself wrote into the temporary folder: an update from one of
// them deletes it once it succeeded, and shutdown deletes the rest. Paths are compared
// in canonical form. A registered open file stays open, and so locked against the
// start-up sweep of other instances, until it is deleted.
void RegisterTemporaryDataFile(const std::string& path);
void RegisterTemporaryDataFile(util::File held);
bool IsTemporaryDataFile(const std::string& path);
void RemoveTemporaryDataFiles();

// The names of the connected bucket's input-data downloads in the temporary folder.
inline constexpr util::DataFileName kBucketImportFile{"bucket_import_", ".csv"};

}  // namespace app
