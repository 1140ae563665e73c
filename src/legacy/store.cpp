// The documents and settings kept in a project's settings tables: the model, the
// table definitions, the key/value settings and the imported-column list.

#include <fmt/core.h>

#include "legacy/model_xml.hpp"
#include "legacy/project_file.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/table_definition.hpp"
#include "legacy/table_lookup.hpp"
#include "util/format.hpp"

namespace legacy {

namespace {

// A function-local static built once on first call and shared by every wrapper below, so no
// wrapper builds a context per call.
const util::Context& Never() {
  static const util::Context ctx = util::Context::Background();
  return ctx;
}

// Drops NUL bytes only; every other byte, including quotes, is kept because the result is bound as
// a parameter, not spliced into SQL.
std::string WithoutNul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out += c;
  }
  return out;
}

// Also used when a row has too few columns, so this message covers both a NULL value and a missing
// one.
util::Error NullValueError() { return util::Error("converting NULL to string is unsupported"); }

// The value of the first row of a one-column query, as text.
util::Result<std::string> ReadOneText(const util::Context& ctx, dbtools::Pool& pool, std::string_view sql) {
  // Any QueryRow failure is wrapped as a scan error; a row with no columns, or a NULL first value,
  // gets the NULL conversion error instead of an empty string.
  auto row = pool.QueryRow(ctx, sql);
  if (!row) return util::Fail(util::WrapErr(row.error(), "error scanning query result"));
  if (row->empty() || (*row)[0].IsNull())
    return util::Fail(util::WrapErr(NullValueError(), "error scanning query result"));
  return (*row)[0].AsText();
}

// The text stored under key in a settings table (the last matching row); empty when
// there is none.
util::Result<std::string> ReadTablesDocument(const util::Context& ctx, dbtools::Pool& pool,
                                             std::string_view settings_table, std::string_view key) {
  // The table name is spliced into the SQL, so it is sanitised; key is bound as a parameter, and
  // NOCASE makes the match ignore ASCII letter case.
  const std::string query =
      util::Format("SELECT `Value` FROM `%s` WHERE `Key` = ? COLLATE NOCASE", SanitizeColumn(settings_table));
  auto rows = pool.Query(ctx, query, {key});
  if (!rows) return util::Fail(util::WrapErr(rows.error(), "error doing query (%s)", query));
  std::string text;
  while (rows->Next()) {
    if (rows->IsNull(0)) return util::Fail(util::WrapErr(NullValueError(), "error scanning query result"));
    text = rows->Text(0);
  }
  if (util::Error err = rows->Err()) return util::Fail(util::WrapErr(err, "error scanning query result"));
  return text;
}

// Writes a document into settings_Project under key: updates the row, or inserts it
// when there is none.
util::Error StoreProjectDocument(const util::Context& ctx, dbtools::Pool& pool, std::string_view key,
                                 const std::string& text) {
  // Update first, so an existing row is overwritten rather than duplicated; with NOCASE every row
  // whose key differs only in ASCII case is updated too.
  auto updated = pool.Exec(
      ctx, util::Format("UPDATE `settings_Project` SET `Value` = (?) WHERE `Key` = '%s' COLLATE NOCASE", key), {text});
  if (!updated) return updated.error();
  // Zero affected rows means no row had the key, and only then is a new row inserted.
  if (updated->rows_affected > 0) return {};
  auto inserted = pool.Exec(ctx, "INSERT INTO `settings_Project` (`Key`, `Value`) VALUES (?, ?)", {key, text});
  if (!inserted) return inserted.error();
  return {};
}

// The stored text of "ImportColumns".
util::Result<std::string> GetRawImportColumnsTx(const util::Context& ctx, dbtools::Pool& pool) {
  // Fails when the setting is absent or NULL, so callers of ExtractImportColumnsTx get an error
  // rather than an empty column list.
  return ReadOneText(
      ctx, pool, "SELECT `Value` FROM `settings_ProjectSettingsTable` WHERE `Key` = 'ImportColumns' COLLATE NOCASE");
}

