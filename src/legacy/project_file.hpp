#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "dbtools/pool.hpp"
#include "util/error.hpp"
#include "util/file.hpp"

namespace legacy {

// An opened project: a connection pool on an unpacked temporary copy of its database.
// The handle owns DbFile and its "-wal" and "-shm" side files until Delete.
struct ProjectFile {
  dbtools::Pool Db;
  std::string DbFile;

  // Closes the pool and removes the temporary database with its side files. Call it
  // once no connection of the pool is in use; the handle is unusable afterwards.
  util::Error Delete();
};

// Unpacks the project file at path into a new "tul_legacy<digits>" file in folder and
// opens a pool on it (no connection is made yet). On failure nothing is left behind.
util::Result<std::shared_ptr<ProjectFile>> OpenWithTempDir(const std::filesystem::path& path,
                                                           const std::filesystem::path& folder);
// OpenWithTempDir in the system temporary folder.
util::Result<std::shared_ptr<ProjectFile>> Open(const std::filesystem::path& path);

// Packs the project's database file into out, from out's position on. The caller
// checkpoints the write-ahead log first, and flushes and closes out afterwards.
util::Error PackToFile(const ProjectFile& project, util::File& out);

}  // namespace legacy
