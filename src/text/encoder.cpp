/*
 * Turns UTF-8 text into the bytes of one of the four export encodings. For parses the encoding
 * name once. Start gives the byte-order mark a writer puts before the first Append, and each
 * Append encodes one piece of text onto the end of the caller's buffer.
 */
#include "text/encoder.hpp"

#include "util/format.hpp"

namespace text {


util::Result<Encoder> Encoder::For(std::string_view encoding) {
  auto e = ParseEncoding(encoding);
  if (!e) return util::Fail(e.error());
  return Encoder(*e);
}

std::string_view Encoder::Start() const {
  switch (encoding_) {
    case Encoding::kUtf8Bom:
      return "\xEF\xBB\xBF";
    case Encoding::kUtf16LeBom:
      return "\xFF\xFE";
    case Encoding::kUtf8:
    case Encoding::kWindows1252:
      break;
  }
  return {};
}

util::Error Encoder::Append(std::string_view utf8, std::string& out) const {
  switch (encoding_) {
    case Encoding::kUtf8:
    case Encoding::kUtf8Bom: {
      // Plain ASCII and valid text go through unchanged.
      bool ascii = true;
      // All bytes are scanned first: pure ASCII is copied in one append, and anything else goes
      // through ValidUtf8, which keeps valid sequences and replaces ill-formed ones.
      for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      if (ascii) {
        out.append(utf8);
      } else {
        out += ValidUtf8(utf8);
      }
      return {};
    }
    case Encoding::kWindows1252:
      for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
          out += static_cast<char>(b);
          ++i;
          continue;
        }
        // NextCodePoint consumes a whole multi-byte sequence. Invalid UTF-8 reads as U+FFFD, which
        // has no Windows-1252 byte, so it fails below.
        const char32_t cp = NextCodePoint(utf8, i);
        const int byte = Windows1252Byte(cp);
        if (byte < 0) {
          // out keeps every byte appended before the failing character.
          return util::Errorf("character U+%04X cannot be written in Windows-1252", static_cast<std::uint32_t>(cp));
        }
        out += static_cast<char>(byte);
      }
      return {};
    case Encoding::kUtf16LeBom:
      for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = NextCodePoint(utf8, i);
        auto unit = [&out](char32_t u) {
          out += static_cast<char>(u & 0xFF);
          out += static_cast<char>((u >> 8) & 0xFF);
        };
        // Code points above the BMP become a surrogate pair, each unit low byte first. For
        // example, U+1F600 gives 0xF600 after the subtraction, so the high unit is
        // 0xD800+0x3D=0xD83D and the low unit is 0xDC00+0x200=0xDE00.
        if (cp >= 0x10000) {
          cp -= 0x10000;
          unit(0xD800 + (cp >> 10));
          unit(0xDC00 + (cp & 0x3FF));
        } else {
          unit(cp);
        }
      }
      return {};
  }
  return {};
}

}  // namespace text
