#pragma once

// The one writer of stored JSON documents. Unlike nlohmann's dump it writes numbers
// in the documents' form (FormatJsonNumber: 1000000, 2.5, 1e-7; NaN and infinities as
// 0), replaces invalid UTF-8 with \ufffd instead of throwing, and escapes <, > and &
// as \u003c, \u003e and \u0026 (and U+2028, U+2029) unless told otherwise. Members
// keep their order.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace util {

struct JsonOptions {
  bool escapeHtml = true;
};

// Compact: no blanks, no line breaks.
std::string MarshalJson(const nlohmann::ordered_json& value, JsonOptions options = {});
std::string MarshalJson(const nlohmann::json& value, JsonOptions options = {});

// Every member and element on its own line, indent once per level, a blank after each
// colon, "{}" and "[]" for empty containers, no line break at the end.
std::string MarshalJsonIndent(const nlohmann::ordered_json& value, std::string_view indent = "\t",
                              JsonOptions options = {});
std::string MarshalJsonIndent(const nlohmann::json& value, std::string_view indent = "\t", JsonOptions options = {});

// A JSON string literal (with its quotes) of text, as the functions above write it.
std::string QuoteJson(std::string_view text, JsonOptions options = {});

}  // namespace util
