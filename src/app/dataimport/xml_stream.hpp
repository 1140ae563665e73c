#pragma once

// Streaming XML through expat for the parts of a workbook. Element and attribute names
// reach the handler without their namespace prefix. A document type declaration is
// refused, so no entity can be declared.

#include <string_view>

#include "app/dataimport/zip_archive.hpp"
#include "util/error.hpp"

struct XML_ParserStruct;

namespace dataimport {

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // attrs: name, value, name, value, ..., nullptr (names with their prefix).
  virtual void Start(std::string_view name, const char** attrs) = 0;
  virtual void End(std::string_view name) = 0;
  virtual void Text(std::string_view) {}
  // A handler may stop the parse with an error of its own.
  util::Error failure;
};

// A name without its prefix ("id" of "r:id").
std::string_view LocalName(const char* name);
// The value of the attribute whose name without prefix is local; empty when absent.
std::string_view Attr(const char** attrs, std::string_view local);
// The prefix of a qualified name ("r" of "r:id"); empty when there is none.
std::string_view Prefix(std::string_view name);

class XmlStream {
 public:
  explicit XmlStream(XmlHandler& handler);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Parses the next piece of the document; last marks its end.
  util::Error Feed(std::string_view data, bool last);

 private:
  XML_ParserStruct* parser_;
  XmlHandler& handler_;
  bool doctype_ = false;
  friend struct XmlCallbacks;
};

// Parses a whole zip entry through handler.
util::Error ParseEntry(ZipEntry& entry, XmlHandler& handler);

}  // namespace dataimport
