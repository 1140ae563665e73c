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
  // A handler may pause the parse after the element that ends; see XmlStream::Resume.
  bool pause = false;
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

  // Parses the next piece of the document; last marks its end. A paused parse keeps the
  // rest of data, which must stay valid until Resume has taken it.
  util::Error Feed(std::string_view data, bool last);
  // True while a handler's pause holds part of the last piece unparsed.
  bool Paused() const { return paused_; }
  // Goes on with the piece a pause left.
  util::Error Resume();

 private:
  util::Error Result(int status);

  XML_ParserStruct* parser_;
  XmlHandler& handler_;
  bool doctype_ = false;
  bool paused_ = false;
  friend struct XmlCallbacks;
};

// Parses a whole zip entry through handler.
util::Error ParseEntry(ZipEntry& entry, XmlHandler& handler);

}  // namespace dataimport
