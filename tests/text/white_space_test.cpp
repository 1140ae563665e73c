/*
 * Checks that TrimSpace strips only Unicode white space from both ends, leaving zero-width space,
 * the byte order mark and cut UTF-8 sequences as they are. It also checks that SpaceLength and
 * TrailingSpaceLength count the bytes of white space at the start or at the end.
 */
#include "text/white_space.hpp"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

TEST(WhiteSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"  a b\t\r\n", "a b"},
      {"\xC2\xA0" "x" "\xC2\x85", "x"},                          // U+00A0, U+0085
      {"\xE3\x80\x80" "x" "\xE2\x80\xAF", "x"},                  // U+3000, U+202F
      {"\xE1\x9A\x80\xE2\x80\x8A" "x" "\xE2\x80\xA9", "x"},      // U+1680, U+200A, U+2029
      {"\xE2\x80\x8B" "x" "\xE2\x80\x8B", "\xE2\x80\x8B" "x" "\xE2\x80\x8B"},  // U+200B is not space
      {"\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},                  // nor is U+FEFF
      {"\xC2" "x" "\xC2", "\xC2" "x" "\xC2"},                    // cut sequences stay
      {"\xE2\x80\x80", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(WhiteSpaceTest, LengthsAtEitherEnd) {
  // Lengths are in bytes, not characters: this space character takes three bytes. Text that does
  // not start or end with space gives 0.
  EXPECT_EQ(SpaceLength("\xE2\x81\x9Fx"), 3u);
  EXPECT_EQ(TrailingSpaceLength("x\xE2\x81\x9F"), 3u);
  EXPECT_EQ(SpaceLength("\xC2\xA0"), 2u);
  EXPECT_EQ(TrailingSpaceLength("\xC2\xA0"), 2u);
  EXPECT_EQ(SpaceLength("x "), 0u);
  EXPECT_EQ(TrailingSpaceLength(" x"), 0u);
}

}  // namespace
}  // namespace text
