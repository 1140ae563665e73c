#pragma once

#include <gtest/gtest.h>

#include <string>

#include "legacy/project_file.hpp"
#include "support/project_db.hpp"

namespace legacy::testing {

// A project database with the two settings tables and the rows an import creates.
class StoreProject : public testsupport::ProjectDb {
 public:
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
};

}  // namespace legacy::testing
