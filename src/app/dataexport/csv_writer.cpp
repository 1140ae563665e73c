/*
 * Writes CSV exports. CsvWriter turns each record into delimited text, encodes it into a buffer
 * (starting the buffer with the encoder's preamble on the first record) and hands the buffer to
 * the file once it reaches 64 KiB. WriteCSV builds a ReplacingFile, writes the header of column
 * names, converts each row's cells with FieldText, flushes, and commits only after every row
 * succeeds. Progress is stepped per row and told the total only on success.
 */
#include "app/dataexport/csv_writer.hpp"

#include <fcntl.h>

#include "dates/dates.hpp"
#include "text/csv_field.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"
#include "util/replace_file.hpp"
#include "util/utf8.hpp"

namespace dataexport {

namespace {

// Buffered bytes at which Write passes the buffer to the file.
constexpr std::size_t kBufferSize = 64 * 1024;
// How much written text the disk is asked to take at a time, so that the flush at the end
// waits for the last part only.
constexpr std::int64_t kWriteBackStep = std::int64_t{8} << 20;

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? ", " : "") + parts[i];
  return out;
}

}  // namespace

util::Result<CsvWriter> CsvWriter::Create(util::File& file, std::string_view encoding, std::string_view delimiter) {
  auto encoder = text::Encoder::For(encoding);
  if (!encoder) return util::Fail(encoder.error());
  if (delimiter.empty() || delimiter[0] == '"' || delimiter[0] == '\r' || delimiter[0] == '\n') {
    return util::Fail(util::Errorf("invalid field delimiter (%q)", delimiter.substr(0, 1)));
  }
  // The first byte is the character of that number.
  std::string delim;
  // The byte is widened to a code point and UTF-8 encoded: ';' stays one byte, while byte 0xA7
  // becomes two bytes.
  util::AppendUtf8(delim, static_cast<unsigned char>(delimiter[0]));
  return CsvWriter(file, *encoder, std::move(delim));
}

util::Error CsvWriter::Write(const std::vector<std::string>& fields) {
  line_.clear();
  text::AppendCsvRecord(line_, fields, {.separator = delimiter_});
  if (!started_) {
    // The encoder's start text is put in front of the first record only, header or not.
    buffer_ = encoder_.Start();
    started_ = true;
  }
  if (util::Error err = encoder_.Append(line_, buffer_)) return err;
  if (buffer_.size() >= kBufferSize) return Flush();
  return {};
}

util::Error CsvWriter::Flush() {
  if (buffer_.empty()) return {};
  util::Error err = file_->Write(buffer_);
  written_ += static_cast<std::int64_t>(buffer_.size());
  buffer_.clear();
  // Asks the kernel to begin writing each further 8 MiB already written, so dirty data does not
  // pile up until the end.
  if (!err && written_ - handed_ >= kWriteBackStep) {
    // A hint only: a file system without it writes at the flush.
    (void)::sync_file_range(file_->Fd(), handed_, written_ - handed_, SYNC_FILE_RANGE_WRITE);
    handed_ = written_;
  }
  return err;
}

std::string FieldText(const Cell& cell) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    // Six fixed decimals, so 2.5 becomes "2.500000".
    std::string operator()(double v) const { return util::FormatFixed(v, 6); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(const DateTime& t) const {
      // Only the day is written; a date-time's time of day is dropped.
      return dates::FormatIsoDate(std::chrono::floor<std::chrono::days>(t));
    }
  };
  return std::visit(Visitor{}, cell);
}

util::Error WriteCSV(RowSource& rows, const std::vector<legacy::XmlColumn>& columns, const std::string& path,
                     std::string_view encoding, std::string_view delimiter, const dataimport::Progress& progress) {
  auto out = util::ReplacingFile::Create(path);
  if (!out) return util::WrapErr(out.error(), "error creating file (%s)", path);
  auto writer = CsvWriter::Create(out->file(), encoding, delimiter);
  if (!writer) {
    return util::WrapErr(writer.error(), "error getting csv writer with delimiter (%s) and encoding (%s)", delimiter,
                         encoding);
  }
  std::vector<std::string> fields;
  for (const auto& c : columns) fields.push_back(c.Name);
  if (util::Error err = writer->Write(fields))
    return util::WrapErr(err, "error writing column names (%s)", Join(fields));

  Row row;
  std::int64_t count = 0;
  for (;;) {
    auto got = rows.Next(row);
    if (!got) return got.error();
    if (!*got) break;
    fields.resize(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      // A text is its field: taken over, not copied.
      if (auto* text = std::get_if<std::string>(&row[i])) {
        // The swap leaves the cell holding the old field text. That is harmless because both row
        // sources overwrite every cell on the next Next.
        fields[i].swap(*text);
      } else {
        fields[i] = FieldText(row[i]);
      }
    }
    if (util::Error err = writer->Write(fields)) {
      // count is the zero-based data row, not counting the header.
      return util::WrapErr(err, "error writing row #%d values(%s)", count, Join(fields));
    }
    ++count;
    progress.Step(count);
  }
  // The buffer tail must reach the file before Commit, or the committed file would miss the last
  // records.
  if (util::Error err = writer->Flush()) return util::WrapErr(err, "error writing file (%s)", path);
  if (util::Error err = out->Commit()) return util::WrapErr(err, "error saving file (%s)", path);
  progress.Rows(count);
  return {};
}

util::Error WriteCSV(const std::vector<nlohmann::ordered_json>& rows, const std::vector<legacy::XmlColumn>& columns,
                     const std::string& path, std::string_view encoding, std::string_view delimiter,
                     const dataimport::Progress& progress) {
  auto source = JsonRows(rows, columns);
  return WriteCSV(*source, columns, path, encoding, delimiter, progress);
}

}  // namespace dataexport
