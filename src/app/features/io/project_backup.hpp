#pragma once

// A copy of the open project's whole database, taken before its data is changed, so that
// a failed change can put every table back as it was.

#include <filesystem>
#include <memory>

#include "app/core/app.hpp"
#include "dbtools/pool.hpp"
#include "util/error.hpp"

namespace app {

class ProjectBackup {
 public:
  // Copies the project's database into a new private file in the temporary folder.
  static util::Result<std::unique_ptr<ProjectBackup>> Create(const OpenProject& open);
  // Removes the copy.
  ~ProjectBackup();
  ProjectBackup(const ProjectBackup&) = delete;
  ProjectBackup& operator=(const ProjectBackup&) = delete;

  // Writes the copy back over the project's database, which counts as a write of it.
  util::Error Restore(const OpenProject& open);

 private:
  ProjectBackup() = default;
  dbtools::Pool copy_;
  std::filesystem::path path_;
};

}  // namespace app
