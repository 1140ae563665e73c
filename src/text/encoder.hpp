#pragma once

// Text encodings of exported delimited files.

#include <string>
#include <string_view>

#include "text/encoding.hpp"
#include "util/error.hpp"

namespace text {

class Encoder {
 public:
  // "UTF-8", "UTF-8 BOM", "UTF-16 LE BOM" or "Windows-1252"; any other text fails with
  // "invalid encoding (%s)".
  static util::Result<Encoder> For(std::string_view encoding);

  // The bytes a file starts with: a byte-order mark for the BOM encodings.
  std::string_view Start() const;
  // Appends the encoding of UTF-8 text to out; invalid UTF-8 is written as U+FFFD. A
  // character Windows-1252 cannot represent is an error.
  util::Error Append(std::string_view utf8, std::string& out) const;

 private:
  explicit Encoder(Encoding encoding) : encoding_(encoding) {}
  Encoding encoding_;
};

}  // namespace text
