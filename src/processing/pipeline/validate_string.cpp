#include "processing/pipeline/validate_string.hpp"

#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "util/format.hpp"
#include "util/utf8.hpp"

namespace processing {

namespace {

// Code points of UTF-8 text; an invalid byte reads as U+FFFD.
std::vector<char32_t> CodePoints(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

bool Graphic(char32_t cp) {
  const int8_t type = u_charType(static_cast<UChar32>(cp));
  switch (type) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
      return false;
    default:
      return true;
  }
}

std::string Encode(const std::vector<char32_t>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) util::AppendUtf8(out, cps[i]);
  return out;
}

}  // namespace

util::Error ValidateString(std::string_view text, bool strip) {
  std::string stripped;
  if (strip) {
    stripped.reserve(text.size());
    for (char c : text) {
      if (c != '\r' && c != '\n' && c != '\t') stripped += c;
    }
    text = stripped;
  }
  const std::vector<char32_t> cps = CodePoints(text);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (Graphic(cps[i])) continue;
    const long long start = static_cast<long long>(i) - 10;
    const std::size_t from = start <= 0 ? 0 : static_cast<std::size_t>(start);
    const std::size_t to = std::min(cps.size(), i + 10);
    const std::string lead = start <= 0 ? "" : "... ";
    const std::string trail = to < cps.size() ? " ..." : "";
    const std::string window = Encode(cps, from, to);
    const std::string marked = Encode(cps, from, i) + ">>HERE<<" + Encode(cps, i, to);
    return util::Errorf("%s%s%s contains invalid character(s): %s", lead, window, trail, marked);
  }
  return {};
}

}  // namespace processing
