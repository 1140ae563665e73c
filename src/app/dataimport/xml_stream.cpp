/*
 * Wraps the expat parser so that a handler sees element starts, element ends and text, with
 * namespace prefixes removed from names, and can stop or suspend the parse. XmlStream owns one
 * parser whose user data points back at the stream, and the static XmlCallbacks route each expat
 * event to the handler, checking the handler's failure and pause flags after start and end events.
 * Feed and Resume both pass expat's status through Result, which records a suspension and turns an
 * error into the handler's failure, a refused doctype or a syntax error with its line. ParseEntry
 * streams a whole zip entry through a new XmlStream.
 */
#include "app/dataimport/xml_stream.hpp"

#include <expat.h>

#include <cstring>
#include <vector>

#include "util/format.hpp"

namespace dataimport {

namespace {

// The name after its last colon, found in one pass.
std::string_view Local(const char* name) {
  // For example, "x:sheet" gives "sheet". A name with no colon is returned whole.
  const char* start = name;
  const char* p = name;
  for (; *p != '\0'; ++p) {
    if (*p == ':') start = p + 1;
  }
  return std::string_view(start, static_cast<std::size_t>(p - start));
}

}  // namespace

struct XmlCallbacks {
  static void Start(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* s = static_cast<XmlStream*>(data);
    s->handler_.Start(Local(name), attrs);
    // A non-resumable stop makes XML_Parse return an error, which Result then reports as the
    // handler's failure.
    if (s->handler_.failure) XML_StopParser(s->parser_, XML_FALSE);
  }
  static void End(void* data, const XML_Char* name) {
    auto* s = static_cast<XmlStream*>(data);
    s->handler_.End(Local(name));
    if (s->handler_.failure) {
      XML_StopParser(s->parser_, XML_FALSE);
    } else if (s->handler_.pause) {
      s->handler_.pause = false;
      XML_StopParser(s->parser_, XML_TRUE);
    }
  }
  static void Text(void* data, const XML_Char* text, int len) {
    auto* s = static_cast<XmlStream*>(data);
    s->handler_.Text(std::string_view(text, static_cast<std::size_t>(len)));
  }
  static void Doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* s = static_cast<XmlStream*>(data);
    s->doctype_ = true;
    XML_StopParser(s->parser_, XML_FALSE);
  }
};

std::string_view LocalName(const char* name) { return Local(name); }

std::string_view Attr(const char** attrs, std::string_view local) {
  // attrs may be null. Names are compared without their prefix, and a missing attribute gives an
  // empty view.
  for (const char** a = attrs; a != nullptr && *a != nullptr; a += 2) {
    if (Local(a[0]) == local) return a[1];
  }
  return {};
}

std::string_view Prefix(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

XmlStream::XmlStream(XmlHandler& handler) : parser_(XML_ParserCreate("UTF-8")), handler_(handler) {
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &XmlCallbacks::Start, &XmlCallbacks::End);
  XML_SetCharacterDataHandler(parser_, &XmlCallbacks::Text);
  XML_SetStartDoctypeDeclHandler(parser_, &XmlCallbacks::Doctype);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() { XML_ParserFree(parser_); }

util::Error XmlStream::Feed(std::string_view data, bool last) {
  return Result(XML_Parse(parser_, data.data(), static_cast<int>(data.size()), last ? XML_TRUE : XML_FALSE));
}

util::Error XmlStream::Resume() { return Result(XML_ResumeParser(parser_)); }

util::Error XmlStream::Result(int status) {
  paused_ = status == XML_STATUS_SUSPENDED;
  if (status != XML_STATUS_ERROR) return {};
  // The doctype is checked first, because it also ends the parse with an error status.
  if (doctype_) return util::Error("refusing a document type declaration");
  if (handler_.failure) return handler_.failure;
  return util::Errorf("XML syntax error on line %d: %s", static_cast<std::int64_t>(XML_GetCurrentLineNumber(parser_)),
                      XML_ErrorString(XML_GetErrorCode(parser_)));
}

util::Error ParseEntry(ZipEntry& entry, XmlHandler& handler) {
  XmlStream stream(handler);
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = entry.Read(buf);
    if (!n) return n.error();
    if (util::Error err = stream.Feed(std::string_view(buf.data(), *n), *n == 0)) return err;
    // A zero-byte read has already been fed as the last block, so the loop ends here.
    if (*n == 0) return {};
  }
}

}  // namespace dataimport
