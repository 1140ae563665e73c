/*
 * Rewrites identifiers and string values before they are spliced into SQL text. Names are stripped
 * of anything that could close a back-quoted identifier, values get their single quotes doubled,
 * and EscapeAndSanitizeColumns back-quotes each sanitised name.
 */
#include "legacy/sanitize.hpp"

namespace legacy {

std::string SanitizeColumn(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (char c : name) {
    switch (c) {
      case '`':
      case '\'':
      case '"':
        // The replacement is two bytes, so each replaced quote grows the output by one; the
        // reserve above is only a hint.
        out += "\xC2\xB4";
        break;
      case '[':
      case ']':
        out += '_';
        break;
      case '\0':
        break;  // would end the SQL text early
      default:
        out += c;
    }
  }
  return out;
}

std::string SanitizeValue(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\0') continue;
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::vector<std::string> EscapeAndSanitizeColumns(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.push_back("`" + SanitizeColumn(n) + "`");
  return out;
}

}  // namespace legacy
