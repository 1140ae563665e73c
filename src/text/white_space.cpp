/*
 * Measures Unicode white space at either end of UTF-8 text by matching raw bytes. ASCII space and
 * tab through carriage return take one byte, and a fixed list of two- and three-byte encodings
 * covers characters above U+007F. TrimSpace strips whole characters from the front, then from the
 * back.
 */
#include "text/white_space.hpp"

namespace text {

namespace {

// Length of the white-space character above U+007F at the start of s; 0 when none.
std::size_t WideSpaceLength(std::string_view s) {
  // The caller must pass non-empty text, since s[0] is read before any size check.
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == 0xC2 && s.size() >= 2) {
    const auto d = static_cast<unsigned char>(s[1]);
    return (d == 0x85 || d == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  }
  if (s.size() < 3) return 0;
  const auto d = static_cast<unsigned char>(s[1]);
  const auto e = static_cast<unsigned char>(s[2]);
  if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;  // U+1680
  // U+2000-U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
  if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;  // U+3000
  return 0;
}

bool AsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::size_t SpaceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return AsciiSpace(c) ? 1 : 0;
  return WideSpaceLength(s);
}

std::size_t TrailingSpaceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s.back());
  if (c < 0x80) return AsciiSpace(c) ? 1 : 0;
  // Every wide space ends in a byte of 0x80 or more, so the ASCII test above settles single bytes.
  // Here the last 2, then the last 3 bytes are tried as one whole wide-space character.
  for (std::size_t n = 2; n <= 3 && n <= s.size(); ++n) {
    if (WideSpaceLength(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  // Stops at the first non-space; empty text stops at once, because SpaceLength returns 0.
  for (std::size_t n; (n = SpaceLength(s)) > 0;) s.remove_prefix(n);
  for (std::size_t n; (n = TrailingSpaceLength(s)) > 0;) s.remove_suffix(n);
  return s;
}

}  // namespace text
