#pragma once
// Turning the fields of a delimited record into the values the loader binds.

#include <string>
#include <string_view>
#include <vector>

#include "setup/records.hpp"
#include "util/error.hpp"

namespace processing {

// One column's parsing rule, worked out once per load.
struct ColumnRule {
  enum class Kind { kText, kDate, kTimestamp, kDecimal, kIgnore };
  Kind kind = Kind::kText;
  std::string decimal_separator;
  std::string thousand_separator;
  std::string date_layout;        // the format as a dates layout
  std::string date_layout_retry;  // the same with "MM" -> "M" and "dd" -> "d" first
};

// The rules of the columns in order; "unknown data type (%s)" for an unknown type.
util::Result<std::vector<ColumnRule>> ColumnRules(const setup::FileDescription& d);

// The value of one field (never fails once the rule exists).
void ParseFieldValue(std::string_view field, const ColumnRule& rule, std::string& out);
std::string ParseDateValue(std::string_view value, const ColumnRule& rule);
std::string ParseDecimalValue(std::string_view value, const ColumnRule& rule);

}  // namespace processing
