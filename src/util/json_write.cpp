/*
 * Serialises nlohmann JSON values by a recursive walk that appends to one output string. Append
 * handles each value type and recurses into arrays and objects, AppendString escapes strings and
 * keys, and Utf8Length checks each multibyte sequence. The public functions differ only in indent
 * and options, and an empty indent gives the compact form. Objects are walked in iterator order,
 * so ordered_json keeps its insertion order.
 */
#include "util/json_write.hpp"

#include <nlohmann/json.hpp>

#include "util/hash_file.hpp"
#include "util/numbers.hpp"

namespace util {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t left = s.size() - i;
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi;
  };
  if (c < 0x80) return 1;
  // Leads 0xC0 and 0xC1 could only start overlong forms, so a two-byte sequence must start at
  // 0xC2.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // Narrower ranges for the second byte refuse overlong three-byte forms after 0xE0 (the second
    // byte must be 0xA0 or above) and UTF-16 surrogates after 0xED (the second byte must be 0x9F
    // or below).
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // In the same way, 0xF0 needs a second byte of 0x90 or above to refuse overlong forms, and
    // 0xF4 caps it at 0x8F so nothing above U+10FFFF passes.
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void AppendString(std::string& out, std::string_view s, const JsonOptions& options) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || (options.escapeHtml && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = Utf8Length(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 break JavaScript string literals.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // The third byte tells the two apart: 0xA8 is U+2028 and 0xA9 is U+2029. The mask in the
      // test above lets through exactly these two.
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  out += '"';
}

template <typename J>
void Append(std::string& out, const J& v, std::string_view indent, int depth, const JsonOptions& options) {
  // With an empty indent this adds nothing, and that is what makes the compact form.
  auto newline = [&](int level) {
    if (indent.empty()) return;
    out += '\n';
    for (int k = 0; k < level; ++k) out += indent;
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      out += FormatJsonNumber(v.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      AppendString(out, v.template get_ref<const std::string&>(), options);
      break;
    // Binary values have no JSON form, so they are written as a base64 string.
    case nlohmann::json::value_t::binary: {
      const auto& bin = v.get_binary();
      AppendString(out, Base64Encode(std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size())), options);
      break;
    }
    case nlohmann::json::value_t::array: {
      // An empty container ends here, so it stays on one line with no line break inside.
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        // Each element starts on a new line one level deeper, and the closing bracket goes back to
        // the container's own depth.
        newline(depth + 1);
        Append(out, e, indent, depth + 1, options);
      }
      newline(depth);
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        AppendString(out, it.key(), options);
        out += indent.empty() ? ":" : ": ";
        Append(out, it.value(), indent, depth + 1, options);
      }
      newline(depth);
      out += '}';
      break;
    }
  }
}

template <typename J>
std::string Marshal(const J& value, std::string_view indent, const JsonOptions& options) {
  std::string out;
  // Depth starts at 0, so the outer brackets are not indented and no line break is written at the
  // end.
  Append(out, value, indent, 0, options);
  return out;
}

}  // namespace

std::string MarshalJson(const nlohmann::ordered_json& value, JsonOptions options) {
  return Marshal(value, {}, options);
}
std::string MarshalJson(const nlohmann::json& value, JsonOptions options) { return Marshal(value, {}, options); }

std::string MarshalJsonIndent(const nlohmann::ordered_json& value, std::string_view indent, JsonOptions options) {
  return Marshal(value, indent, options);
}
std::string MarshalJsonIndent(const nlohmann::json& value, std::string_view indent, JsonOptions options) {
  return Marshal(value, indent, options);
}

std::string QuoteJson(std::string_view text, JsonOptions options) {
  std::string out;
  AppendString(out, text, options);
  return out;
}

}  // namespace util
