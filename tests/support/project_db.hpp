/*
 * Gives each test its own project database: a temporary folder, a pool on project.db inside it
 * wired into a ProjectFile, and the settings tables created at once.
 */
#pragma once

// A project database in a temporary folder holding the settings tables an import creates.

#include <gtest/gtest.h>

#include <string>

#include "dbtools/pool.hpp"
#include "legacy/project_file.hpp"
#include "support/settings_tables.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

class ProjectDb {
 public:
  ProjectDb() {
    path_ = (dir_ / "project.db").string();
    auto pool = dbtools::Pool::Create(path_);
    // A failure is recorded here without leaving the constructor.
    EXPECT_TRUE(pool) << pool.error().Message();
    project.Db = *pool;
    project.DbFile = path_;
    Script(kSettingsTablesSql);
  }
  // The pool is closed in the destructor body, which runs before dir_ is destroyed and removes the
  // folder.
  ~ProjectDb() { project.Db.Close(); }
  ProjectDb(const ProjectDb&) = delete;
  ProjectDb& operator=(const ProjectDb&) = delete;

  void Script(const std::string& sql) {
    util::Error err = project.Db.RunScript(util::Context::Background(), sql);
    // A failure returns from Script only; the calling test goes on.
    ASSERT_FALSE(err) << err.Message();
  }

  const TempDir& dir() const { return dir_; }

  legacy::ProjectFile project;

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace testsupport