// The stored model document.
util::Result<std::string> GetRawDataStateTx(const util::Context& ctx, dbtools::Pool& pool) {
  return ReadOneText(ctx, pool, "SELECT `Value` FROM `settings_Project` WHERE `Key` = 'DataState' COLLATE NOCASE");
}

}  // namespace

// ---- model document ----

util::Result<XmlModel> ProjectFile::ExtractModelTx(const util::Context& ctx) {
  // A missing or NULL "DataState" row is an error here, before any decoding is attempted.
  auto text = GetRawDataStateTx(ctx, Db);
  if (!text) return util::Fail(text.error());
  XmlModel model;
  if (util::Error err = DecodeModel(*text, model)) return util::Fail(util::WrapErr(err, "error decoding model"));
  return model;
}

util::Result<XmlModel> ProjectFile::ExtractModel() { return ExtractModelTx(Never()); }

util::Error ProjectFile::InsertModelTx(const util::Context& ctx, const XmlModel& model) {
  return StoreProjectDocument(ctx, Db, "DataState", EncodeModel(model));
}

util::Error ProjectFile::InsertModel(const XmlModel& model) { return InsertModelTx(Never(), model); }

// ---- key/value settings ----

util::Result<std::map<std::string, std::string>> ProjectFile::GetAllSettingsTx(const util::Context& ctx) {
  // Columns are taken by position: the first is the key and the second the value, in the table's
  // own column order.
  auto rows = Db.Query(ctx, "select * from `settings_ProjectSettingsTable`");
  if (!rows) return util::Fail(util::WrapErr(rows.error(), "error performing query on settings table"));
  std::map<std::string, std::string> settings;
  while (rows->Next()) {
    // A row with fewer than two columns is reported with the same NULL conversion error as a NULL
    // key or value.
    if (rows->ColumnCount() < 2 || rows->IsNull(0) || rows->IsNull(1)) {
      return util::Fail(util::WrapErr(NullValueError(), "error scanning query result"));
    }
    // Keys are stored exactly as read, so two keys differing only in case stay separate; a
    // repeated key keeps the last row read.
    settings[rows->Text(0)] = rows->Text(1);
  }
  if (util::Error err = rows->Err()) return util::Fail(util::WrapErr(err, "error scanning query result"));
  return settings;
}

util::Result<std::map<std::string, std::string>> ProjectFile::GetAllSettings() { return GetAllSettingsTx(Never()); }

util::Error ProjectFile::UpdateSettingTx(const util::Context& ctx, std::string_view key, std::string_view value) {
  // NUL bytes are dropped from both key and value, so "a\0b" and "ab" address the same row.
  const std::string k = WithoutNul(key);
  const std::string v = WithoutNul(value);
  // Here Key is compared with the column's own collation rather than with COLLATE NOCASE as in
  // GetRawImportColumnsTx.
  auto updated = Db.Exec(ctx, "Update `settings_ProjectSettingsTable` set `Value` = ? where `Key` = ?", {v, k});
  if (!updated) return updated.error();
  // Same update-then-insert order as StoreProjectDocument: an existing key is never inserted a
  // second time.
  if (updated->rows_affected > 0) return {};
  auto inserted = Db.Exec(ctx, "insert into `settings_ProjectSettingsTable` (`Key`, `Value`) VALUES (?, ?)", {k, v});
  if (!inserted) return inserted.error();
  return {};
}

util::Error ProjectFile::UpdateSetting(std::string_view key, std::string_view value) {
  return UpdateSettingTx(Never(), key, value);
}

util::Error ProjectFile::SetImportColumnsTx(const util::Context& ctx, const std::vector<ImportColumn>& columns) {
  // The list is stored as XML text under the "ImportColumns" setting, which ExtractImportColumnsTx
  // reads back and decodes.
  return UpdateSettingTx(ctx, "ImportColumns", EncodeImportColumns(columns));
}

util::Error ProjectFile::SetImportColumns(const std::vector<ImportColumn>& columns) {
  return SetImportColumnsTx(Never(), columns);
}

