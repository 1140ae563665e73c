// Writing a whole data table to a delimited text file, streamed row by row.

#include "legacy/extract.hpp"

#include <unicode/utf8.h>

#include <filesystem>

#include "dates/dates.hpp"
#include "legacy/project_file.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/table_lookup.hpp"
#include "text/csv_field.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"
#include "util/temp_file.hpp"

namespace legacy {

namespace {

// Written before any record, so readers that look for a UTF-8 byte order mark find one at the
// start of the file.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Write flushes once the buffer reaches this size; the constructor reserves 1024 bytes more, so a
// record of at most 1024 bytes that crosses the limit does not reallocate.
constexpr std::size_t kBufferSize = 64 * 1024;

// Go-style "%v" of a list of texts: "[a b c]".
std::string ListText(const std::vector<std::string>& values) {
  // Fields are joined unquoted, so {"a b", "c"} and {"a", "b c"} both give "[a b c]"; an empty
  // list gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += values[i];
  }
  out += ']';
  return out;
}

}  // namespace

// Only the first UTF-8 code point of separator is kept: ";x" keeps ";". separator_ stays empty,
// and every Write then fails, when separator is empty, starts with an invalid sequence, or begins
// with NUL, a double quote, CR, LF or U+FFFD.
CsvRecordWriter::CsvRecordWriter(util::File& file, std::string_view separator) : file_(file) {
  buffer_.reserve(kBufferSize + 1024);
  if (separator.empty()) return;
  UChar32 c = 0;
  std::int32_t i = 0;
  // U8_NEXT moves i past the first code point, so i ends as its byte count: 1 for ";", 2 for "é".
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(separator.data()), i, static_cast<std::int32_t>(separator.size()), c);
  if (c < 0) return;
  // A backslash becomes tab before the checks; the tab is stored as "\t" below because the
  // substring would still hold the backslash.
  if (c == '\\') c = '\t';
  if (c == 0 || c == '"' || c == '\r' || c == '\n' || c == 0xFFFD) return;
  separator_.assign(separator.substr(0, static_cast<std::size_t>(i)));
  if (c == '\t') separator_ = "\t";
}

// Records reach the file only when the buffer reaches kBufferSize, so the caller must call Flush
// after the last record or the tail is never written.
util::Error CsvRecordWriter::Write(const std::vector<std::string>& record) {
  if (separator_.empty()) return util::Error("csv: invalid field or comment delimiter");
  text::AppendCsvRecord(buffer_, record, {.separator = separator_});
  if (buffer_.size() >= kBufferSize) return Flush();
  return {};
}

// The buffer is cleared even when the write fails, so a failed chunk is dropped and a later Flush
// does not retry it.
util::Error CsvRecordWriter::Flush() {
  if (buffer_.empty()) return {};
  util::Error err = file_.Write(buffer_);
  buffer_.clear();
  return err;
}

// Returns the first reading that formats. "2023-05-17T00:00:00Z" (20 bytes) and "2023-05-17
// 00:00:00" (19) try their first ten bytes first; "2023-05-17 00:00:00+00:00" is cut at its first
// space; "2023-05-17" has no space, so the whole text is tried. When the ten-byte try fails, the
// text still falls through to the split at the first space.
util::Result<std::string> FormatDates(std::string_view stored, std::string_view layout) {
  if (stored.empty()) return std::string();
  auto format = [&](std::string_view iso) -> util::Result<std::string> {
    auto day = dates::ParseIsoDate(iso);
    if (!day) return util::Fail(day.error());
    return dates::Format(std::chrono::sys_seconds(*day), layout);
  };
  // Year-month-day followed by T00:00:00Z or by " 00:00:00"; else the text before
  // the first blank; a plain year-month-day also reads.
  if ((stored.size() == 20 && stored.ends_with("T00:00:00Z")) ||
      (stored.size() == 19 && stored.ends_with(" 00:00:00"))) {
    if (auto out = format(stored.substr(0, 10))) return out;
  }
  const std::size_t blank = stored.find(' ');
  if (auto out = format(stored.substr(0, blank))) return out;
  // This parse only picks the cause wrapped into the error: its own error, or "not a date" when it
  // succeeds.
  auto first = dates::Parse("2006-01-02T00:00:00Z", stored);
  const util::Error cause = first ? util::Error("not a date") : first.error();
  return util::Fail(util::WrapErr(cause, "error parsing date (%s)", stored));
}

