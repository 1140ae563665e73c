#pragma once

// The open project's own files, which no export, save or download may write over: the
// project file it was loaded from and its working database (the unpacked SQLite file
// and the companions SQLite keeps beside it).

#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "util/error.hpp"

namespace app {

enum class OwnFile { None, ProjectFile, WorkingDatabase };

// Which of open's files path names, through any spelling, symbolic link or hard link;
// a companion of the working database counts whether it exists yet or not.
OwnFile OwnFileAt(const OpenProject& open, const std::string& path);

// The refusal of a write by writer ("an export", "a save", "a download") over file:
// "The open project's file cannot be overwritten by an export: choose another file name".
// It wraps ErrOwnFileRefused().
util::Error OwnFileRefusal(OwnFile file, std::string_view writer);
const util::Error& ErrOwnFileRefused();

}  // namespace app
