#pragma once

// Unicode white space (the White_Space property) in UTF-8 text, without decoding it.

#include <cstddef>
#include <string_view>

namespace text {

// Length of the white-space character at the start of s; 0 when none.
std::size_t SpaceLength(std::string_view s);

// Length of the white-space character at the end of s; 0 when none.
std::size_t TrailingSpaceLength(std::string_view s);

// s without white space at either end.
std::string_view TrimSpace(std::string_view s);

}  // namespace text