util::Error GetDataFromTableTx(const util::Context& ctx, std::string_view table, const TableData& data,
                               dbtools::Pool& pool, CsvRecordWriter& writer, const CsvFormat& format) {
  const std::string query = util::Format("SELECT %s FROM `%s`", data.SelectList, SanitizeColumn(table));
  auto rows = pool.Query(ctx, query);
  if (!rows) return util::WrapErr(rows.error(), "error doing query (%s)", query);

  // Column i of the result is taken as the column named Names[i], and Types must have at least as
  // many entries as Names.
  const std::size_t count = data.Names.size();
  const std::string layout = dates::GetDateParseFormat(format.DateFormat);
  const bool replace_point = format.DecimalSeparator != ".";
  enum class Kind { kPlain, kDate, kNumber };
  std::vector<Kind> kinds(count, Kind::kPlain);
  // Kinds are worked out once per column, not per row. A Number column stays plain when the
  // decimal separator is already ".", so its text is not copied.
  for (std::size_t i = 0; i < count; ++i) {
    if (data.Types[i] == "Date") kinds[i] = Kind::kDate;
    if (data.Types[i] == "Number" && replace_point) kinds[i] = Kind::kNumber;
  }

  std::vector<std::string> record(count);
  while (rows->Next()) {
    for (std::size_t i = 0; i < count; ++i) {
      const int col = static_cast<int>(i);
      std::string& cell = record[i];
      switch (rows->ColumnType(col)) {
        case dbtools::Value::Type::Integer:
          cell = std::to_string(rows->Int(col));
          break;
        case dbtools::Value::Type::Real:
          cell = util::FormatShortest(rows->Real(col));
          break;
        case dbtools::Value::Type::Null:
          cell.clear();
          break;
        default:
          cell.assign(rows->TextView(col));
          break;
      }
      if (kinds[i] == Kind::kDate) {
        auto date = FormatDates(cell, layout);
        // A date that does not parse ends the whole extraction; rows still in the writer's buffer
        // are not flushed here.
        if (!date) return date.error();
        cell = std::move(*date);
      } else if (kinds[i] == Kind::kNumber) {
        // Every "." becomes the whole separator text, which may be longer than one byte: "3.5"
        // with "," gives "3,5".
        std::string out;
        out.reserve(cell.size());
        for (char c : cell) {
          if (c == '.') {
            out += format.DecimalSeparator;
          } else {
            out += c;
          }
        }
        cell = std::move(out);
      }
    }
    if (util::Error err = writer.Write(record)) return util::WrapErr(err, "error writing row (%v)", ListText(record));
  }
  // Next returning false does not tell the end of the rows from a failure, so the result set's
  // error is checked after the loop.
  if (util::Error err = rows->Err()) return util::WrapErr(err, "error scanning result set");
  return {};
}

namespace {

// One Background context, built on first use and shared by every extraction for the lookups and
// queries below.
const util::Context& Never() {
  static const util::Context ctx = util::Context::Background();
  return ctx;
}

// Writes `table` to the file at path; the state table and the raw data differ only
// in their messages.
util::Result<TableColumns> ExtractTable(ProjectFile& project, const std::string& path, const CsvFormat& format,
                                        std::string_view table) {
  // state only changes the wording of errors and, for the column-name row, whether its error is
  // wrapped.
  const bool state = table == kStateTable;
  auto data = ExtractTableDataTx(Never(), project.Db, kSettingsProjectTable, "DataSource", table);
  if (!data) return util::Fail(data.error());
  if (data->ColumnCount == 0) return util::Fail(util::Errorf("No %s table in db", table));

  // From here on a failure leaves the partly written file at path; only ExtractToTemp removes its
  // file.
  auto file = util::File::Create(path, 0666);
  if (!file) {
    return util::Fail(
        util::WrapErr(file.error(), state ? "error creaing file (%s)" : "error creating file (%s)", path));
  }
  if (util::Error err = file->Write(kBom))
    return util::Fail(util::WrapErr(err, "error writing byte order mark (%s)", path));

  CsvRecordWriter writer(*file, format.ValueSeparator);
  if (util::Error err = writer.Write(data->Names)) {
    if (state) return util::Fail(err);
    return util::Fail(util::WrapErr(err, "error writing column names (%v)", ListText(data->Names)));
  }
  if (util::Error err = GetDataFromTableTx(Never(), table, *data, project.Db, writer, format)) return util::Fail(err);
  // Needed even for small tables, because until now only buffers that reached kBufferSize were
  // written.
  if (util::Error err = writer.Flush()) return util::Fail(util::WrapErr(err, "error writing data to file (%s)", path));
  if (util::Error err = file->Close()) return util::Fail(util::WrapErr(err, "error closing file"));
  return TableColumns{std::move(data->Names), std::move(data->Types)};
}

util::Result<std::string> ExtractToTemp(ProjectFile& project, const CsvFormat& format, TableColumns* columns) {
  auto path = util::TempFileName("", "csv_output_");
  if (!path) return util::Fail(path.error());
  auto extracted = project.ExtractStateTable(path->string(), format);
  if (!extracted) {
    std::error_code ec;
    // A failed extraction removes the temporary file, ignoring any error from the removal. On
    // success nothing here removes it, so the caller owns the file at the returned path.
    std::filesystem::remove(*path, ec);
    return util::Fail(extracted.error());
  }
  if (columns) *columns = std::move(*extracted);
  return path->string();
}

}  // namespace

util::Error ProjectFile::ExtractRawData(const std::string& path, const CsvFormat& format) {
  auto r = ExtractTable(*this, path, format, kRawDataTable);
  return r ? util::Error() : r.error();
}

util::Result<TableColumns> ProjectFile::ExtractStateTable(const std::string& path, const CsvFormat& format) {
  return ExtractTable(*this, path, format, kStateTable);
}

util::Result<StateTableFile> ProjectFile::ExtractStateTableToTempFile() {
  TableColumns columns;
  auto path = ExtractToTemp(*this, CsvFormat::Default(), &columns);
  if (!path) return util::Fail(path.error());
  return StateTableFile{std::move(*path), std::move(columns.Names), std::move(columns.Types)};
}

util::Result<std::string> ProjectFile::ExtractStateTableToTempFileCustom(std::string_view value_separator,
                                                                         std::string_view decimal_separator,
                                                                         std::string_view date_format) {
  // CsvFormat is filled by position, so these three texts must follow the order of its fields.
  return ExtractToTemp(
      *this, CsvFormat{std::string(value_separator), std::string(decimal_separator), std::string(date_format)},
      nullptr);
}

}  // namespace legacy
