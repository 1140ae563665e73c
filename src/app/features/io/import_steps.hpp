#pragma once

// Steps shared by the imports into a new project and the data-set updates: the busy
// overlay, the refusal events of a failed insert and the guard against escaping failures.

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/dataimport/import_settings.hpp"
#include "app/dataimport/raw_data.hpp"
#include "app/dataimport/table_reader.hpp"
#include "util/error.hpp"

namespace app {

// The log texts of a command that asks for a data file: the dialog's failure (%v), the
// file's missing information (%s path, %v cause) and the failure to remember its folder
// (%s folder, %v cause).
struct ChoiceTexts {
  const char* dialog;
  const char* file_info;
  const char* session;
};

struct ChosenImportFile {
  std::string path;
  std::string modified;  // "01/02/2006 15:04:05", local time
};

// Asks for a data file in the import dialog, remembers its folder (outside configurator
// mode) and emits event with the path and modification time. nullopt when cancelled or
// failed; failures are logged only.
std::optional<ChosenImportFile> ChooseImportFile(App& app, std::string_view event, const ChoiceTexts& texts);

// Sets the busy overlay's text.
void SetLoadText(App& app, std::string_view text);

// Emits add_load now and load_done when it goes out of scope.
class LoadOverlay {
 public:
  explicit LoadOverlay(App& app) : done_(app) { app.EmitEvent("add_load"); }

 private:
  LoadDoneOnExit done_;
};

// An import file opened with its options, the header already read.
struct OpenedImportFile {
  std::unique_ptr<dataimport::TableReader> reader;
  std::vector<std::string> header;
};

// Fails with "the selected file is empty" for a file without a header row.
util::Result<OpenedImportFile> OpenImportFileWithHeader(const std::string& path,
                                                        const dataimport::ImportSettings& options);

// Refuses a file whose header does not hold exactly the import columns, naming the
// columns found only in the file and only in the import columns.
util::Error CheckFileColumns(const std::vector<std::string>& header, const dataimport::ImportSettings& options);

// The insert options of an import: column types and ID columns from the import columns.
dataimport::InsertOptions InsertOptionsFor(const dataimport::ImportSettings& options, bool aggregate,
                                           const std::map<std::string, std::string>& aggregations, bool use_defaults);

// Progress that reaches the busy overlay, with the running row count of the insert.
dataimport::Progress InsertProgress(App& app);

// Emits the events that let the page repeat a refused insert with defaults or
// aggregation; a token, when given, goes last in the duplicates event and third in the
// conversion event (empty without one), before the totals of the failures, the names of
// the failing rows' cells and the advice about Number columns written with the other
// decimal separator (empty when there is none).
void ReportInsertFailures(App& app, const dataimport::InsertResult& result, const dataimport::ImportSettings& options,
                          const std::optional<std::string>& token);

// Runs the operation; an exception escaping it is logged under its name and becomes
// "something went wrong while importing data".
template <typename F>
util::Error RecoverToError(App& app, std::string_view operation, F&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    LogErrorf(app.Ctx().ctx, "panic in %s: %v\n%s", operation, e.what(), "");
    return util::Error("something went wrong while importing data");
  }
}

}  // namespace app
