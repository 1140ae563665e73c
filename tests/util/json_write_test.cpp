/*
 * Tests the JSON writer on nlohmann values. Non-finite numbers become 0, and strings escape
 * HTML-sensitive characters. Ill-formed UTF-8 is replaced rather than thrown on. Members keep
 * their insertion order in both the compact and the indented layout.
 */
#include "util/json_write.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::ordered_json;

TEST(JsonWriteTest, NumbersFollowDocumentForms) {
  const double inf = std::numeric_limits<double>::infinity();
  // Doubles print in plain decimal form, except very small or very large ones such as 1e-7 and
  // 1e21, which take exponent form without padding the exponent. 64-bit integers print all their
  // digits, including -9007199254740993, which a double cannot hold.
  const std::pair<ordered_json, const char*> cases[] = {
      {1000000.0, "1000000"},
      {2.5, "2.5"},
      {-0.1, "-0.1"},
      {1e-7, "1e-7"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {inf, "0"},
      {-inf, "0"},
      {std::int64_t{-9007199254740993}, "-9007199254740993"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(util::MarshalJson(value), want) << want;
}

TEST(JsonWriteTest, StringsAreEscapedAndInvalidUtf8Replaced) {
  const std::pair<std::string, const char*> cases[] = {
      {"plain ä € 😀", "\"plain ä € 😀\""},
      {"q\"b\\s\n\r\t\x01\x1f", R"("q\"b\\s\n\r\t\u0001\u001f")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9", R"("line\u2028sep\u2029")"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(util::MarshalJson(ordered_json(text)), want) << want;
  // Setting escapeHtml to false leaves < unescaped.
  EXPECT_EQ(util::QuoteJson("<", {.escapeHtml = false}), "\"<\"");
  // nlohmann's own dump would throw on this text.
  EXPECT_THROW((void)ordered_json("\xff").dump(), nlohmann::json::type_error);
}

TEST(JsonWriteTest, LayoutsKeepMemberOrder) {
  ordered_json doc;
  doc["zeta"] = 1.0;
  doc["alpha"] = ordered_json::array({true, nullptr, "x"});
  doc["empty_obj"] = ordered_json::object();
  doc["empty_arr"] = ordered_json::array();
  doc["nested"] = {{"k", 0.5}};
  EXPECT_EQ(util::MarshalJson(doc),
            R"({"zeta":1,"alpha":[true,null,"x"],"empty_obj":{},"empty_arr":[],"nested":{"k":0.5}})");
  EXPECT_EQ(util::MarshalJsonIndent(doc, "  "),
            "{\n  \"zeta\": 1,\n  \"alpha\": [\n    true,\n    null,\n    \"x\"\n  ],\n  \"empty_obj\": {},\n"
            "  \"empty_arr\": [],\n  \"nested\": {\n    \"k\": 0.5\n  }\n}");
  // Round trip through the parser.
  EXPECT_EQ(ordered_json::parse(util::MarshalJsonIndent(doc)), doc);
  // A plain nlohmann::json keeps its keys sorted, so the output follows that order rather than
  // insertion order.
  nlohmann::json plain = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(util::MarshalJson(plain), R"({"a":2,"b":1})");
}

}  // namespace
