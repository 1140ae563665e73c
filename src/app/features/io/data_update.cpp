// The data-set update: renames through temporary names, added and removed columns,
// the new rows from a data file or from the project's own RawData, the evaluation of
// the model, and the revert of a failed update from a copy of the whole database.

#include "app/features/io/data_update.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "app/cache/cache.hpp"
#include "app/core/log.hpp"
#include "app/dataimport/init_tables.hpp"
#include "app/dataimport/raw_data.hpp"
#include "app/features/io/io.hpp"
#include "app/features/io/project_backup.hpp"
#include "app/features/io/raw_readback.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/simulation/transactions.hpp"
#include "app/features/views/views.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"

namespace app {

namespace {

namespace fs = std::filesystem;

// One update of the project's data at a time, whoever starts it.
std::mutex& UpdateMutex() {
  // A function-local static, built on first use, so that SaveUpdatedDataSetup and
  // updateDataFromFile lock the same mutex; both take it with try_to_lock and never wait on it.
  static std::mutex mu;
  return mu;
}

// One registry, reached through Get, of temporary data files keyed by canonical path. Each entry
// keeps the util::File it was registered with until the entry is deleted; mu_ guards the map
// against calls from several threads.
class TemporaryDataFiles {
 public:
  static TemporaryDataFiles& Get() {
    static TemporaryDataFiles files;
    return files;
  }
  // The key is canonicalized, so two spellings of one file give one entry. Registering a path
  // again replaces the File held for it.
  void Add(const std::string& path, util::File held = {}) {
    std::lock_guard lock(mu_);
    files_.insert_or_assign(Canonical(path), std::move(held));
  }
  bool Has(const std::string& path) const {
    std::lock_guard lock(mu_);
    return files_.contains(Canonical(path));
  }
  // Deletes the file when registered; false when it could not be deleted.
  bool Delete(const std::string& path, std::error_code& ec) {
    std::lock_guard lock(mu_);
    auto it = files_.find(Canonical(path));
    // An unregistered path counts as success and nothing is removed, so an update from a user's
    // own file never deletes that file.
    if (it == files_.end()) return true;
    // The stored canonical key is removed. A file that is already gone gives no error code, so its
    // entry is dropped as well.
    fs::remove(it->first, ec);
    // On failure the entry stays registered, so that DeleteAll at shutdown tries again.
    if (ec) return false;
    files_.erase(it);
    return true;
  }
  // Removal errors are ignored here: every entry is dropped whether or not its file could be
  // deleted.
  void DeleteAll() {
    std::lock_guard lock(mu_);
    for (const auto& [path, held] : files_) {
      std::error_code ec;
      fs::remove(path, ec);
    }
    files_.clear();
  }

 private:
  static std::string Canonical(const std::string& path) {
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists and normalizes the rest, so a
    // missing file still gets a stable key. On error, the path as given is the key.
    fs::path p = fs::weakly_canonical(path, ec);
    return ec ? path : p.string();
  }
  // mutable so that the const Has can lock it.
  mutable std::mutex mu_;
  // Canonical path to held file; paths registered by string alone hold a default util::File.
  std::map<std::string, util::File> files_;
};

// The cells of the import columns out of a wider or reordered file row.
class PickedColumns final : public dataimport::TableReader {
 public:
  // keep is one past the highest position: positions {4, 1} give 5. It is handed to the source's
  // KeepFields.
  PickedColumns(dataimport::TableReader& source, std::vector<std::size_t> positions)
      : source_(source), positions_(std::move(positions)) {
    std::size_t keep = 0;
    for (std::size_t p : positions_) keep = std::max(keep, p + 1);
    source_.KeepFields(keep);
  }
  // Cells come out in the order of positions, not the file's order. With header a,b,c, positions
  // {2, 0} turn the row 1,2,3 into {3, 1}.
  util::Result<bool> Next(std::vector<std::string>& row) override {
    auto got = source_.Next(buffer_);
    // Read errors and the end of the rows pass through unchanged, and row is left as it was.
    if (!got || !*got) return got;
    row.resize(positions_.size());
    for (std::size_t i = 0; i < positions_.size(); ++i) {
      const std::size_t p = positions_[i];
      if (p < buffer_.size()) {
        // A swap, not a copy: the cell's text moves into row, and buffer_ takes row's old string
        // for reuse on the next read.
        row[i].swap(buffer_[p]);
      } else {
        // A row shorter than the header gives empty cells: with positions {2, 0}, the row 1,2
        // yields {"", 1}.
        row[i].clear();
      }
    }
    return true;
  }

