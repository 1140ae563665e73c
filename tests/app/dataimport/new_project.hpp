#pragma once

// A fresh project database in a temporary folder, and small readers of its tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dataimport/import_settings.hpp"
#include "dbtools/pool.hpp"
#include "legacy/project_file.hpp"
#include "support/temp_dir.hpp"

namespace dataimport {

class NewProject {
 public:
  NewProject() {
    const std::string path = (dir_ / "new.db").string();
    auto pool = dbtools::Pool::Create(path);
    EXPECT_TRUE(pool) << pool.error().Message();
    project.Db = *pool;
    project.DbFile = path;
  }
  ~NewProject() { (void)project.Db.Close(); }
  NewProject(const NewProject&) = delete;
  NewProject& operator=(const NewProject&) = delete;

  // Every row of a query, each value as text ("NULL" for null).
  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    auto rows = project.Db.Query(util::Context::Background(), sql);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().Message();
    if (!rows) return out;
    while (rows->Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < rows->ColumnCount(); ++i) row.push_back(rows->IsNull(i) ? "NULL" : rows->Text(i));
      out.push_back(std::move(row));
    }
    EXPECT_FALSE(rows->Err());
    return out;
  }

  const testsupport::TempDir& dir() const { return dir_; }

  legacy::ProjectFile project;

 private:
  testsupport::TempDir dir_;
};

// Import options for columns given as name and type pairs.
inline ImportSettings Settings(const std::vector<std::pair<std::string, std::string>>& columns) {
  ImportSettings s;
  s.filename = "items.csv";
  s.file_modified_date_time = "05/17/2024 10:11:12";
  s.file_type = "CSV";
  for (const auto& [name, type] : columns) s.import_columns.push_back({name, type});
  return s;
}

}  // namespace dataimport
