/*
 * Decides whether a delimited-text field needs double quotes and writes single fields or whole
 * records into the caller's string. AppendCsvRecord hands each field to AppendCsvField, which asks
 * CsvFieldNeedsQuotes first and escapes only when quoting is needed.
 */
#include "text/csv_field.hpp"

#include "text/white_space.hpp"

namespace text {

bool CsvFieldNeedsQuotes(std::string_view field, const CsvQuoting& quoting) {
  if (field.empty()) return false;
  if (quoting.quote_backslash_dot && field == "\\.") return true;
  const std::string_view sep = quoting.separator;
  // A one-character separator is checked in the same single pass as CR, LF and the quote; a longer
  // separator is searched for as a whole substring.
  if (sep.size() == 1) {
    for (char c : field) {
      if (c == '\n' || c == '\r' || c == '"' || c == sep[0]) return true;
    }
  } else if ((!sep.empty() && field.find(sep) != std::string_view::npos) ||
             field.find_first_of("\"\r\n") != std::string_view::npos) {
    return true;
  }
  // Only leading white space forces quotes: " a" is quoted, while "a " is written as it is.
  return SpaceLength(field) > 0;
}

void AppendCsvField(std::string& out, std::string_view field, const CsvQuoting& quoting) {
  if (!CsvFieldNeedsQuotes(field, quoting)) {
    out += field;
    return;
  }
  out += '"';
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '"') {
      out += "\"\"";
    } else if (quoting.crlf && c == '\r') {
      // A CR already followed by LF writes nothing here, and the LF branch then writes the CR LF.
      // So "a\r\nb" keeps one line break, while a lone CR becomes CR LF.
      if (i + 1 >= field.size() || field[i + 1] != '\n') out += "\r\n";
    } else if (quoting.crlf && c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields, const CsvQuoting& quoting) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += quoting.separator;
    AppendCsvField(out, fields[i], quoting);
  }
  out += quoting.crlf ? "\r\n" : "\n";
}

}  // namespace text