 private:
  // A reference: the source must outlive this reader (see UpdateRows::picked).
  dataimport::TableReader& source_;
  std::vector<std::size_t> positions_;
  std::vector<std::string> buffer_;
};

// Position in header of each name: the same spelling first, else the same ignoring case
// (the first such header name either way).
std::vector<std::optional<std::size_t>> HeaderPositions(const std::vector<std::string>& header,
                                                        const std::vector<std::string>& names) {
  // The string_view keys point into header, which outlives the map. try_emplace keeps the first
  // index of each name, so a duplicated header name resolves to its first occurrence. Example:
  // header {ID, id, Name} with names {id, NAME, x} gives {1, 2, none}.
  std::unordered_map<std::string_view, std::size_t> exact;
  std::unordered_map<std::string, std::size_t> folded;
  for (std::size_t i = 0; i < header.size(); ++i) {
    exact.try_emplace(header[i], i);
    folded.try_emplace(legacy::FoldCase(header[i]), i);
  }
  std::vector<std::optional<std::size_t>> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    std::optional<std::size_t> at;
    if (auto it = exact.find(name); it != exact.end()) {
      at = it->second;
    } else if (auto f = folded.find(legacy::FoldCase(name)); f != folded.end()) {
      at = f->second;
    }
    out.push_back(at);
  }
  return out;
}

std::vector<std::string> ColumnNames(const std::vector<legacy::XmlColumn>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const auto& c : columns) names.push_back(c.Name);
  return names;
}

// Drops every cached result and the sliced simulation table, so that later reads go to the
// database as it now is.
void ClearCaches(App& app) {
  cache::ClearAllCache();
  cache::ClearSimulationCache();
  app.invalidateSimSlicedTable();
}

void EmitDatasourceUpdated(App& app) {
  // Skipped for a project opened from the configurator.
  if (!app.IsOpenedFromConfigurator()) app.EmitEvent("datasource_updated");
}

// ---- renames ----

struct RenameTexts {
  // printf-style texts, one for each place RenameEverywhere touches: %s is the logged column name
  // and %v the error.
  const char* raw_data;
  const char* state_table;
  const char* model;
  const char* settings;
};

// The first pass, from the old name to a temporary one.
constexpr RenameTexts kToTemp = {
    "error renaming column (%s) to temp in raw data in updateDataset: %v",
    "error renaming column (%s) to temp in state table in updateDataset: %v",
    "error renaming column (%s) to temp in model in updateDataset: %v",
    "error renaming column (%s) to temp in settings in updateDataset: %v",
};
// The second pass, from the temporary name to the new one.
constexpr RenameTexts kFromTemp = {
    "error renaming temp to (%s) in raw data in updateDataset: %v",
    "error renaming temp to (%s) in state table in updateDataset: %v",
    "error renaming temp to (%s) in model in updateDataset: %v",
    "error renaming temp to (%s) in settings in updateDataset: %v",
};

// Renames a column in RawData, StateTable, the model and the settings, in this order.
// logged names the column in the log texts, original in the returned ones.
util::Error RenameEverywhere(App& app, const std::string& from, const std::string& to, const RenameTexts& texts,
                             const std::string& logged, const std::string& original) {
  // Stops at the first place that fails and leaves earlier places renamed; UpdateWithRevert
  // restores the whole database after that. The cause goes only to the log, and the returned text
  // names only the column.
  const util::Context ctx = app.Ctx().ctx;
  if (util::Error err = renameColumnInTable(app, std::string(legacy::kRawDataTable), from, to)) {
    LogErrorf(ctx, texts.raw_data, logged, err);
    return util::Errorf("something went wrong while renaming column %s", original);
  }
  if (util::Error err = renameColumn(app, from, to)) {
    LogErrorf(ctx, texts.state_table, logged, err);
    return util::Errorf("something went wrong while renaming column %s", original);
  }
  if (util::Error err = renameColumnInModel(app, from, to)) {
    LogErrorf(ctx, texts.model, logged, err);
    return util::Errorf("something went wrong while renaming column %s in model", original);
  }
  if (util::Error err = renameColumnInSettings(app, from, to)) {
    LogErrorf(ctx, texts.settings, logged, err);
    return util::Errorf("something went wrong while renaming column %s in settings", original);
  }
  return {};
}

