#pragma once

// Temporary files that outlive the program after a kill or crash. Every temporary file
// the program keeps while it runs is locked (flock) by it until removed; a file of ours
// that nobody locks belongs to no running instance and may go.

#include <filesystem>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/file.hpp"

namespace util {

// CreateTemp, with the new file locked for as long as the returned file stays open.
Result<File> CreateLockedTemp(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix = {});

// Which names in a folder are ours: prefix followed by digits (a temporary database,
// whose "-wal", "-shm" and "-journal" side files go with it), ReplacingFile's
// ".<name>.<tag>-<digits>", or a data file's prefix, digits and suffix.
struct DataFileName {
  std::string_view prefix;
  std::string_view suffix;
};
struct StaleNames {
  std::vector<std::string_view> database_prefixes;
  std::vector<std::string_view> replacing_tags;
  std::vector<DataFileName> data_files;
};

// Removes the files of folder that match names, belong to the current user, are
// regular files and are locked by no process; side files go with their file, or alone
// when it is missing. Returns the paths removed.
std::vector<std::filesystem::path> RemoveStaleFiles(const std::filesystem::path& folder, const StaleNames& names);

}  // namespace util
