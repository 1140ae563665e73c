// The HTML entity decoder of downloaded pages and the XML text escaping of documents.

#include "fuzz_support.hpp"
#include "legacy/xml_text.hpp"
#include "processing/html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Bytes(data, size);
  (void)processing::HtmlUnescape(text);
  (void)legacy::XmlUnescape(text);
  // Escaped text reads back unchanged when it holds only characters XML allows.
  const std::string escaped = legacy::XmlEscape(text);
  if (escaped.find("\xEF\xBF\xBD") == std::string::npos && legacy::XmlUnescape(escaped) != text) {
    fuzz::Fail("escaped text does not read back", escaped);
  }
  return 0;
}