// Through temporary names first, so that names may swap places.
util::Error RenameColumns(App& app, const std::map<std::string, std::string>& renames) {
  // Example: renames {a→b, b→a}. Pass one turns a into __tmp_col_rename_0__ and b into
  // __tmp_col_rename_1__; pass two turns those into b and a. Renaming a straight to b would meet
  // the existing b.
  struct Planned {
    std::string old_name, new_name, temp;
  };
  std::vector<Planned> planned;
  for (const auto& [old_name, new_name] : renames) {
    // A rename to the same name is skipped and takes no temporary number.
    if (old_name == new_name) continue;
    // The numbers count planned renames, so temporary names are unique within one call and follow
    // the map's sorted order of old names.
    const std::string temp = util::Format("__tmp_col_rename_%d__", static_cast<int>(planned.size()));
    // The log and the returned text both use the old name here; the second pass logs the new name
    // but still returns the old one.
    if (util::Error err = RenameEverywhere(app, old_name, temp, kToTemp, old_name, old_name)) return err;
    planned.push_back({old_name, new_name, temp});
  }
  for (const auto& p : planned) {
    if (util::Error err = RenameEverywhere(app, p.temp, p.new_name, kFromTemp, p.new_name, p.old_name)) return err;
  }
  return {};
}

util::Result<std::vector<std::string>> getRawDataColumnNames(const OpenProject& open) {
  // LIMIT 0 reads no rows; the statement's column metadata still gives the table's names in table
  // order.
  auto rows = open.Project->Db.Query(open.projectCtx,
                                     util::Format("SELECT * FROM %s LIMIT 0", std::string(legacy::kRawDataTable)));
  if (!rows) return util::Fail(rows.error());
  std::vector<std::string> names;
  for (int i = 0; i < rows->ColumnCount(); ++i) names.push_back(rows->ColumnName(i));
  return names;
}

// Renames to a blank name, and renames of no column of the data, are refused before anything
// changes. A column with a blank name (older versions imported such) may be renamed.
util::Error CheckRenames(App& app, const OpenProject& open, const std::map<std::string, std::string>& renames) {
  // No renames means no query at all.
  if (renames.empty()) return {};
  for (const auto& [old_name, new_name] : renames) {
    // Checked for every entry, identity renames included, before the table is read.
    if (legacy::IsBlank(new_name)) return util::Error(std::string(dataimport::kBlankColumnName));
  }
  auto existing = getRawDataColumnNames(open);
  if (!existing) {
    LogErrorf(app.Ctx().ctx, "error getting raw data column names in updateDataset: %v", existing.error());
    return util::Error("something went wrong while checking existing columns");
  }
  std::unordered_set<std::string> present;
  // Case-folded, so a rename of Region matches a stored REGION.
  for (const auto& name : *existing) present.insert(legacy::FoldCase(name));
  for (const auto& [old_name, new_name] : renames) {
    // The old name is sanitized and folded before the lookup, the same form AddNewColumns gives
    // names it adds. Identity renames are not looked up.
    if (old_name != new_name && !present.contains(legacy::FoldCase(legacy::SanitizeColumn(old_name)))) {
      return util::Errorf("something went wrong while renaming column %s", old_name);
    }
  }
  return {};
}

// The removed columns under the names the renames gave them: the page names them as the
// project stored them, and the renames happen first.
std::vector<std::string> RenamedRemovals(const std::vector<std::string>& removed,
                                         const std::map<std::string, std::string>& renames) {
  // Example: removed {a, c} with renames {a→b} gives {b, c}.
  std::vector<std::string> out;
  out.reserve(removed.size());
  for (const auto& name : removed) {
    auto it = renames.find(name);
    out.push_back(it == renames.end() ? name : it->second);
  }
  return out;
}

// ---- added columns ----

std::string_view DefaultOfType(std::string_view type) {
  // SQL literal text for the column's DEFAULT clause: dates and any other type get a quoted
  // string, numbers an unquoted 0.
  if (type == "Date") return "'1901-01-01T00:00:00+0000'";
  if (type == "Number") return "0";
  return "''";
}

