#pragma once
// The delimited writer of the pipeline's files: quoting, line ends and the file's charset.

#include <optional>
#include <string>
#include <vector>

#include "text/csv_field.hpp"
#include "text/encoder.hpp"
#include "util/error.hpp"
#include "util/file.hpp"

namespace processing {

// A field is quoted when it holds the separator, a double quote, CR or LF, or begins
// with white space (optionally also when it is exactly "\."); empty fields never are.
// With CR LF line ends a line break inside a quoted field is written as CR LF.
class CsvOut {
 public:
  struct Rules {
    bool crlf = false;
    bool quote_backslash_dot = false;
    // The file's charset; none writes the UTF-8 text as it is.
    std::optional<text::Encoder> encoder;
  };
  CsvOut(util::File& f, char sep, Rules rules) : f_(f), sep_(1, sep), rules_(std::move(rules)) {}

  void Record(const std::vector<std::string>& fields);
  // Writes what is buffered once it is large.
  util::Error MaybeFlush();
  util::Error Flush();

 private:
  util::File& f_;
  std::string sep_;
  Rules rules_;
  std::string buf_;
  std::string encoded_;
};

}  // namespace processing
