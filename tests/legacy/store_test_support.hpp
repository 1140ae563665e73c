#pragma once

#include <gtest/gtest.h>

#include <string>

#include "legacy/project_file.hpp"
#include "support/settings_tables.hpp"
#include "support/temp_dir.hpp"

namespace legacy::testing {

// A project database with the two settings tables and the rows an import creates.
class StoreProject {
 public:
  StoreProject() {
    path_ = (dir_ / "project.db").string();
    auto pool = dbtools::Pool::Open(path_);
    EXPECT_TRUE(pool) << pool.error().Message();
    project.Db = *pool;
    project.DbFile = path_;
    Script(testsupport::kSettingsTablesSql);
  }
  ~StoreProject() { project.Db.Close(); }

  void Script(const std::string& sql) {
    util::Error err = project.Db.RunScript(util::Context::Background(), sql);
    ASSERT_FALSE(err) << err.Message();
  }

  std::string Text(const std::string& sql) {
    auto row = project.Db.QueryRow(util::Context::Background(), sql);
    EXPECT_TRUE(row) << sql << ": " << row.error().Message();
    return row ? (*row)[0].AsText() : std::string();
  }

  std::int64_t Int(const std::string& sql) {
    auto row = project.Db.QueryRow(util::Context::Background(), sql);
    EXPECT_TRUE(row) << sql << ": " << row.error().Message();
    return row ? (*row)[0].AsInt() : -1;
  }

  const testsupport::TempDir& dir() const { return dir_; }

  ProjectFile project;

 private:
  testsupport::TempDir dir_;
  std::string path_;
};

}  // namespace legacy::testing