// Adds to RawData, as TEXT columns, the import columns it lacks; existing columns are left as they
// are.
util::Error AddNewColumns(App& app, const OpenProject& open, const std::vector<legacy::XmlColumn>& columns) {
  const util::Context ctx = app.Ctx().ctx;
  auto existing = getRawDataColumnNames(open);
  if (!existing) {
    LogErrorf(ctx, "error getting raw data column names in updateDataset: %v", existing.error());
    return util::Error("something went wrong while checking existing columns");
  }
  std::unordered_set<std::string> present;
  for (const auto& name : *existing) present.insert(legacy::FoldCase(name));
  for (const auto& column : columns) {
    // insert().second is false both for a column already in RawData and for a second import column
    // whose name differs only in case, so each folded name is added at most once.
    if (!present.insert(legacy::FoldCase(column.Name)).second) continue;
    auto r = open.Project->Db.Exec(
        open.projectCtx,
        util::Format("ALTER TABLE `%s` ADD COLUMN `%s` TEXT DEFAULT %s", std::string(legacy::kRawDataTable),
                     legacy::SanitizeColumn(column.Name), DefaultOfType(column.ColumnType)));
    // An error whose message mentions a duplicate column name counts as the column already being
    // there; any other error stops the update.
    if (!r && r.error().Message().find("duplicate column name") == std::string::npos) {
      LogErrorf(ctx, "error adding new column (%s) in updateDataset: %v", column.Name, r.error());
      return util::Errorf("something went wrong while adding column %s", column.Name);
    }
  }
  return {};
}

// ---- the rows ----

// The rows to insert, with the names of their cells.
struct UpdateRows {
  // The names of the cells, in the order the reader delivers them.
  std::vector<std::string> names;
  std::unique_ptr<dataimport::TableReader> own;  // the reader when this holds it
  // Points to own or to picked; InsertRawData reads through it.
  dataimport::TableReader* reader = nullptr;
  // Holds the file only when PrepareFileRows opened it itself.
  std::optional<OpenedImportFile> file;
  RawDataRows stored;
  // Declared after file, so it is destroyed before the file whose reader it refers to.
  std::unique_ptr<PickedColumns> picked;
  // The separators of the rows read back from RawData.
  std::string thousand, decimal;
};

// Without a given file, the file is opened here and owned by out.file, and given is pointed at it.
// Every import column must be found in the header, or the refusal comes back before any row is
// read and before the settings are stored.
util::Error PrepareFileRows(const DatasetUpdate& update, OpenedImportFile* given, UpdateRows& out) {
  if (!given) {
    auto opened = OpenImportFileWithHeader(update.path, update.options);
    if (!opened) return opened.error();
    out.file = std::move(*opened);
    given = &*out.file;
  }
  out.names = ColumnNames(update.options.import_columns);
  std::vector<std::size_t> positions;
  for (const auto& at : HeaderPositions(given->header, out.names)) {
    // One absent column refuses the whole update, with the same text updateDataFromFile returns.
    if (!at) return util::Error(std::string(kMissingColumnsRefusal));
    positions.push_back(*at);
  }
  out.picked = std::make_unique<PickedColumns>(*given->reader, std::move(positions));
  out.reader = out.picked.get();
  return {};
}

// The number separators the project's data was imported with; the options' where the
// project has none stored.
util::Result<std::pair<std::string, std::string>> StoredSeparators(const OpenProject& open,
                                                                   const dataimport::ImportSettings& options) {
  // Keys are looked up one at a time: a project storing only ImportDecimalSeparator gets the
  // options' thousand separator with its own decimal one.
  auto stored = open.Project->GetAllSettingsTx(open.projectCtx);
  if (!stored) return util::Fail(stored.error());
  const auto get = [&](std::string_view key, const std::string& fallback) {
    auto it = stored->find(std::string(key));
    return it != stored->end() ? it->second : fallback;
  };
  return std::pair{get("ImportThousandSeparator", options.thousand_separator),
                   get("ImportDecimalSeparator", options.decimal_separator)};
}

util::Error PrepareStoredRows(const OpenProject& open, const DatasetUpdate& update, UpdateRows& out) {
  // The separators come first because the readback takes the decimal mark.
  auto separators = StoredSeparators(open, update.options);
  if (!separators) return separators.error();
  std::tie(out.thousand, out.decimal) = *separators;
  auto stored = ReadRawDataForImport(open, update.options.import_columns, out.decimal);
  if (!stored) return stored.error();
  out.stored = std::move(*stored);
  // The names are the readback's header, not the import columns.
  out.names = out.stored.header;
  // Built over out.stored.rows after the move into out, so the reader sees the rows this struct
  // owns.
  out.own = dataimport::RowsReader(out.stored.rows);
  out.reader = out.own.get();
  return {};
}

