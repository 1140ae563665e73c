#pragma once

// Paths that name the open project's own files (its project file and its working
// database), each directly, spelt another way, through a symbolic link and through a
// hard link; and the check that an operation given one of them left the files alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "legacy/project_file.hpp"
#include "support/temp_dir.hpp"

namespace apptest {

struct OwnFileTarget {
  std::string name;
  std::filesystem::path path;
  bool working_database = false;
};

class OwnFileTargets {
 public:
  // Links are made in folder, named with extension (".tulx", ".csv", ...).
  OwnFileTargets(const app::OpenProject& open, const std::filesystem::path& folder, const std::string& extension)
      : open_(open) {
    namespace fs = std::filesystem;
    const fs::path project = open.ProjectFilePath;
    const fs::path db = open.Project->DbFile;
    const fs::path wal = db.string() + "-wal";
    project_bytes_ = testsupport::ReadFile(project);
    fs::create_hard_link(project, folder / "keeper-project");
    fs::create_hard_link(db, folder / "keeper-db");
    fs::create_symlink(project, folder / ("link-to-project" + extension));
    fs::create_hard_link(project, folder / ("hard-link-to-project" + extension));
    fs::create_symlink(db, folder / ("link-to-db" + extension));
    fs::create_hard_link(db, folder / ("hard-link-to-db" + extension));
    fs::create_symlink(wal, folder / ("link-to-db-log" + extension));
    keepers_ = {{project, folder / "keeper-project"}, {db, folder / "keeper-db"}};
    cases_ = {
        {"the project file", project, false},
        {"the project file spelt another way", project.parent_path() / "." / project.filename(), false},
        {"a symbolic link to the project file", folder / ("link-to-project" + extension), false},
        {"a hard link to the project file", folder / ("hard-link-to-project" + extension), false},
        {"the working database", db, true},
        {"the working database spelt another way", db.parent_path() / ".." / db.parent_path().filename() / db.filename(),
         true},
        {"a symbolic link to the working database", folder / ("link-to-db" + extension), true},
        {"a hard link to the working database", folder / ("hard-link-to-db" + extension), true},
        {"the working database's log", wal, true},
        {"a symbolic link to the working database's log", folder / ("link-to-db-log" + extension), true},
    };
  }

  const std::vector<OwnFileTarget>& Cases() const { return cases_; }

  // The project file keeps its bytes, neither file was replaced, every link is still
  // in place, and the project still answers.
  void ExpectUntouched(std::int64_t rows) const {
    namespace fs = std::filesystem;
    EXPECT_EQ(testsupport::ReadFile(open_.ProjectFilePath), project_bytes_);
    for (const auto& [file, keeper] : keepers_) EXPECT_TRUE(fs::equivalent(file, keeper)) << file;
    for (const auto& c : cases_) {
      if (c.path.filename().string().starts_with("link-")) {
        EXPECT_TRUE(fs::is_symlink(c.path)) << c.path;
      }
      if (c.path.filename().string().starts_with("hard-link-")) {
        EXPECT_TRUE(fs::equivalent(c.path, c.working_database ? open_.Project->DbFile : open_.ProjectFilePath))
            << c.path;
      }
    }
    auto count = open_.Project->Db.QueryRow(open_.projectCtx, "SELECT count(*) FROM StateTable");
    ASSERT_TRUE(count) << count.error().Message();
    EXPECT_EQ((*count)[0].AsInt(), rows);
  }

 private:
  app::OpenProject open_;
  std::string project_bytes_;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> keepers_;
  std::vector<OwnFileTarget> cases_;
};

}  // namespace apptest
