#pragma once

// A project database built the way an import builds one: the settings tables, the
// imported columns, the model, the table definitions and the data tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbtools/pool.hpp"
#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "support/project_db.hpp"

namespace processing::testing {

class EngineProject : public testsupport::ProjectDb {
 public:
  EngineProject(const std::vector<legacy::ImportColumn>& columns, const legacy::XmlModel& model) {
    // The first definition document of an import: the two settings tables.
    const std::vector<legacy::XmlColumn> kv = {{"Key", "Text"}, {"Value", "Text"}};
    Check(project.SetDataSourceTable({{"settings_Project", kv}, {"settings_ProjectSettingsTable", kv}}));
    Check(project.SetImportColumns(columns));
    SetModel(model);
    Check(project.CreateDatabaseTables());
  }

  // Stores the model and regenerates the table definitions (tables are not re-created).
  void SetModel(const legacy::XmlModel& model) {
    Check(project.InsertModel(model));
    Check(project.GenerateDataSourceTableNewFromModel(model));
  }

  void Check(const util::Error& e) { ASSERT_FALSE(e) << e.Message(); }

  void Insert(const std::string& table, const std::vector<std::vector<dbtools::Value>>& rows) {
    for (const auto& row : rows) {
      std::string sql = "INSERT INTO `" + table + "` VALUES (";
      for (std::size_t i = 0; i < row.size(); ++i) sql += i ? ", ?" : "?";
      sql += ")";
      auto r = project.Db.Exec(util::Context::Background(), sql, dbtools::Args(row.data(), row.size()));
      ASSERT_TRUE(r) << r.error().Message();
    }
  }

  // Every row of the query, each value in its text form ("NULL" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    auto rows = project.Db.Query(util::Context::Background(), sql);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().Message();
    if (!rows) return out;
    while (rows->Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < rows->ColumnCount(); ++i) row.push_back(rows->IsNull(i) ? "NULL" : rows->Text(i));
      out.push_back(std::move(row));
    }
    EXPECT_FALSE(rows->Err()) << rows->Err().Message();
    return out;
  }

  // The first column of every row.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    for (auto& row : Rows(sql)) out.push_back(row.at(0));
    return out;
  }

  std::string Text(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() ? std::string("<none>") : rows[0].at(0);
  }
};

}  // namespace processing::testing