void DeleteIfTemporary(App& app, const std::string& path) {
  std::error_code ec;
  // A failed deletion is only logged: the update still succeeds, and the file stays registered for
  // the shutdown sweep.
  if (!TemporaryDataFiles::Get().Delete(path, ec)) {
    LogWarnf(app.Ctx().ctx, "error deleting temp file (%s) in updateDataset: %v", path, ec.message());
  }
}

// ---- the update in one piece ----

// Copies the database, updates, and on failure writes the copy back. The update's
// error comes back; revert_error receives the revert's error when that failed too.
util::Error UpdateWithRevert(App& app, std::string_view operation, const DatasetUpdate& update, OpenedImportFile* file,
                             util::Error& revert_error) {
  const util::Context ctx = app.Ctx().ctx;
  const OpenProject open = app.Current();
  // The current project is read once here and passed to both the backup and the restore.
  if (!open.Project) return app.ProjectNotLoaded(operation);
  // The copy is taken before any change, so a failed backup returns with the project untouched.
  auto backup = ProjectBackup::Create(open);
  if (!backup) {
    LogErrorf(ctx, "error backing up project in %s: %v", operation, backup.error());
    return util::Error("something went wrong while backing up the project");
  }
  util::Error err = updateDataset(app, update, file);
  if (!err) return {};
  LogErrorf(ctx, "error updating dataset in %s: %v", operation, err);
  // A failed restore is logged and reported through revert_error; the update's own error is still
  // the return value.
  if (util::Error restore = (*backup)->Restore(open)) {
    LogErrorf(ctx, "error reverting project in %s: %v", operation, restore);
    revert_error = restore;
  }
  // Runs whether or not the restore worked, so reads stop using results cached from the changed
  // data.
  ClearCaches(app);
  EmitDatasourceUpdated(app);
  return err;
}

}  // namespace

// Registered with a default util::File, so the file is not held open.
void RegisterTemporaryDataFile(const std::string& path) { TemporaryDataFiles::Get().Add(path); }

void RegisterTemporaryDataFile(util::File held) {
  // The path is copied out first because held is moved into the registry in the same call.
  const std::string path = held.Path().string();
  TemporaryDataFiles::Get().Add(path, std::move(held));
}

bool IsTemporaryDataFile(const std::string& path) { return TemporaryDataFiles::Get().Has(path); }

void RemoveTemporaryDataFiles() { TemporaryDataFiles::Get().DeleteAll(); }

