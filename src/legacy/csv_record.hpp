#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace legacy {

// Whether a field is written in double quotes: it holds the separator, a quote, CR or LF,
// starts with a space of any kind, or is the lone "\.".
bool CsvFieldNeedsQuotes(std::string_view field, std::string_view separator);

// Appends the fields as one line: separated, quoted where needed (quotes doubled), then "\n".
void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields, std::string_view separator);

}  // namespace legacy