util::Result<TableColumns> ProjectFile::ExtractImportColumnsTx(const util::Context& ctx) {
  // Fails when "ImportColumns" is missing; a decode with unequal counts of names and types fails
  // in DecodeImportColumns.
  auto text = GetRawImportColumnsTx(ctx, Db);
  if (!text) return util::Fail(text.error());
  return DecodeImportColumns(*text);
}

util::Result<TableColumns> ProjectFile::ExtractImportColumns() { return ExtractImportColumnsTx(Never()); }

// ---- table definitions ----

util::Result<std::vector<XmlTable>> ProjectFile::GetDataSourceTableTx(const util::Context& ctx) {
  // Unlike the model, a missing "DataSource" row yields empty text, which is then handed to
  // DecodeTables.
  auto text = ReadTablesDocument(ctx, Db, "settings_Project", "DataSource");
  if (!text) return util::Fail(text.error());
  auto tables = DecodeTables(*text);
  if (!tables) return util::Fail(util::WrapErr(tables.error(), "error decoding tables XML"));
  return tables;
}

util::Result<std::vector<XmlTable>> ProjectFile::GetDataSourceTable() { return GetDataSourceTableTx(Never()); }

util::Error ProjectFile::SetDataSourceTableTx(const util::Context& ctx, const std::vector<XmlTable>& tables) {
  return StoreProjectDocument(ctx, Db, "DataSource", EncodeTables(tables));
}

util::Error ProjectFile::SetDataSourceTable(const std::vector<XmlTable>& tables) {
  return SetDataSourceTableTx(Never(), tables);
}

util::Error ProjectFile::GenerateDataSourceTableNewFromModelTx(const util::Context& ctx, const XmlModel& model) {
  // Each failure below is printed to standard output and also returned unchanged to the caller.
  auto columns = ExtractImportColumnsTx(ctx);
  if (!columns) {
    fmt::print("error extracting import columns:  {}\n", columns.error().Message());
    return columns.error();
  }
  auto stored = GetDataSourceTableTx(Never());
  if (!stored) {
    fmt::print("error getting datasource table:  {}\n", stored.error().Message());
    return stored.error();
  }
  std::vector<ImportColumn> imported;
  imported.reserve(columns->Names.size());
  // Indexing Types by the Names index relies on DecodeImportColumns having rejected lists of
  // unequal length.
  for (std::size_t i = 0; i < columns->Names.size(); ++i) imported.push_back({columns->Names[i], columns->Types[i]});
  // The stored definitions are passed in so their settings tables are carried over while every
  // other table is rebuilt from the import columns and the model.
  return SetDataSourceTableTx(ctx, BuildDataSourceTables(imported, model, *stored));
}

util::Error ProjectFile::GenerateDataSourceTableNewFromModel(const XmlModel& model) {
  return GenerateDataSourceTableNewFromModelTx(Never(), model);
}

util::Error ProjectFile::GenerateDataSourceTableNewTx(const util::Context& ctx) {
  // The model is read from the store first, so this fails when "DataState" is missing even if
  // import columns exist.
  auto model = ExtractModelTx(ctx);
  if (!model) {
    fmt::print("error extracting model:  {}\n", model.error().Message());
    return model.error();
  }
  return GenerateDataSourceTableNewFromModelTx(ctx, *model);
}

util::Error ProjectFile::GenerateDataSourceTableNew() { return GenerateDataSourceTableNewTx(Never()); }

