#pragma once

// A failed save told in words: "Could not save sales.tulx: the disk is full."

#include <filesystem>

#include "util/error.hpp"

namespace app {

// The error a failed save of the project bound to project_file into target returns: one
// sentence naming the project's file and the cause, read from the errno, the SQLite code
// or the context's end in err's chain (never from its text), so that no temporary file is
// named. err stays its cause.
util::Error SaveFailure(const std::filesystem::path& project_file, const std::filesystem::path& target,
                        const util::Error& err);

}  // namespace app
