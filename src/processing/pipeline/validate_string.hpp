#pragma once

#include <string_view>

#include "util/error.hpp"

namespace processing {

// Accepts text made only of graphic characters (letters, marks, numbers, punctuation,
// symbols and space separators). With strip set, carriage returns, line feeds and tabs
// are removed first. The failure shows the offending character in a window of the text.
util::Error ValidateString(std::string_view text, bool strip);

}  // namespace processing
