#pragma once

// The four text encodings of delimited files, decoded by our own small decoders.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace text {

enum class Encoding { kWindows1252, kUtf8, kUtf8Bom, kUtf16LeBom };

inline constexpr std::string_view kEncodingWindows1252 = "Windows-1252";
inline constexpr std::string_view kEncodingUtf8 = "UTF-8";
inline constexpr std::string_view kEncodingUtf8Bom = "UTF-8 BOM";
inline constexpr std::string_view kEncodingUtf16LeBom = "UTF-16 LE BOM";

// The encoding named exactly by text; "invalid encoding (%s)" for any other text.
util::Result<Encoding> ParseEncoding(std::string_view text);

// The code point of every Windows-1252 byte. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same number.
extern const std::array<char16_t, 256> kWindows1252;

// The Windows-1252 byte of a code point; -1 when the code page has none.
int Windows1252Byte(char32_t cp);

inline constexpr char32_t kReplacement = 0xFFFD;

// Reads one code point of UTF-8 text at i and moves i past it. An invalid sequence
// reads as U+FFFD, one for each maximal ill-formed part.
char32_t NextCodePoint(std::string_view text, std::size_t& i);

// Length of the longest prefix of text, at most max bytes, that ends on a character
// boundary.
std::size_t CutAtCharBoundary(std::string_view text, std::size_t max);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// Turns a byte stream into UTF-8 text, chunk by chunk.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Appends the text of in to out. A sequence cut at the end of in waits for the next
  // call; last ends the stream, and whatever is left over then becomes U+FFFD.
  virtual void Decode(std::string_view in, bool last, std::string& out) = 0;
};

// "UTF-8" and "UTF-8 BOM" both drop a leading byte-order mark; invalid sequences become
// U+FFFD. "UTF-16 LE BOM" takes the byte order from a leading mark, little-endian
// without one.
std::unique_ptr<Decoder> NewDecoder(Encoding encoding);

}  // namespace text
