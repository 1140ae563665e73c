/*
 * Tests the text decoders and their helpers: exact encoding names, and Windows-1252, UTF-8 and
 * UTF-16 input turned into UTF-8 text. Decoders are fed through the Decode helper in pieces of
 * several sizes. Each case therefore also checks that a character split across calls decodes the
 * same as one given whole. Ill-formed input becomes U+FFFD rather than an error. CutAtCharBoundary
 * is checked for where it lets text be cut.
 */
#include "text/encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text {
namespace {

// Decodes bytes fed in pieces of the given size.
std::string Decode(Encoding encoding, const std::string& bytes, std::size_t piece) {
  auto decoder = NewDecoder(encoding);
  std::string out;
  // Each call gets at most piece bytes, and substr clips the last piece: 256 bytes in pieces of 7
  // end with a 4-byte piece, since 36 times 7 is 252.
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    decoder->Decode(std::string_view(bytes).substr(i, piece), false, out);
  }
  // The final call passes an empty view and true, so any bytes still held back are flushed; a
  // cut-off sequence then shows as U+FFFD.
  decoder->Decode({}, true, out);
  return out;
}

TEST(EncodingTest, NamesAreExact) {
  EXPECT_EQ(*ParseEncoding("Windows-1252"), Encoding::kWindows1252);
  EXPECT_EQ(*ParseEncoding("UTF-8"), Encoding::kUtf8);
  EXPECT_EQ(*ParseEncoding("UTF-8 BOM"), Encoding::kUtf8Bom);
  EXPECT_EQ(*ParseEncoding("UTF-16 LE BOM"), Encoding::kUtf16LeBom);
  // Names are matched byte for byte. Other casings, a missing space, the empty name and unknown
  // names all fail, with the name quoted in the message.
  for (const char* bad : {"utf-8", "UTF8", "", "Latin-1"}) {
    auto e = ParseEncoding(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().Message(), std::string("invalid encoding (") + bad + ")");
  }
}

TEST(EncodingTest, Windows1252MapsEveryByte) {
  struct Case {
    unsigned char byte;
    char32_t cp;
  };
  for (const Case& c : std::vector<Case>{{0x41, U'A'},
                                         {0x80, 0x20AC},
                                         {0x81, 0x0081},
                                         {0x8D, 0x008D},
                                         {0x8F, 0x008F},
                                         {0x90, 0x0090},
                                         {0x9D, 0x009D},
                                         {0x8A, 0x0160},
                                         {0x92, 0x2019},
                                         {0x9F, 0x0178},
                                         {0xA0, 0x00A0},
                                         {0xE9, 0x00E9},
                                         {0xFF, 0x00FF}}) {
    EXPECT_EQ(kWindows1252[c.byte], c.cp) << static_cast<int>(c.byte);
    // Windows1252Byte is the reverse lookup, so each listed pair must round-trip. This includes
    // 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which map to the code point of the same number.
    EXPECT_EQ(Windows1252Byte(c.cp), c.byte) << static_cast<int>(c.byte);
  }
  EXPECT_EQ(Windows1252Byte(0x0080), -1);  // the euro sign took its place
  EXPECT_EQ(Windows1252Byte(0x4E2D), -1);
  // All 256 bytes decode, each to one character.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Pieces of 7 bytes put the piece borders at varied offsets within the 256 bytes.
  const std::string text = Decode(Encoding::kWindows1252, all, 7);
  std::size_t i = 0;
  int count = 0;
  // NextCodePoint must move i past one UTF-8 sequence, so the loop counts characters and compares
  // each one with the table entry for its byte.
  while (i < text.size()) {
    EXPECT_EQ(NextCodePoint(text, i), kWindows1252[static_cast<std::size_t>(count)]);
    ++count;
  }
  EXPECT_EQ(count, 256);
  EXPECT_EQ(Decode(Encoding::kWindows1252, "\x80 \x81", 1), "\u20AC \u0081");
}

