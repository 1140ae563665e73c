/*
 * Compares and case-folds UTF-8 text without regard to letter case. Both entry points walk the
 * text with Decode, which never fails: each malformed byte becomes U+FFFD. Lower maps each code
 * point through ICU's simple lowercase mapping and handles ASCII inline. CompareUTF8CI orders
 * texts by lowered code point, with a byte-wise shortcut while both sides are ASCII. FoldUTF8CI
 * re-encodes the lowered code points as UTF-8.
 */
#include "dbtools/utf8ci.hpp"

#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>

namespace dbtools {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i; an invalid sequence yields
// U+FFFD and consumes one byte.
char32_t Decode(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  unsigned char b0 = p[i];
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // cont(k) checks bounds first, so a sequence cut off at the end of s decodes as invalid instead
  // of reading past the end.
  auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    char32_t c = (char32_t(b0 & 0x1F) << 6) | (p[i + 1] & 0x3F);
    i += 2;
    return c;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
    // Rejects overlong three-byte forms and UTF-16 surrogates. Together with the 0xC2 lower bound
    // for two-byte leads, only shortest encodings decode.
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
      i += 3;
      return c;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t c = (char32_t(b0 & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) | (char32_t(p[i + 2] & 0x3F) << 6) |
                 (p[i + 3] & 0x3F);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      i += 4;
      return c;
    }
  }
  ++i;
  return kReplacement;
}

inline char32_t Lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

}  // namespace

// Code point order of valid UTF-8 equals its byte order, so comparing the
// lowered code points one by one gives the byte comparison of the lowered texts.
int CompareUTF8CI(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
  const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
  while (i < a.size() && j < b.size()) {
    unsigned char x = pa[i], y = pb[j];
    // When both bytes are ASCII, they are compared directly, skipping Decode and ICU. If only one
    // side is ASCII, decoding it yields the same code point.
    if ((x | y) < 0x80) {
      if (x >= 'A' && x <= 'Z') x += 32;
      if (y >= 'A' && y <= 'Z') y += 32;
      if (x != y) return x < y ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    char32_t ca = Lower(Decode(a, i));
    char32_t cb = Lower(Decode(b, j));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // One text ran out first, so the longer one sorts after it. For example, "ab" against "AbC"
  // gives -1.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::string FoldUTF8CI(std::string_view text) {
  std::string out;
  // This is only a size hint. An invalid byte becomes the three-byte encoding of U+FFFD, and
  // lowering may change a character's encoded length.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = Lower(Decode(text, i));
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace dbtools