// Order: checks, then renames and new columns (stored rows only), then preparing the rows,
// settings, removals, the datasource table, table creation, insertion and evaluation. The first
// error returns at once, and undoing what was done is left to the caller.
util::Error updateDataset(App& app, const DatasetUpdate& update, OpenedImportFile* file) {
  const util::Context ctx = app.Ctx().ctx;
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("updateDataset");
  // Columns no project can hold are refused before anything changes.
  util::Error invalid = dataimport::CheckImportColumns(update.options);
  // Renames are checked only for stored rows, the only case that applies them.
  if (!invalid && !update.from_file) invalid = CheckRenames(app, open, update.renames);
  if (invalid) {
    LogErrorf(ctx, "error checking import columns in updateDataset: %v", invalid);
    return invalid;
  }
  LoadOverlay overlay(app);
  SetLoadText(app, "Updating data for project");

  // An update from a file neither renames nor adds RawData columns.
  if (!update.from_file) {
    if (util::Error err = RenameColumns(app, update.renames)) return err;
    if (util::Error err = AddNewColumns(app, open, update.options.import_columns)) return err;
  }

  UpdateRows rows;
  if (util::Error err =
          update.from_file ? PrepareFileRows(update, file, rows) : PrepareStoredRows(open, update, rows)) {
    return err;
  }

  // Stored only after the rows were prepared, so a missing-column refusal leaves the settings
  // unchanged.
  if (util::Error err = dataimport::SetImportSettings(open.projectCtx, *open.Project, update.options)) {
    LogErrorf(ctx, "error setting import columns in updateDataset: %v", err);
    return util::Error("something went wrong while setting import settings");
  }
  if (!update.removed_columns.empty()) {
    SetLoadText(app, "Deleting dependencies for missing columns");
    const std::vector<std::string> removed =
        update.from_file ? update.removed_columns : RenamedRemovals(update.removed_columns, update.renames);
    if (util::Error err = removeColumns(app, removed)) {
      LogErrorf(ctx, "error removing missing columns in updateDataset: %v", err);
      return util::Error("something went wrong while deleting dependencies for missing columns");
    }
  }
  if (util::Error err = open.Project->GenerateDataSourceTableNewTx(open.projectCtx)) {
    LogErrorf(ctx, "error getting generation datasource table in updateDataset: %v", err);
    return util::Error("something went wrong while generating datasource table");
  }
  // The evaluation that follows makes the state, filtered and node tables afresh from the
  // definitions beside the shown ones: until it puts them in place, reads answer the last
  // complete results. Without one they are made empty here.
  SetLoadText(app, "Updating database tables");
  // A project opened from the configurator is not evaluated.
  const bool evaluates = !app.IsOpenedFromConfigurator();
  auto create_tables = [&]() -> util::Error {
    if (util::Error err = open.Project->CreateDatabaseTablesExcludingRawDataTx(open.projectCtx)) {
      LogErrorf(ctx, "error creating database tables in updateDataset: %v", err);
      return util::Error("something went wrong while creating database tables");
    }
    return {};
  };
  if (!evaluates) {
    // Without evaluation, the tables are made here, empty, before the rows go in.
    if (util::Error err = create_tables()) return err;
  }

  SetLoadText(app, "Inserting data");
  dataimport::InsertOptions insert =
      InsertOptionsFor(update.options, update.aggregate, update.aggregations, update.use_defaults);
  // A copy, so that the separators can be changed for stored rows without touching update.options,
  // which SetImportSettings has already stored.
  dataimport::ImportSettings read_as = update.options;
  if (!update.from_file) {
    // Text cells of the stored rows are as the data file had them; stored numbers come
    // back with the same decimal mark, and dates as year-month-day.
    read_as.thousand_separator = rows.thousand;
    read_as.decimal_separator = rows.decimal;
    insert.use_import_date_format = false;
  }
  // rows.reader points into rows, which lives until this function returns.
  const dataimport::InsertResult result = dataimport::InsertRawData(open.projectCtx, *open.Project, *rows.reader,
                                                                    rows.names, read_as, insert, InsertProgress(app));
  if (result.error) {
    LogErrorf(ctx, "error inserting raw data in updateDataset: %v", result.error);
    ReportInsertFailures(app, result, read_as, std::nullopt);
    return result.error;
  }

  // With no rows inserted, no evaluation runs: the tables are made empty and the function returns
  // here.
  if (result.rows == 0) {
    if (evaluates) {
      if (util::Error err = create_tables()) return err;
    }
    ClearCaches(app);
    EmitDatasourceUpdated(app);
    return {};
  }
  if (evaluates) {
    SetLoadText(app, "Processing data");
    // Cleared before the evaluation reads the new rows, and cleared again after it.
    ClearCaches(app);
    if (util::Error err = executeAllNodes(app)) {
      LogErrorf(ctx, "error executing nodes in updateDataset: %v", err);
      return util::Errorf("something went wrong while processing data: %v", err);
    }
    app.EmitEvent("datasource_updated");
    ClearCaches(app);
  }
  // The state table was made again: reads of one item's transactions find its index.
  IndexDrilldownTables(app);
  // Reached only after the whole update succeeded; only registered temporary files are deleted.
  if (update.from_file) DeleteIfTemporary(app, update.path);
  return {};
}

