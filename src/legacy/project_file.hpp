#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbtools/pool.hpp"
#include "legacy/container.hpp"
#include "legacy/model.hpp"
#include "legacy/pack_memo.hpp"
#include "legacy/tables.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/file.hpp"

namespace legacy {

// An opened project: a connection pool on an unpacked temporary copy of its database.
// The handle owns DbFile and its "-wal" and "-shm" side files until Delete.
struct ProjectFile {
  ProjectFile() = default;
  ProjectFile(dbtools::Pool db, std::string db_file, std::shared_ptr<util::File> handle = nullptr)
      : Db(std::move(db)), DbFile(std::move(db_file)), Handle(std::move(handle)) {}

  dbtools::Pool Db;
  std::string DbFile;
  // DbFile opened (and flock-ed, so that a sweep of stale temporary files leaves it alone)
  // for the handle's whole life. No other descriptor of the file is opened: closing one
  // would drop the locks SQLite holds on it, and an outside reader that then finds it
  // unlocked takes its log and shared memory away (a pack reads through SQLite's own).
  std::shared_ptr<util::File> Handle;
  // The last pack of Handle's file, whose unchanged blocks the next pack copies.
  std::shared_ptr<PackMemo> Memo = std::make_shared<PackMemo>();

  // Closes the pool and removes the temporary database with its side files. Call it
  // once no connection of the pool is in use; the handle is unusable afterwards.
  util::Error Delete();

  // Store operations on the pool. Each X runs XTx with a context that is never cancelled.

  // The model document (settings_Project "DataState").
  util::Result<XmlModel> ExtractModelTx(const util::Context& ctx);
  util::Result<XmlModel> ExtractModel();
  util::Error InsertModelTx(const util::Context& ctx, const XmlModel& model);
  util::Error InsertModel(const XmlModel& model);

  // Table definitions (settings_Project "DataSource") and the data tables.
  util::Result<std::vector<XmlTable>> GetDataSourceTableTx(const util::Context& ctx);
  util::Result<std::vector<XmlTable>> GetDataSourceTable();
  util::Error SetDataSourceTableTx(const util::Context& ctx, const std::vector<XmlTable>& tables);
  util::Error SetDataSourceTable(const std::vector<XmlTable>& tables);
  util::Error GenerateDataSourceTableNewTx(const util::Context& ctx);
  util::Error GenerateDataSourceTableNew();
  util::Error GenerateDataSourceTableNewFromModelTx(const util::Context& ctx, const XmlModel& model);
  util::Error GenerateDataSourceTableNewFromModel(const XmlModel& model);
  util::Error CreateDatabaseTablesTx(const util::Context& ctx);
  util::Error CreateDatabaseTables();
  util::Error CreateDatabaseTablesExcludingRawDataTx(const util::Context& ctx);
  util::Error CreateDatabaseTablesExcludingRawData();
  util::Result<TableColumns> ExtractTableSetupTx(const util::Context& ctx, std::string_view table);
  util::Result<TableColumns> ExtractTableSetup(std::string_view table);
  util::Result<std::vector<std::string>> GetAllColumnsTx(const util::Context& ctx, std::string_view table);
  util::Result<std::vector<std::string>> GetAllColumns(std::string_view table);
  util::Result<std::vector<std::string>> GetColumnsOfType(std::string_view table, std::string_view column_type);

  // Key/value settings (settings_ProjectSettingsTable) and the imported columns.
  util::Result<std::map<std::string, std::string>> GetAllSettingsTx(const util::Context& ctx);
  util::Result<std::map<std::string, std::string>> GetAllSettings();
  util::Error UpdateSettingTx(const util::Context& ctx, std::string_view key, std::string_view value);
  util::Error UpdateSetting(std::string_view key, std::string_view value);
  util::Error SetImportColumnsTx(const util::Context& ctx, const std::vector<ImportColumn>& columns);
  util::Error SetImportColumns(const std::vector<ImportColumn>& columns);
  util::Result<TableColumns> ExtractImportColumnsTx(const util::Context& ctx);
  util::Result<TableColumns> ExtractImportColumns();

  // A data table written to a delimited file.
  util::Error ExtractRawData(const std::string& path, const CsvFormat& format);
  util::Result<TableColumns> ExtractStateTable(const std::string& path, const CsvFormat& format);
  util::Result<StateTableFile> ExtractStateTableToTempFile();
  util::Result<std::string> ExtractStateTableToTempFileCustom(std::string_view value_separator,
                                                              std::string_view decimal_separator,
                                                              std::string_view date_format);
};

// Unpacks the project file at path into a new "tul_legacy<digits>" file in folder and
// opens a pool on it (no connection is made yet). On failure nothing is left behind.
util::Result<std::shared_ptr<ProjectFile>> OpenWithTempDir(const std::filesystem::path& path,
                                                           const std::filesystem::path& folder);
// OpenWithTempDir in the system temporary folder.
util::Result<std::shared_ptr<ProjectFile>> Open(const std::filesystem::path& path);
// The page size of new projects' databases. A transaction that writes more pages than the
// page cache holds looks up every page it reads in all of the write-ahead log it has
// written so far, so a write of gigabytes slows down as it grows; pages four times the
// default size make a quarter of the log frames and of the look-ups.
inline constexpr int kNewDatabasePageSize = 16384;
// A new empty database in a "tul_legacy<digits>" file of the system temporary folder,
// with pages of kNewDatabasePageSize, locked like an opened project's; Delete removes it.
util::Result<std::shared_ptr<ProjectFile>> CreateEmpty();

// Packs one committed state of the project's database into out, from out's position on;
// writes and reads of any length may go on meanwhile. The caller flushes and closes out
// afterwards. Uses one connection of the pool (two for a moment while commits pour in).
util::Error PackToFile(const ProjectFile& project, util::File& out, const PackProgress& progress = {});

}  // namespace legacy
