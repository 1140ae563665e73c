#include "legacy/sanitize.hpp"

#include "util/format.hpp"

namespace legacy {

util::Error CheckElementName(std::string_view kind, std::string_view name) {
  bool blank = true;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return util::Errorf("the name of the %s holds a control character: %q", kind, name);
    if (c != ' ') blank = false;
  }
  if (blank) return util::Errorf("the name of the %s is empty", kind);
  return {};
}

std::string SanitizeColumn(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (char c : name) {
    switch (c) {
      case '`':
      case '\'':
      case '"': out += "\xC2\xB4"; break;
      case '[':
      case ']': out += '_'; break;
      case '\0': break;  // would end the SQL text early
      default: out += c;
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
