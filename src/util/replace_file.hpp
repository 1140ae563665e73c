#pragma once

#include <sys/types.h>

#include <filesystem>

#include "util/error.hpp"
#include "util/file.hpp"

namespace util {

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask();

// Flushes a folder's entries (after a rename or removal in it) to disk.
Error SyncDirectory(const std::filesystem::path& folder);

// Whether the temporary file name follows ReplacingFile's ".<name>.<tag>-<digits>".
bool IsReplacingTempName(std::string_view file_name, std::string_view tag);

// A new file beside a target that replaces the target only once it is complete, so a
// failed write leaves the target as it was. While written, the file is created
// exclusively and readable by the user alone; Commit gives it the target's permissions
// (0666 less the umask for a new target), flushes it to disk and renames it over the
// target, then flushes the folder. Destroyed without a commit, the temporary file is
// removed. The temporary file, named ".<target name>.<tag>-<digits>", stays locked
// (flock) until it is renamed, so that a sweep of stale files leaves it alone.
class ReplacingFile {
 public:
  // Fails when the target's folder does not exist (ENOENT) or is no folder (ENOTDIR), or
  // the target is not a regular file (EISDIR for a folder).
  static Result<ReplacingFile> Create(const std::filesystem::path& target, std::string_view tag = "writing");

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // The temporary file, open for writing. A writer that needs the path instead may close
  // it and write TempPath() itself.
  File& file() { return file_; }
  const std::filesystem::path& TempPath() const { return temp_; }
  const std::filesystem::path& Target() const { return target_; }

  Error Commit();
  // Removes the temporary file now.
  void Discard();

 private:
  ReplacingFile(File file, std::filesystem::path temp, std::filesystem::path target, mode_t mode)
      : file_(std::move(file)), temp_(std::move(temp)), target_(std::move(target)), mode_(mode) {}

  File file_;
  std::filesystem::path temp_;
  std::filesystem::path target_;
  mode_t mode_ = 0644;
  bool done_ = false;
};

}  // namespace util
