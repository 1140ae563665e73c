#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace legacy {

// A name made safe inside back-quotes: back-quotes and single and double quotes
// become "´" (U+00B4), "[" and "]" become "_", NUL characters are removed. Nothing else
// changes.
std::string SanitizeColumn(std::string_view name);

// A text made safe inside single quotes: "'" doubled, NUL characters removed.
// "%" and "_" are left as they are.
std::string SanitizeValue(std::string_view text);

// Each name sanitised and back-quoted, in order.
std::vector<std::string> EscapeAndSanitizeColumns(const std::vector<std::string>& names);

}  // namespace legacy
