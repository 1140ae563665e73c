#pragma once
// Records of a delimited file with relaxed quoting: a quote inside an unquoted field is
// kept, a stray quote inside a quoted field is accepted, white space at the start of a
// field is dropped (never the separator itself), empty lines are skipped, and every
// record must hold the expected number of fields.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/file.hpp"

namespace text {
class Decoder;
}

namespace processing {

// The file's encodings by their setup names: "Windows1252", "UTF-16 LE BOM",
// "UTF-8 BOM", "UTF-8" and "".
enum class Charset { kUtf8, kUtf8Bom, kWindows1252, kUtf16Bom };
util::Result<Charset> ParseCharset(std::string_view name);

// fields is the width every record must have; 0 takes the first record's width.
class DelimitedReader {
 public:
  DelimitedReader(util::File file, Charset charset, char separator, std::size_t fields);
  ~DelimitedReader();
  DelimitedReader(const DelimitedReader&) = delete;
  DelimitedReader& operator=(const DelimitedReader&) = delete;

  // Reads the next record into fields (its strings are reused). False at the end of the
  // file. On a failure the fields read so far stay in fields.
  util::Result<bool> Next(std::vector<std::string>& fields);
  // Closes the file.
  util::Error Close();

 private:
  // The next line with its line end normalised to "\n"; empty at the end of the file.
  util::Result<std::string_view> ReadLine();
  util::Error Fill();

  util::File file_;
  Charset charset_;
  char sep_;
  std::size_t want_;
  std::unique_ptr<text::Decoder> decoder_;
  std::string raw_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool started_ = false;
  std::int64_t line_ = 0;
};

}  // namespace processing
