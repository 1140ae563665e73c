/*
 * Builds packed project files for the tests and runs an application object against a
 * RecordingHost, with HOME and TMPDIR pointed into a per-test temporary folder. WriteProject turns
 * a ProjectSpec into a working database, then packs it to the target path. That database holds the
 * two settings tables, import columns, model nodes, the generated data tables and filled
 * StateTable rows. AppTest::SetUp must run before Start, and Start before Load; OpenProject chains
 * Project, Start and Load in that order.
 */
#pragma once

// Project files built for the tests, and an application object started against a
// recording window host in a private home and temporary folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/bindings.hpp"
#include "app/dataimport/import_settings.hpp"
#include "app/session/session.hpp"
#include "app/support/recording_host.hpp"
#include "dbtools/pool.hpp"
#include "legacy/container.hpp"
#include "legacy/project_file.hpp"
#include "support/temp_dir.hpp"
#include "util/file.hpp"

namespace apptest {

namespace fs = std::filesystem;

// Sets only the type, table and index. The element payload stays default, so callers fill the
// type-specific part afterwards.
inline legacy::XmlNode Node(std::string type, std::string table, std::int64_t index) {
  legacy::XmlNode n;
  n.NodeType = std::move(type);
  n.TableName = std::move(table);
  n.Index = index;
  return n;
}

// Root over the raw data, read through the filtered table.
inline legacy::XmlNode FilteredRoot() {
  // Index 0 and the two table names differ: DataTableName keeps the raw table while the node's own
  // TableName is the filtered one.
  auto root = Node("Root", "FilteredData", 0);
  root.Element.DataTableName = "RawData";
  root.Element.FilteredTableName = "FilteredData";
  return root;
}

// Root, a calculated column "Margin", a categorization "ABC" and a matrix formula "Matrix".
inline legacy::XmlModel DefaultModel() {
  // Indexes 0 to 3 match the push order. The Margin formula reads Sales, which is one of
  // ProjectSpec's default columns.
  legacy::XmlModel m;
  m.Nodes.push_back(FilteredRoot());
  auto calc = Node("CalculatedColumn", "calculated_Margin", 1);
  calc.Element.CalculatedColumn.Name = "Margin";
  calc.Element.CalculatedColumn.DefaultFormula.FormulaString = "[Sales] * 2";
  m.Nodes.push_back(calc);
  auto cat = Node("Categorization", "categorization_ABC", 2);
  cat.Element.Categorization.Name = "ABC";
  m.Nodes.push_back(cat);
  auto matrix = Node("MatrixFormula", "matrix_Matrix", 3);
  matrix.Element.MatrixFormula.Name = "Matrix";
  matrix.Element.MatrixFormula.Type = "SingleDataset";
  m.Nodes.push_back(matrix);
  return m;
}

// Root and the per-category calculated column "Ratio" = [Profit] / [Revenue].
inline legacy::XmlModel RatioModel() {
  // Profit and Revenue are not among ProjectSpec's default columns, so a test using this model
  // sets its own columns.
  legacy::XmlModel m;
  m.Nodes.push_back(FilteredRoot());
  auto ratio = Node("CalculatedColumn", "calculated_Ratio", 1);
  ratio.Element.CalculatedColumn.Name = "Ratio";
  ratio.Element.CalculatedColumn.DefaultFormula.FormulaString = "[Profit] / [Revenue]";
  ratio.Element.CalculatedColumn.PerCategory = true;
  m.Nodes.push_back(ratio);
  return m;
}

// The defaults give three columns, three rows and DefaultModel; each field changes one part of
// what WriteProject writes.
struct ProjectSpec {
  // Pairs of name and ColumnType. WriteProject fills "Number" columns with numbers and every other
  // type with text.
  std::vector<legacy::ImportColumn> columns = {{"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}};
  legacy::XmlModel model = DefaultModel();
  // Written last, one UpdateSetting per entry, in the map's key order.
  std::map<std::string, std::string> settings;
  // Row count for StateTable; unused when import_columns is false.
  int rows = 3;
  // Declared type of the settings tables' Value column.
  std::string value_declaration = "TEXT COLLATE UTF8CI";
  // When false, no import columns, data tables or rows are written; the settings tables,
  // DataSource row and model still are.
  bool import_columns = true;
};

// Writes a project file built from spec at path.
inline void WriteProject(const fs::path& path, const ProjectSpec& spec = {}) {
  // The unpacked database lives in this folder only until the function returns; only the packed
  // copy at path remains.
  testsupport::TempDir work;
  const std::string db = (work / "project.db").string();
  auto pool = dbtools::Pool::Create(db);
  // ASSERT in a void function returns from it at the first failure, so later steps never run on a
  // broken database.
  ASSERT_TRUE(pool) << pool.error().Message();
  legacy::ProjectFile p;
  p.Db = *pool;
  p.DbFile = db;
  const auto ctx = util::Context::Background();
  // Both settings tables take the same Value declaration from the spec, and settings_Project
  // starts with a DataState row.
  std::string script = "CREATE TABLE settings_Project (Key VarChar(255) COLLATE UTF8CI, Value " +
                       spec.value_declaration +
                       ");"
                       "CREATE TABLE settings_ProjectSettingsTable (Key VarChar(255) COLLATE UTF8CI, Value " +
                       spec.value_declaration +
                       ");"
                       "INSERT INTO settings_Project VALUES ('DataState', '');";
  // RunScript, InsertModel and the setters return an error that is false on success, hence
  // ASSERT_FALSE. Exec returns a result that is true on success, hence ASSERT_TRUE.
  ASSERT_FALSE(p.Db.RunScript(ctx, script));
  // DataSource is bound as a parameter holding an encoded empty table list.
  ASSERT_TRUE(p.Db.Exec(ctx, "INSERT INTO settings_Project VALUES ('DataSource', ?)", {legacy::EncodeTables({})}));
  if (spec.import_columns) {
    ASSERT_FALSE(p.SetImportColumns(spec.columns));
  }
  // The model is inserted whether or not import columns are written.
  ASSERT_FALSE(p.InsertModel(spec.model));
  if (spec.import_columns) {
    util::Error err = p.GenerateDataSourceTableNew();
    ASSERT_FALSE(err) << err.Message();
    err = p.CreateDatabaseTables();
    ASSERT_FALSE(err) << err.Message();
    // For the default columns names becomes "`ItemID`, `Sales`, `Group`" and marks "?, ?, ?".
    std::string names, marks;
    for (const auto& c : spec.columns) {
      names += (names.empty() ? "`" : ", `") + c.Name + "`";
      marks += marks.empty() ? "?" : ", ?";
    }
    // Row i gets i * 10.0 for Number columns and name plus i otherwise, so default row 2 is
    // ("ItemID2", 20.0, "Group2").
    for (int i = 0; i < spec.rows; ++i) {
      std::vector<dbtools::Value> values;
      for (const auto& c : spec.columns) {
        if (c.ColumnType == "Number") {
          values.emplace_back(i * 10.0);
        } else {
          values.emplace_back(c.Name + std::to_string(i));
        }
      }
      auto r = p.Db.Exec(ctx, "INSERT INTO `StateTable` (" + names + ") VALUES (" + marks + ")", values);
      ASSERT_TRUE(r) << r.error().Message();
    }
  }
  for (const auto& [k, v] : spec.settings) ASSERT_FALSE(p.UpdateSetting(k, v));
  // The database is closed before PackDatabase reads the file at db.
  ASSERT_FALSE(p.Db.Close());
  // The packed project is created with mode 0644.
  auto out = util::File::Create(path, 0644);
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_FALSE(legacy::PackDatabase(db, *out));
  ASSERT_FALSE(out->Close());
}

// Database files of projects unpacked into the temporary folder.
inline std::vector<std::string> TempDatabases(const fs::path& tmp) {
  // Keeps entries whose names start with "tul_legacy" and contain no '-', which drops companions
  // such as a "-wal" file. Sorting makes the result comparable across runs. With the error_code
  // overload, a missing folder yields an empty list rather than an exception.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind("tul_legacy", 0) == 0 && name.find('-') == std::string::npos) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Settings of a ";" CSV data file in UTF-8, dates as yyyy-mm-dd, with the given columns and
// number marks.
inline dataimport::ImportSettings CsvImportSettings(std::vector<legacy::XmlColumn> columns,
                                                    const std::string& decimal_separator,
                                                    const std::string& thousand_separator) {
  // Only the columns and the two separators vary; file name, modified time, date format, encoding,
  // type and delimiter are fixed.
  dataimport::ImportSettings o;
  o.filename = "data.csv";
  o.file_modified_date_time = "01/02/2024 10:00:00";
  o.import_columns = std::move(columns);
  o.date_format = "yyyy-mm-dd";
  o.decimal_separator = decimal_separator;
  o.thousand_separator = thousand_separator;
  o.encoding = "UTF-8";
  o.file_type = "CSV";
  o.field_delimiter = ";";
  return o;
}

class AppTest : public ::testing::Test {
 protected:
  // HOME and TMPDIR are set before the App is constructed, so the App only ever sees the test's
  // folders. Fatal messages are collected in fatal_ for tests to inspect.
  void SetUp() override {
    home_ = dir_ / "home";
    tmp_ = dir_ / "tmp";
    fs::create_directories(home_);
    fs::create_directories(tmp_);
    setenv("HOME", home_.c_str(), 1);
    setenv("TMPDIR", tmp_.c_str(), 1);
    app_ = std::make_unique<app::App>();
    app_->SetFatalHandler([this](const std::string& message) { fatal_.push_back(message); });
    app_->SetRetryDelay(std::chrono::milliseconds(50));
  }

  // Shutdown runs only if an App exists. Resetting app_ here ends the App while dir_, which holds
  // its files, still exists.
  void TearDown() override {
    if (app_) app_->Shutdown();
    app_.reset();
    unsetenv("TMPDIR");
  }

  // The application's operations bound on a dispatcher of the bridge contract, called as
  // the page calls them.
  std::unique_ptr<host::Dispatcher> PageDispatcher() {
    // Returns nullptr after a non-fatal failure if the contract does not parse or binding fails,
    // so callers must check the pointer.
    auto contract =
        host::Contract::Parse(testsupport::ReadFile(fs::path(OV_FIXTURES_DIR) / "../../contract/bridge.json"));
    EXPECT_TRUE(contract) << contract.error().Message();
    if (!contract) return nullptr;
    auto d = std::make_unique<host::Dispatcher>(std::move(*contract));
    util::Error err = app::BindApplicationOperations(*d, *app_);
    EXPECT_FALSE(err) << err.Message();
    return err ? nullptr : std::move(d);
  }

  // The args are set before Startup, which receives a context built on host_.
  void Start(app::Config config = {"http://cloud.test", "v1.1.1", "", ""}, std::vector<std::string> args = {}) {
    app_->SetArgs(std::move(args));
    app_->Startup(app::NewAppContext(host_), config);
  }

  fs::path Project(const std::string& name, const ProjectSpec& spec = {}) {
    fs::path path = dir_ / name;
    WriteProject(path, spec);
    return path;
  }

  // Writes a project from spec, starts the application and loads the project.
  void OpenProject(const ProjectSpec& spec = {}, const std::string& name = "p.tulx") {
    auto path = Project(name, spec);
    Start();
    Load(path);
  }

  // Loads and checks that the load succeeded.
  void Load(const fs::path& path) {
    // A failure here aborts only this helper, not the caller.
    util::Error err = app_->LoadProjectFile(path.string());
    ASSERT_FALSE(err) << err.Message();
  }

  // Writes a file of the given bytes into the test's folder.
  fs::path WriteFile(const std::string& name, const std::string& text) {
    fs::path path = dir_ / name;
    // Binary mode writes the bytes exactly as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // One setting of the open project, read straight from its database.
  std::string StoredSetting(const std::string& key) {
    // Missing project, read errors and absent keys come back as "<...>" markers, so an equality
    // check fails with a readable reason.
    auto open = app_->Current();
    if (!open.Project) return "<no project>";
    auto raw = open.Project->GetAllSettings();
    if (!raw) return "<" + raw.error().Message() + ">";
    auto it = raw->find(key);
    return it == raw->end() ? "<absent>" : it->second;
  }

  // Members are built in declaration order and destroyed in reverse, so app_ goes before host_ and
  // dir_.
  testsupport::TempDir dir_;
  fs::path home_;
  fs::path tmp_;
  RecordingHost host_;
  std::unique_ptr<app::App> app_;
  // Messages passed to the App's fatal handler, in arrival order.
  std::vector<std::string> fatal_;
};

}  // namespace apptest
