#pragma once

#include <string_view>

namespace util {

// ASCII letter case folded; every other byte compared as it is. For names of the
// program's own vocabulary (keys, algorithms, platforms); text of the user's data
// compares with legacy::EqualFold, which folds all of Unicode.
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace util
