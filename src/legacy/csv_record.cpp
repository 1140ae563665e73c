/*
 * Writes CSV records, quoting a field only when it holds the separator, a quote, CR or LF, is a
 * lone backslash-dot, or starts with whitespace. An empty field is never quoted, and quotes inside
 * a field are doubled.
 */
#include "legacy/csv_record.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace legacy {

namespace {

bool StartsWithSpace(std::string_view field) {
  UChar32 c = 0;
  std::int32_t i = 0;
  // Decodes only the first UTF-8 code point; a malformed sequence yields a negative c and counts
  // as no space.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(field.data()), i, static_cast<std::int32_t>(field.size()), c);
  if (c < 0) return false;
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      // Above 0xFF, ICU's White_Space property decides; unlisted code points up to 0xFF are not
      // spaces.
      return c > 0xFF && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
  }
}

}  // namespace

bool CsvFieldNeedsQuotes(std::string_view field, std::string_view separator) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (separator.size() == 1) {
    const char sep = separator[0];
    for (char c : field) {
      if (c == '\n' || c == '\r' || c == '"' || c == sep) return true;
    }
  } else if (field.find(separator) != std::string_view::npos ||
             field.find_first_of("\"\r\n") != std::string_view::npos) {
    return true;
  }
  return StartsWithSpace(field);
}

void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields, std::string_view separator) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += separator;
    const std::string& field = fields[i];
    if (!CsvFieldNeedsQuotes(field, separator)) {
      out += field;
      continue;
    }
    out += '"';
    for (char c : field) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  // Every record ends with LF, so zero fields give an empty line.
  out += '\n';
}

}  // namespace legacy
