#pragma once

#include <string>
#include <string_view>

namespace dbtools {

// The collation "UTF8CI": both texts lower-cased code point by code point with
// Unicode's simple lower-case mapping (invalid UTF-8 bytes read as U+FFFD, one
// per byte), then compared as UTF-8 bytes. Returns -1, 0 or +1. Texts may hold NULs.
int CompareUTF8CI(std::string_view a, std::string_view b);

// The lowered text the collation compares: two texts are equal under UTF8CI exactly
// when their folds are byte for byte equal.
std::string FoldUTF8CI(std::string_view text);

}  // namespace dbtools
