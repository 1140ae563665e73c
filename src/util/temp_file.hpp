#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.hpp"
#include "util/file.hpp"

namespace util {

// The system temporary folder ($TMPDIR, else /tmp).
std::filesystem::path TempDir();

// Creates a new file in dir (the system temporary folder when empty) named prefix
// followed by a random decimal number and suffix, exclusively and readable by the user
// alone, and returns it open for reading and writing. Existing names are never reused.
Result<File> CreateTemp(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix = {});

// As CreateTemp, but closes the file and returns its path. The caller removes it.
Result<std::filesystem::path> TempFileName(const std::filesystem::path& dir, std::string_view prefix);

}  // namespace util
