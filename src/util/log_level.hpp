#pragma once

namespace util {

// Levels of the program's log, in increasing order of severity.
enum class LogLevel : int { Trace = 1, Debug = 2, Info = 3, Warning = 4, Error = 5 };

}  // namespace util
