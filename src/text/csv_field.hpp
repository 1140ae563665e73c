#pragma once

// Quoting of delimited-text fields, shared by every CSV writer.

#include <string>
#include <string_view>
#include <vector>

namespace text {

struct CsvQuoting {
  std::string_view separator = ",";
  // Lines end in CR LF, and a line break inside a quoted field is written as CR LF.
  bool crlf = false;
  // The field "\." is quoted (a reader could take it for an end-of-data mark).
  bool quote_backslash_dot = true;
};

// Whether a field is written in double quotes: it holds the separator, a quote, CR or LF, or
// begins with white space (and "\." when asked); an empty field never is.
bool CsvFieldNeedsQuotes(std::string_view field, const CsvQuoting& quoting);

// Appends one field, quoted where needed (quotes doubled).
void AppendCsvField(std::string& out, std::string_view field, const CsvQuoting& quoting);

// Appends the fields as one line: separated, quoted where needed, then the line end.
void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields, const CsvQuoting& quoting);

}  // namespace text
