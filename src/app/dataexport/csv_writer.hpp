#pragma once

// Export of rows to a delimited text file.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dataexport/cells.hpp"
#include "text/encoder.hpp"
#include "app/dataimport/progress.hpp"
#include "legacy/model.hpp"
#include "util/error.hpp"
#include "util/file.hpp"

namespace dataexport {

// Records encoded and buffered on their way to a file. The delimiter is the first byte of
// its text taken as a character; fields holding the delimiter, a double quote, CR or LF,
// beginning with white space or equal to "\." are quoted, quotes doubled. Lines end
// with a line feed.
class CsvWriter {
 public:
  // Fails with "invalid encoding (%s)" or, for an empty delimiter or one that is a quote
  // or a line end, "invalid field delimiter (%q)".
  static util::Result<CsvWriter> Create(util::File& file, std::string_view encoding, std::string_view delimiter);

  util::Error Write(const std::vector<std::string>& fields);
  util::Error Flush();

 private:
  CsvWriter(util::File& file, text::Encoder encoder, std::string delimiter)
      : file_(&file), encoder_(encoder), delimiter_(std::move(delimiter)) {}

  util::File* file_;
  text::Encoder encoder_;
  std::string delimiter_;  // UTF-8
  std::string line_;
  std::string buffer_;
  bool started_ = false;     // the byte-order mark is written
  std::int64_t written_ = 0;  // bytes written to the file
  std::int64_t handed_ = 0;   // of them, handed to the disk's writing
};

// A cell's field text: text unchanged, whole numbers in digits, other numbers with six
// decimals, "true" or "false", dates as year-month-day, null empty.
std::string FieldText(const Cell& cell);

// Writes the header of column names and every row to path, in a new file beside it
// that replaces path once complete: a failed export leaves no partial file.
util::Error WriteCSV(RowSource& rows, const std::vector<legacy::XmlColumn>& columns, const std::string& path,
                     std::string_view encoding, std::string_view delimiter, const dataimport::Progress& progress = {});
util::Error WriteCSV(const std::vector<nlohmann::ordered_json>& rows, const std::vector<legacy::XmlColumn>& columns,
                     const std::string& path, std::string_view encoding, std::string_view delimiter,
                     const dataimport::Progress& progress = {});

}  // namespace dataexport
