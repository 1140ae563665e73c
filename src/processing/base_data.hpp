#pragma once

// The first step of every full evaluation: the state table rebuilt from the raw
// data through the model's pre-filter.

#include <string>
#include <string_view>

#include "legacy/model.hpp"
#include "util/error.hpp"

namespace legacy {
struct ProjectFile;
}

namespace processing {

// Empties the state table, copies the raw rows that the root node's pre-filter keeps
// into it (through FilteredData when the filter is active), indexes each ID column
// and refuses item keys that occur more than once.
util::Error CreateBaseData(legacy::ProjectFile& project, legacy::XmlNode root);

// A canonical "yyyy-mm-dd" date in another user date format; "" when unreadable.
std::string convertLegacyDate(std::string_view value, std::string_view dateFormat);
// A canonical number with another decimal separator; "0" for an empty value.
std::string convertLegacyNumber(std::string_view value, std::string_view decimalSeparator);

}  // namespace processing
