#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "util/error.hpp"
#include "util/file.hpp"

namespace update {

// The kept copy of a replaced executable: "." + its file name + ".old", beside it.
std::filesystem::path OldPath(const std::filesystem::path& target);
// Where the new executable is written before it is moved into place.
std::filesystem::path NewPath(const std::filesystem::path& target);

// The rename used to move files; replaceable to exercise the rollback.
using RenameFunc = std::function<int(const char* from, const char* to)>;

// Replaces the file at target by the content of source (read from its start),
// which must have the given SHA-256 digest. The new file is written beside the
// target with the target's permissions, flushed, and renamed in; the previous
// file is kept as OldPath(target) and put back when the move fails. On failure
// the written file is removed. The error has no prefix; rollback_failed tells
// whether the previous file could not be put back.
util::Error ReplaceExecutable(const std::filesystem::path& target, util::File& source, const std::string& sha256,
                              bool& rollback_failed, const RenameFunc& rename = nullptr);

}  // namespace update