TEST(EncodingTest, Utf8ReplacesIllFormedParts) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The cases show one replacement for each maximal ill-formed part. The truncated E2 82 gives
  // one, while the surrogate ED A0 80 and the overlong C0 AF give one per byte.
  const std::string r = "\uFFFD";
  for (const Case& c : std::vector<Case>{
           {"plain \xC3\xA9t\xC3\xA9", "plain \xC3\xA9t\xC3\xA9"},
           {"a\xFF"
            "b",
            "a" + r + "b"},
           {"a\xC3"
            "b",
            "a" + r + "b"},              // lead without its continuation
           {"\xE2\x82", r},              // cut off at the end: one part
           {"\xED\xA0\x80", r + r + r},  // a surrogate is not UTF-8
           {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
           {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real replacement character stays
           {"\xC0\xAF", r + r},
       }) {
    // Pieces of 1 and 2 split multi-byte sequences across calls, while 64 gives each case whole.
    for (std::size_t piece : {1U, 2U, 64U}) {
      EXPECT_EQ(Decode(Encoding::kUtf8, c.in, piece), c.out) << c.in << " piece " << piece;
    }
    // ValidUtf8 applies the same replacement in one step, so it must agree with the streaming
    // decoder.
    EXPECT_EQ(ValidUtf8(c.in), c.out);
  }
}

TEST(EncodingTest, Utf8DropsALeadingByteOrderMarkOnly) {
  for (Encoding e : {Encoding::kUtf8, Encoding::kUtf8Bom}) {
    for (std::size_t piece : {1U, 2U, 100U}) {
      // Both UTF-8 kinds behave alike. A mark at the start is dropped and a later one is kept as
      // text, whatever the piece size.
      EXPECT_EQ(Decode(e,
                       "\xEF\xBB\xBF"
                       "a\xEF\xBB\xBF",
                       piece),
                "a\xEF\xBB\xBF");
      EXPECT_EQ(Decode(e, "\xEF\xBB", piece), "\uFFFD");
    }
  }
}

TEST(EncodingTest, Utf16TakesTheOrderFromTheMarkElseLittleEndian) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A leading FF FE or FE FF mark picks little- or big-endian order and is dropped; without a
  // mark, bytes are read as little-endian. A high surrogate followed by a low one forms one
  // character. An unpaired half, or an odd byte at the end, yields U+FFFD.
  for (const Case& c : std::vector<Case>{
           {std::string("\xFF\xFE"
                        "A\0\xE9\0",
                        6),
            "A\xC3\xA9"},
           {std::string("\xFE\xFF\0A\0\xE9", 6), "A\xC3\xA9"},
           {std::string("A\0\xAC\x20", 4), "A\u20AC"},                // no mark: little-endian
           {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},  // a surrogate pair
           {std::string("\x3D\xD8"
                        "A\0",
                        4),
            "\uFFFDA"},                             // a high surrogate alone
           {std::string("\x00\xDE", 2), "\uFFFD"},  // a low surrogate alone
           {std::string("A\0B", 3), "A\uFFFD"},     // an odd byte at the end
       }) {
    for (std::size_t piece : {1U, 3U, 64U}) {
      // Pieces of 1 and 3 split the mark, the code units and the surrogate pairs across calls.
      EXPECT_EQ(Decode(Encoding::kUtf16LeBom, c.in, piece), c.out) << "piece " << piece;
    }
  }
}

TEST(EncodingTest, CutsAtCharacterBoundaries) {
  const std::string e = "\xC3\xA9";  // two bytes
  // CutAtCharBoundary returns the longest prefix, no longer than the limit, that ends between
  // characters. With limit 3, "ab" followed by the two-byte é gives 2, and a four-byte character
  // gives 0. A limit past the end gives the full size.
  EXPECT_EQ(CutAtCharBoundary("abc", 5), 3U);
  EXPECT_EQ(CutAtCharBoundary("abcdef", 3), 3U);
  EXPECT_EQ(CutAtCharBoundary("ab" + e, 3), 2U);
  EXPECT_EQ(CutAtCharBoundary("a" + e + "b", 3), 3U);
  EXPECT_EQ(CutAtCharBoundary("\xF0\x9F\x98\x80", 3), 0U);
}

}  // namespace
}  // namespace text