namespace {

// Folds only ASCII A to Z: "Ab" and "aB" are equal, while bytes outside that range must match
// exactly.
bool EqualsAsciiFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Recreates every defined table inside one transaction: a failing DROP or CREATE rolls the whole
// set back, so either all tables are rebuilt or none are.
util::Error CreateTables(ProjectFile& project, const util::Context& ctx, bool keep_raw_data) {
  auto tables = project.GetDataSourceTableTx(Never());
  if (!tables) return tables.error();
  auto tx = project.Db.Begin(ctx);
  if (!tx) return tx.error();
  for (const auto& table : *tables) {
    // Settings tables are skipped so the stored documents, including the definitions just read,
    // survive the rebuild.
    if (table.Name.starts_with("settings_")) continue;
    // With keep_raw_data the raw data table is neither dropped nor recreated, so its rows are
    // kept.
    if (keep_raw_data && EqualsAsciiFold(table.Name, kRawDataTable)) continue;
    // Names read from the document never reach SQL unsanitised.
    const std::string name = SanitizeColumn(table.Name);
    // Dropping first makes the CREATE start from an empty table; any rows of the other data tables
    // are discarded.
    if (auto r = tx->Exec(ctx, util::Format("DROP TABLE IF EXISTS `%s`", name)); !r) {
      tx->Rollback();
      return r.error();
    }
    if (auto r = tx->Exec(ctx, util::Format("CREATE TABLE IF NOT EXISTS `%s` (%s)", name, TableColumnsSql(table)));
        !r) {
      tx->Rollback();
      return r.error();
    }
  }
  // The commit's own error is returned, so a failed commit reports failure even though every
  // statement succeeded.
  return tx->Commit();
}

}  // namespace

// Drops and recreates all non-settings tables, the raw data table included.
util::Error ProjectFile::CreateDatabaseTablesTx(const util::Context& ctx) { return CreateTables(*this, ctx, false); }
util::Error ProjectFile::CreateDatabaseTables() { return CreateDatabaseTablesTx(Never()); }
util::Error ProjectFile::CreateDatabaseTablesExcludingRawDataTx(const util::Context& ctx) {
  return CreateTables(*this, ctx, true);
}
util::Error ProjectFile::CreateDatabaseTablesExcludingRawData() {
  return CreateDatabaseTablesExcludingRawDataTx(Never());
}

// Names are compared exactly, and since the loop never stops early the last table with a matching
// name wins.
util::Result<TableData> ExtractTableDataTx(const util::Context& ctx, dbtools::Pool& pool,
                                           std::string_view settings_table, std::string_view key,
                                           std::string_view table_name) {
  auto text = ReadTablesDocument(ctx, pool, settings_table, key);
  if (!text) return util::Fail(text.error());
  auto tables = DecodeTables(*text);
  if (!tables) return util::Fail(util::WrapErr(tables.error(), "error decoding tables XML: %s", settings_table));
  const XmlTable* found = nullptr;
  for (const auto& t : *tables) {
    if (t.Name == table_name) found = &t;
  }
  if (!found) return TableData{};
  return GetColumns(*found);
}

util::Result<TableColumns> ProjectFile::ExtractTableSetupTx(const util::Context& ctx, std::string_view table) {
  // Table setups always come from the "DataSource" document in the project settings table.
  auto data = ExtractTableDataTx(ctx, Db, kSettingsProjectTable, "DataSource", table);
  if (!data) return util::Fail(data.error());
  return TableColumns{std::move(data->Names), std::move(data->Types)};
}

util::Result<TableColumns> ProjectFile::ExtractTableSetup(std::string_view table) {
  return ExtractTableSetupTx(Never(), table);
}

util::Result<std::vector<std::string>> ProjectFile::GetAllColumnsTx(const util::Context& ctx, std::string_view table) {
  auto setup = ExtractTableSetupTx(ctx, table);
  if (!setup) return util::Fail(setup.error());
  // Only the names are kept; a table missing from the document gives an empty list with no error.
  return std::move(setup->Names);
}

util::Result<std::vector<std::string>> ProjectFile::GetAllColumns(std::string_view table) {
  return GetAllColumnsTx(Never(), table);
}

util::Result<std::vector<std::string>> ProjectFile::GetColumnsOfType(std::string_view table,
                                                                     std::string_view column_type) {
  // Types are compared exactly, in letter case too; for columns A "ID", B "Number" and type
  // "Number", the result is ["B"].
  auto setup = ExtractTableSetupTx(Never(), table);
  if (!setup) return util::Fail(setup.error());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < setup->Names.size(); ++i) {
    if (setup->Types[i] == column_type) names.push_back(setup->Names[i]);
  }
  return names;
}

}  // namespace legacy
