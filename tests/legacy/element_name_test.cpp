/*
 * Runs legacy::CheckElementName on a table of names with the element kind "calculated column" and
 * checks that each name is either accepted or refused with the expected message; refused
 * characters quote the name, while empty or control-character names name the kind instead.
 */
#include "legacy/element_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(ElementNameTest, NamesMustBeVisibleText) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"Margin", ""},
      {" Net sales (EUR) ", ""},
      {"Net's", "the name \"Net's\" cannot be used"},
      {"[EUR]", "the name \"[EUR]\" cannot be used"},
      {"a`b", "the name \"a`b\" cannot be used"},
      {"ä", ""},
      {"", "the name of the calculated column is empty"},
      {"   ", "the name of the calculated column is empty"},
      {"\u00a0\u2003", "the name of the calculated column is empty"},  // no-break and em spaces
      {"a\0b"s, "the name of the calculated column holds a control character"},
      {"a\tb", "the name of the calculated column holds a control character"},
      {"line\n", "the name of the calculated column holds a control character"},
      {"\x7f", "the name of the calculated column holds a control character"},
  };
  for (const Case& c : cases) {
    util::Error err = legacy::CheckElementName("calculated column", c.name);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.name;
    } else {
      // Only the start of the message is compared, so any detail the checker appends after it does
      // not fail the case.
      EXPECT_TRUE(err.Message().starts_with(c.error)) << err.Message();
    }
  }
}

}  // namespace
