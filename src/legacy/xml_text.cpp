/*
 * Escapes and unescapes XML text and builds XML strings by appending tags to one buffer.
 * AppendXmlEscaped walks its input one UTF-8 sequence at a time: markup characters and tab, line
 * feed and carriage return become references, sequences of characters XML allows are copied, and
 * anything else becomes one U+FFFD. XmlUnescape reverses the named entities and numeric
 * references. XmlBuilder writes tag and attribute names literally and sends only attribute values
 * and element text through the escaper. Callers must pair Open and Close themselves.
 */
#include "legacy/xml_text.hpp"

#include <cstdint>

#include "util/utf8.hpp"

namespace legacy {

namespace {

// The UTF-8 bytes of U+FFFD, the replacement character.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The Char production of XML 1.0; other C0 controls, surrogates, U+FFFE and U+FFFF are excluded.
bool IsXmlChar(std::uint32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is invalid
// (overlong forms and surrogates included).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
  // The `left` checks keep the continuation reads inside text. For example, "\xC3\xA9" gives cp =
  // (0x03 << 6) | 0x29 = 0xE9 and length 2.
  const auto b0 = static_cast<std::uint8_t>(text[i]);
  const std::size_t left = text.size() - i;
  auto cont = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]) & 0x3F; };
  auto is_cont = [&](std::size_t k) { return (static_cast<std::uint8_t>(text[i + k]) & 0xC0) == 0x80; };
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // Lead bytes 0xC0 and 0xC1 are never accepted, because they could only encode overlong forms of
  // ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF && left >= 2 && is_cont(1)) {
    cp = ((b0 & 0x1Fu) << 6) | cont(1);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && left >= 3 && is_cont(1) && is_cont(2)) {
    cp = ((b0 & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && left >= 4 && is_cont(1) && is_cont(2) && is_cont(3)) {
    cp = ((b0 & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    // Lead byte 0xF4 can still exceed U+10FFFF, so the value is range-checked after decoding.
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void AppendXmlEscaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    switch (ch) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&#34;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      // Tab, line feed and carriage return become references so that they survive XML
      // attribute-value normalization, which turns literal whitespace into spaces.
      case '\t':
        out += "&#x9;";
        ++i;
        continue;
      case '\n':
        out += "&#xA;";
        ++i;
        continue;
      case '\r':
        out += "&#xD;";
        ++i;
        continue;
      default:
        break;
    }
    std::uint32_t cp = 0;
    const std::size_t n = DecodeUtf8(text, i, cp);
    // Only one byte is consumed, so the next byte is tried as a fresh sequence: "\xC3A" becomes
    // U+FFFD followed by "A".
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else if (!IsXmlChar(cp)) {
      out += kReplacement;
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  // The input size is only a lower bound, since escaping never shortens the text.
  out.reserve(text.size());
  AppendXmlEscaped(out, text);
  return out;
}

namespace {

// The character a reference "&...;" (without & and ;) stands for, or false.
bool ResolveReference(std::string_view ref, std::uint32_t& cp) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [name, ch] : kNamed) {
    if (ref == name) {
      cp = static_cast<std::uint8_t>(ch);
      return true;
    }
  }
  // Numeric forms are "#65" or "#x41", and only a lowercase x marks hex. At most eight digits
  // keeps the value within 32 bits.
  if (ref.size() < 2 || ref[0] != '#') return false;
  const bool hex = ref[1] == 'x';
  std::string_view digits = ref.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return false;
  std::uint32_t value = 0;
  for (char c : digits) {
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * (hex ? 16 : 10) + d;
  }
  // Rejects "#0", surrogates and values above U+10FFFF, so such references stay as literal text.
  if (!IsXmlChar(value)) return false;
  cp = value;
  return true;
}

}  // namespace

std::string XmlUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      const std::size_t semi = text.find(';', i + 1);
      std::uint32_t cp = 0;
      // The distance bound rejects an & whose ; lies further away than any valid reference could
      // reach. An unresolved & is copied as a single byte, so "a & b" stays unchanged.
      if (semi != std::string_view::npos && semi - i <= 12 && ResolveReference(text.substr(i + 1, semi - i - 1), cp)) {
        util::AppendUtf8(out, cp);
        i = semi + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

void XmlBuilder::Open(std::string_view tag) {
  out_ += '<';
  out_ += tag;
  out_ += '>';
}

// Attributes come out in the order given, each value double-quoted and escaped, so a " inside a
// value becomes &#34;.
void XmlBuilder::Open(std::string_view tag, std::initializer_list<Attr> attrs) {
  out_ += '<';
  out_ += tag;
  for (const auto& [name, value] : attrs) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    AppendXmlEscaped(out_, value);
    out_ += '"';
  }
  out_ += '>';
}

void XmlBuilder::Close(std::string_view tag) {
  out_ += "</";
  out_ += tag;
  out_ += '>';
}

void XmlBuilder::Element(std::string_view tag, std::string_view text) {
  Open(tag);
  AppendXmlEscaped(out_, text);
  Close(tag);
}

// Writes an explicit closing tag instead of a self-closing one.
void XmlBuilder::Empty(std::string_view tag, std::initializer_list<Attr> attrs) {
  Open(tag, attrs);
  Close(tag);
}

}  // namespace legacy
