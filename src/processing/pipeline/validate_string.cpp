/*
 * Walks the text one code point at a time, decoding UTF-8 itself, and asks ICU for each
 * character's general category. It stops at the first control, format, separator, private-use,
 * surrogate or unassigned character. A ring keeps up to ten characters that came before it, so the
 * error can quote the text around the offender, with ellipses where the text goes on.
 */
#include "processing/pipeline/validate_string.hpp"

#include <unicode/uchar.h>

#include <array>
#include <string>

#include "util/format.hpp"
#include "util/utf8.hpp"

namespace processing {

namespace {

// Characters shown on each side of the offending one.
constexpr std::size_t kWindow = 10;

// Reads the code points of UTF-8 text one at a time (an invalid byte reads as U+FFFD),
// skipping carriage returns, line feeds and tabs when told to.
class CodePointReader {
 public:
  CodePointReader(std::string_view text, bool strip) : s_(text), strip_(strip) {}

  bool Next(char32_t& cp) {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (strip_ && (c == '\r' || c == '\n' || c == '\t')) {
        ++i_;
        continue;
      }
      cp = Decode();
      return true;
    }
    return false;
  }

 private:
  char32_t Decode() {
    const unsigned char c = static_cast<unsigned char>(s_[i_]);
    // The lead byte's high bits give the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx
    // three and 11110xxx four. A continuation byte or any other lead gives 0 and reads as U+FFFD.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i_ + len > s_.size()) {
      ++i_;
      return 0xFFFD;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(s_[i_ + k]);
      if ((d & 0xC0) != 0x80) {
        // Only the lead byte is used up, so the next call starts again at the byte after it.
        ++i_;
        return 0xFFFD;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    i_ += len;
    return cp;
  }

  std::string_view s_;
  bool strip_;
  std::size_t i_ = 0;
};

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

}  // namespace

util::Error ValidateString(std::string_view text, bool strip) {
  CodePointReader reader(text, strip);
  // A ring of the last kWindow code points before the current one.
  std::array<char32_t, kWindow> ring{};
  std::size_t seen = 0;
  char32_t bad = 0;
  for (;;) {
    if (!reader.Next(bad)) return {};
    if (!Graphic(bad)) break;
    ring[seen % kWindow] = bad;
    ++seen;
  }
  std::string before;
  // With seen = 13, k runs from 3 to 12 and k % kWindow visits slots 3..9 and then 0..2, oldest
  // first.
  for (std::size_t k = seen - std::min(seen, kWindow); k < seen; ++k) util::AppendUtf8(before, ring[k % kWindow]);
  std::string after;
  util::AppendUtf8(after, bad);
  std::size_t more = 0;
  char32_t cp = 0;
  bool trail = false;
  while (reader.Next(cp)) {
    // After the offender, up to nine following characters are appended; reaching a tenth sets
    // trail, which adds " ..." instead.
    if (++more == kWindow) {
      trail = true;
      break;
    }
    util::AppendUtf8(after, cp);
  }
  const std::string lead = seen > kWindow ? "... " : "";
  return util::Errorf("%s%s%s%s contains invalid character(s): %s>>HERE<<%s", lead, before, after,
                      trail ? " ..." : "", before, after);
}

}  // namespace processing
