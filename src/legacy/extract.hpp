#pragma once

// Pieces of the delimited-file extraction of data tables.

#include <string>
#include <string_view>
#include <vector>

#include "dbtools/pool.hpp"
#include "legacy/tables.hpp"
#include "util/context.hpp"
#include "util/file.hpp"

namespace legacy {

// Writes delimited records to a file through a buffer. The separator is the first
// character of the given text, a backslash standing for tab; a field is quoted when
// it holds the separator, a double quote, CR or LF, begins with white space or is
// exactly "\.". Records end with a line feed. A separator that is empty, a double
// quote, CR or LF fails every write.
class CsvRecordWriter {
 public:
  CsvRecordWriter(util::File& file, std::string_view separator);

  util::Error Write(const std::vector<std::string>& record);
  util::Error Flush();

 private:
  util::File& file_;
  std::string separator_;
  std::string buffer_;
};

// A stored date ("2023-05-17 00:00:00+00:00", "2023-05-17T00:00:00Z",
// "2023-05-17 00:00:00" or "2023-05-17") written with a date layout. An empty text
// stays empty; anything else fails with "error parsing date (%s)".
util::Result<std::string> FormatDates(std::string_view stored, std::string_view layout);

// Streams the rows of a table (looked up as `data`) into the writer, converting
// dates and decimal separators by column type.
util::Error GetDataFromTableTx(const util::Context& ctx, std::string_view table, const TableData& data,
                               dbtools::Pool& pool, CsvRecordWriter& writer, const CsvFormat& format);

}  // namespace legacy
