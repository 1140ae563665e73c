#pragma once

#include <sys/types.h>

#include <filesystem>

#include "util/error.hpp"

namespace util {

// Copies the tree below src into dst (which must exist), entries in name order:
// folders are created (0755) and recursed into, symbolic links are copied as links,
// everything else byte for byte; every copied entry but a link then gets the source's
// permission bits. The first failure stops the copy and is returned unchanged; what
// was copied stays.
Error CopyDirectory(const std::filesystem::path& src, const std::filesystem::path& dst);

// Creates or empties dst (0666 before the umask), then copies src's bytes into it.
Error CopyFileRaw(const std::filesystem::path& src, const std::filesystem::path& dst);

// Creates a link at dst with the same target text as the link src (not resolved).
Error CopySymLink(const std::filesystem::path& src, const std::filesystem::path& dst);

// Creates dir and its missing parents with perm unless DirExists(dir).
Error CreateIfNotExists(const std::filesystem::path& dir, mode_t perm);

// False only when the path does not exist; a file or an unreadable status counts as existing.
bool DirExists(const std::filesystem::path& path);

}  // namespace util