util::Error SaveUpdatedDataSetup(App& app, const std::string& path, const dataimport::ImportSettings& options,
                                 bool aggregate, const std::map<std::string, std::string>& aggregations,
                                 bool use_defaults, bool from_file, const std::vector<std::string>& removed_columns,
                                 const std::map<std::string, std::string>& renames) {
  return RecoverToError(app, "SaveUpdatedDataSetup", [&]() -> util::Error {
    // Checked before the lock, so a missing project is reported even while another update runs.
    if (!app.IsProjectLoaded()) return app.ProjectNotLoaded("SaveUpdatedDataSetup");
    // A second update is refused at once, not queued behind the running one.
    std::unique_lock lock(UpdateMutex(), std::try_to_lock);
    if (!lock) return util::Error(std::string(kUpdateRunning));
    // Held until the lambda returns, so it covers both the update and any revert.
    const ChangeGate::Pass change = app.Changes().EnterChange();
    // Aggregate initialization follows DatasetUpdate's field order.
    const DatasetUpdate update{path,         options,   aggregate,       aggregations,
                               use_defaults, from_file, removed_columns, renames};
    util::Error revert_error;
    // No file is passed: an update from a file opens the path itself in PrepareFileRows.
    util::Error err = UpdateWithRevert(app, "SaveUpdatedDataSetup", update, nullptr, revert_error);
    // The update failed and the restore failed too: both are told in one message.
    if (err && revert_error) return util::Errorf("%v, and the project could not be restored", err);
    // Set only on success; after a revert the project is as it was.
    if (!err) app.SetUnsavedChanges(true);
    return err;
  });
}

util::Error updateDataFromFile(App& app, const std::string& path, const std::string& modified) {
  // A second update is refused at once, not queued behind the running one.
  std::unique_lock lock(UpdateMutex(), std::try_to_lock);
  // Taken before the change pass and before the project check, so a running update refuses at
  // once.
  if (!lock) return util::Error(std::string(kUpdateRunning));
  // Runs in the background too: a save waits for the whole update.
  const ChangeGate::Pass change = app.Changes().EnterChange();
  const util::Context ctx = app.Ctx().ctx;
  auto open = app.RequireProject("updateDataFromFile");
  if (!open) return open.error();

  auto columns = GetImportColumns(app);
  if (!columns) {
    LogErrorf(ctx, "error getting import columns in updateDataFromFile: %v", columns.error());
    return columns.error();
  }
  auto stored = open->Project->GetAllSettingsTx(open->projectCtx);
  if (!stored) {
    LogErrorf(ctx, "error getting settings in updateDataFromFile: %v", stored.error());
    return stored.error();
  }
  // A file update with stored defaults, the current import columns under their current names and
  // types, and no renames or removals.
  DatasetUpdate update;
  update.path = path;
  update.use_defaults = true;
  update.from_file = true;
  dataimport::ImportSettings& o = update.options;
  o.filename = path;
  o.file_modified_date_time = modified;
  for (const auto& c : *columns) o.import_columns.push_back({c.Name, c.Type});
  // A key the project lacks keeps the import wizard's default.
  const auto take = [&](std::string_view key, std::string& field) {
    auto it = stored->find(std::string(key));
    if (it != stored->end()) field = it->second;
  };
  take("ImportDateFormat", o.date_format);
  take("ImportDecimalSeparator", o.decimal_separator);
  take("ImportEncoding", o.encoding);
  take("ImportFileType", o.file_type);
  take("ImportSheetName", o.sheet_name);
  take("ImportTextQualifier", o.text_qualifier);
  take("ImportThousandSeparator", o.thousand_separator);
  take("ImportFieldDelimiter", o.field_delimiter);

  // Opened once: its header serves the check below, and the opened file is handed to the update so
  // that it is not opened again.
  auto file = OpenImportFileWithHeader(path, o);
  if (!file) {
    LogErrorf(ctx, "error preparing data for import in updateDataFromFile: %v", file.error());
    return util::Error("something went wrong while checking for missing columns");
  }
  const auto missing = GetMissingColumns(app, ColumnNames(o.import_columns), file->header);
  if (!missing.empty()) {
    std::string listed;
    // Names joined by spaces: {a, b} is logged as [a b].
    for (const auto& name : missing) listed += (listed.empty() ? "" : " ") + name;
    LogWarnf(ctx, "missing columns in updateDataFromFile: %v", "[" + listed + "]");
    return util::Error(std::string(kMissingColumnsRefusal));
  }
  util::Error revert_error;
  if (util::Error err = UpdateWithRevert(app, "updateDataFromFile", update, &*file, revert_error)) {
    // A failed restore's error is returned in place of the update's error.
    return revert_error ? revert_error : err;
  }
  app.SetUnsavedChanges(true);
  // Emitted only on success; on failure the caller gets the error.
  app.EmitEvent("update_data_from_file_done");
  return {};
}

}  // namespace app
