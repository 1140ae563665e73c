/*
 * Builds the structure of a new project from its import settings. InitTables first checks the
 * column names. It then fills the settings table with its initial keys, the default views keyed on
 * the ID column and the import options. Next come the project table, the model's root node and the
 * datasource table definitions, and last the data tables. Each step returns at its first error,
 * wrapped with a note of what it was doing.
 */
#include "app/dataimport/init_tables.hpp"

#include <string>
#include <vector>

#include "app/dataimport/raw_data.hpp"
#include "app/settings/setting_write.hpp"
#include "dates/dates.hpp"
#include "legacy/model.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"

namespace dataimport {

namespace {

// IF NOT EXISTS lets the statement run when the table is already there; both tables hold plain
// Key/Value text.
constexpr std::string_view kCreateSettingsTable =
    "CREATE TABLE IF NOT EXISTS \"settings_ProjectSettingsTable\" (\n"
    "  \"Key\" VarChar(255) COLLATE UTF8CI,\n"
    "  \"Value\" TEXT COLLATE UTF8CI\n"
    ")";
constexpr std::string_view kCreateProjectTable =
    "CREATE TABLE IF NOT EXISTS \"settings_Project\" (\n"
    "  \"Key\" VarChar(255) COLLATE UTF8CI,\n"
    "  \"Value\" TEXT COLLATE UTF8CI\n"
    ")";

// The item ID column: the one import column typed "ID", or the names of several joined
// with "_". Empty when there is none.
std::string IdColumn(const ImportSettings& settings) {
  // Example: columns A (ID), B (Text) and C (ID) give "A_C"; a single ID column gives its bare
  // name.
  std::string id;
  for (const auto& c : settings.import_columns) {
    if (c.ColumnType != "ID") continue;
    if (!id.empty()) id += '_';
    id += c.Name;
  }
  return id;
}

// Points every default view at the ID column: the grid sorts by it ascending, the overview and the
// single KPI tile count it, and it is the first shown column. Each setting is written by its own
// call, so an error stops the ones after it.
util::Error InitDefaultViewSettings(const util::Context& ctx, legacy::ProjectFile& project, const std::string& id,
                                    const ImportSettings& settings) {
  settings::DataViewSettings data_view;
  data_view.SortColumn = id;
  data_view.SortDirection = "asc";
  if (util::Error err = settings::UpdateSettingOnProject(ctx, project, settings::kDataViewSettingsKey, data_view)) {
    return util::WrapErr(err, "error setting default data view settings");
  }

  settings::OverviewSettings overview;
  overview.Content = id;
  overview.Aggregation = "COUNT";
  if (util::Error err = settings::UpdateSettingOnProject(ctx, project, settings::kOverviewSettingsKey, overview)) {
    return util::WrapErr(err, "error setting default overview settings");
  }

  settings::KpiViewSettings tile;
  tile.ID = settings::NewUUID();
  tile.ColumnName = id;
  tile.Aggregation = "COUNT";
  if (util::Error err = settings::UpdateSettingOnProject(ctx, project, settings::kKpiViewSettingsKey,
                                                         std::vector<settings::KpiViewSettings>{tile})) {
    return util::WrapErr(err, "error setting default kpi view settings");
  }

  // The ID column leads with type "ID", followed by the non-ID import columns in file order until
  // the list holds kMaxShownColumns entries, ID included. With several ID columns only their
  // joined name appears.
  std::vector<settings::ShownColumnSetting> shown{{id, "ID"}};
  for (const auto& c : settings.import_columns) {
    if (shown.size() >= kMaxShownColumns) break;
    if (c.ColumnType != "ID") shown.push_back({c.Name, c.ColumnType});
  }
  if (util::Error err = settings::UpdateSettingOnProject(ctx, project, settings::kShownColumnsSettingKey, shown)) {
    return util::WrapErr(err, "error setting default shown columns settings");
  }
  return {};
}

// The initial keys are inserted with empty values before the views and import options are set. The
// ID check comes after those inserts, so a missing ID column fails with the table already created
// and seeded.
util::Error InitTableSettingsProjectTable(const util::Context& ctx, legacy::ProjectFile& project,
                                          const ImportSettings& settings) {
  if (auto r = project.Db.Exec(ctx, kCreateSettingsTable); !r) {
    return util::WrapErr(r.error(), "error initializing project settings table");
  }
  std::string insert = "INSERT INTO \"settings_ProjectSettingsTable\" (\"Key\", \"Value\") VALUES ";
  std::vector<dbtools::Value> keys;
  // Builds one multi-row INSERT with a placeholder per key, e.g. "(?, ''), (?, '')" for two keys;
  // keys binds them in the same order.
  for (std::size_t i = 0; i < kInitialSettingKeys.size(); ++i) {
    insert += i == 0 ? "(?, '')" : ", (?, '')";
    keys.emplace_back(kInitialSettingKeys[i]);
  }
  if (auto r = project.Db.Exec(ctx, insert, keys); !r) {
    return util::WrapErr(r.error(), "error inserting default values into project settings table");
  }
  const std::string id = IdColumn(settings);
  if (id.empty()) return util::Error("no id column selected");
  if (util::Error err = InitDefaultViewSettings(ctx, project, id, settings)) {
    return util::WrapErr(err, "error initializing default view settings");
  }
  if (util::Error err = SetImportSettings(ctx, project, settings)) {
    return util::WrapErr(err, "error setting import settings");
  }
  return {};
}

// Seeds settings_Project with empty DataState and DataSource values. It then inserts a model whose
// only node is the root over the raw data table. Last it registers both settings tables, each with
// Text Key and Value columns, as datasource tables and generates the datasource table.
util::Error InitTableSettingsProject(const util::Context& ctx, legacy::ProjectFile& project) {
  if (auto r = project.Db.Exec(ctx, kCreateProjectTable); !r) {
    return util::WrapErr(r.error(), "error initializing project settings");
  }
  if (auto r = project.Db.Exec(ctx,
                               "INSERT INTO \"settings_Project\" (\"Key\", \"Value\") VALUES ('DataState', ''), "
                               "('DataSource', '')");
      !r) {
    return util::WrapErr(r.error(), "error creating keys in project settings");
  }
  legacy::XmlNode root;
  root.NodeType = std::string(legacy::kNodeTypeRoot);
  root.TableName = std::string(legacy::kRawDataTable);
  root.Index = 0;
  root.Element.DataTableName = std::string(legacy::kRawDataTable);
  root.Element.FilteredTableName = std::string(legacy::kRawDataTable);
  legacy::XmlModel model;
  model.Nodes.push_back(std::move(root));
  if (util::Error err = project.InsertModelTx(ctx, model)) return util::WrapErr(err, "error inserting model");

  const std::vector<legacy::XmlColumn> key_value = {{"Key", "Text"}, {"Value", "Text"}};
  const std::vector<legacy::XmlTable> tables = {{std::string(legacy::kSettingsProjectTable), key_value},
                                                {std::string(legacy::kSettingsTable), key_value}};
  if (util::Error err = project.SetDataSourceTableTx(ctx, tables)) {
    return util::WrapErr(err, "error setting initial datasource table");
  }
  if (util::Error err = project.GenerateDataSourceTableNewTx(ctx)) {
    return util::WrapErr(err, "generating datasource table");
  }
  return {};
}

}  // namespace

// The column check runs before anything is written, so refused names leave the database untouched.
util::Error InitTables(legacy::ProjectFile& project, const util::Context& ctx, const ImportSettings& settings,
                       const Progress& progress) {
  if (util::Error err = CheckImportColumns(settings)) return err;
  progress.Text("Processing import settings");
  if (util::Error err = InitTableSettingsProjectTable(ctx, project, settings)) return err;
  if (util::Error err = InitTableSettingsProject(ctx, project)) return err;
  progress.Text("Creating database tables");
  return project.CreateDatabaseTablesTx(ctx);
}

// The first column whose name holds a NUL is refused before any other check. With two or more ID
// columns their joined name is added to the list, so an imported column with that same name is
// caught as a repeat. Example: ID columns A and B and a column named "A_B" give A, B, A_B, A_B.
util::Error CheckImportColumns(const ImportSettings& settings) {
  std::vector<std::string> names;
  int ids = 0;
  for (const auto& c : settings.import_columns) {
    if (c.Name.find('\0') != std::string::npos) {
      return util::Errorf("column name %q contains a NUL character", c.Name);
    }
    names.push_back(c.Name);
    ids += c.ColumnType == "ID" ? 1 : 0;
  }
  if (ids > 1) names.push_back(IdColumn(settings));
  return CheckColumnNames(names);
}

// Writes the import columns first, then one INSERT of twelve Key/Value rows. values alternates key
// and value, and the last key's value is the literal 'True' in the SQL, so only that key is bound
// for the last row: 11 pairs plus 1 key make 23 values for 23 placeholders.
util::Error SetImportSettings(const util::Context& ctx, legacy::ProjectFile& project, const ImportSettings& settings) {
  std::vector<legacy::ImportColumn> columns;
  columns.reserve(settings.import_columns.size());
  for (const auto& c : settings.import_columns) columns.push_back({c.Name, c.ColumnType});
  if (util::Error err = project.SetImportColumnsTx(ctx, columns))
    return util::WrapErr(err, "error setting import columns");

  // ImportedDateTime records when this call ran, in local time, and does not come from settings.
  const std::string now = dates::FormatSettingsDateTime(dates::LocalNow());
  const std::vector<dbtools::Value> values = {kImportSettingKeys[0],  settings.filename,
                                              kImportSettingKeys[1],  settings.file_modified_date_time,
                                              kImportSettingKeys[2],  now,
                                              kImportSettingKeys[3],  settings.date_format,
                                              kImportSettingKeys[4],  settings.decimal_separator,
                                              kImportSettingKeys[5],  settings.encoding,
                                              kImportSettingKeys[6],  settings.file_type,
                                              kImportSettingKeys[7],  settings.sheet_name,
                                              kImportSettingKeys[8],  settings.text_qualifier,
                                              kImportSettingKeys[9],  settings.thousand_separator,
                                              kImportSettingKeys[10], settings.field_delimiter,
                                              kImportSettingKeys[11]};
  std::string insert = "INSERT INTO \"settings_ProjectSettingsTable\" (\"Key\", \"Value\") VALUES ";
  for (std::size_t i = 0; i < kImportSettingKeys.size(); ++i) {
    // Example for three keys: "(?, ?), (?, ?), (?, 'True')".
    insert += i == 0 ? "(?, ?)" : i + 1 < kImportSettingKeys.size() ? ", (?, ?)" : ", (?, 'True')";
  }
  if (auto r = project.Db.Exec(ctx, insert, values); !r) {
    return util::WrapErr(r.error(), "error setting remaining import settings");
  }
  return {};
}

}  // namespace dataimport
