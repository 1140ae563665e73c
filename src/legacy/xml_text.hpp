#pragma once

// A small XML text builder for documents whose bytes are fixed: no indentation,
// no line breaks, no self-closing tags, attributes always written.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace legacy {

// Appends text escaped for element content and attribute values: & < > " ' as
// entities, tab, line feed and carriage return as character references, and every
// character XML does not allow (invalid UTF-8 included) as U+FFFD.
void AppendXmlEscaped(std::string& out, std::string_view text);
std::string XmlEscape(std::string_view text);

// Resolves the five named entities and numeric character references; anything that
// is not a well-formed reference stays as it is.
std::string XmlUnescape(std::string_view text);

class XmlBuilder {
 public:
  using Attr = std::pair<std::string_view, std::string_view>;

  void Open(std::string_view tag);
  void Open(std::string_view tag, std::initializer_list<Attr> attrs);
  void Close(std::string_view tag);
  // <tag>escaped text</tag>
  void Element(std::string_view tag, std::string_view text);
  // <tag a="..."></tag>
  void Empty(std::string_view tag, std::initializer_list<Attr> attrs);
  void Raw(std::string_view text) { out_.append(text); }

  std::string& str() { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace legacy
