/*
 * Writes a database table out as a delimited text file shaped by a file description, and also
 * holds the value formatters and the column-name check that the input nodes call. ExportTable
 * creates the file, hands it to WriteTable and closes it whatever happened. WriteTable writes an
 * optional byte-order mark, then a header of the raw column names, then one record per row of a
 * SELECT over the sanitized names. On each row, date and decimal columns are reshaped with
 * FormatDates and FormatDecimals, using the column's own option or else the description default.
 */
#include <string>
#include <vector>

#include "dates/dates.hpp"
#include "legacy/sanitize.hpp"
#include "processing/pipeline/csv_out.hpp"
#include "processing/pipeline/field_values.hpp"
#include "processing/pipeline/nodes.hpp"
#include "processing/pipeline/text_values.hpp"
#include "processing/pipeline/validate_string.hpp"
#include "setup/names.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace processing {

namespace {

// The column option wins and an empty option falls back to the description default; the result is
// returned by reference, so no copy is made.
const std::string& FirstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// Used only in the error text of a failed row write; fields are joined by single spaces, so
// {"a","b"} gives "[a b]".
std::string FieldList(const std::vector<std::string>& fields) {
  std::string out = "[";
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? " " : "") + fields[i];
  return out + "]";
}

// Stops at the first failure; anything already written stays in the file, which ExportTable still
// closes.
util::Error WriteTable(ProcessingManager& m, const std::string& table, util::File& f, const setup::FileDescription& d) {
  if (d.Charset == "UTF-8 BOM") {
    if (util::Error e = f.Write("\xEF\xBB\xBF")) return util::WrapErr(e, "error writing BOM");
  }
  // Only the first byte of the separator is used, and it must be ASCII; this check runs after the
  // BOM may already have been written.
  if (d.FieldSeparator.empty() || static_cast<unsigned char>(d.FieldSeparator[0]) >= 0x80) {
    return util::Errorf("field separator not usable: %q", d.FieldSeparator);
  }
  CsvOut::Rules rules;
  rules.crlf = d.UseCRLF;
  CsvOut out(f, d.FieldSeparator[0], std::move(rules));
  std::vector<std::string> header;
  std::string columns;
  for (const setup::Column& c : d.Columns) {
    header.push_back(c.Name);
    // The header keeps the names as given, while the query uses the sanitized, backquoted form
    // that CreateTable gives table columns.
    columns += (columns.empty() ? "`" : ",`") + legacy::SanitizeColumn(c.Name) + "`";
  }
  out.Record(header);
  // The header is flushed at once, so a write failure is reported as a column-name error.
  if (util::Error e = out.Flush()) return util::WrapErr(e, "error writing column names");

  auto db = m.GetInputDB();
  if (!db) return db.error();
  auto quoted = setup::QuoteIdentifier(table);
  if (!quoted) return quoted.error();
  const std::string query = util::Format("SELECT %s FROM %s", columns, *quoted);
  const util::Context ctx = util::Context::Background();
  auto conn = db->Acquire(ctx);
  if (!conn) return util::WrapErr(conn.error(), "error executing query (%s)", query);
  auto stmt = conn->Prepare(query);
  if (!stmt) return util::WrapErr(stmt.error(), "error executing query (%s)", query);
  // Declared types are read once before stepping and passed to ReadText for each cell by column
  // index.
  const std::vector<std::string> types = DeclaredTypes(*stmt);
  auto rows = stmt->Query(ctx);
  if (!rows) return util::WrapErr(rows.error(), "error executing query (%s)", query);
  std::vector<std::string> record(d.Columns.size());
  while (rows->Next()) {
    for (std::size_t i = 0; i < d.Columns.size(); ++i) {
      // NULL is written as an empty field.
      auto text = ReadText(*rows, static_cast<int>(i), types[i], true);
      if (!text) return util::WrapErr(text.error(), "error scanning result set for query (%s)", query);
      const setup::Column& c = d.Columns[i];
      // A NULL date keeps the empty field ReadText produced; only non-NULL dates are reformatted.
      if (c.Type == "date" && !rows->IsNull(static_cast<int>(i))) {
        auto date = FormatDates(*text, FirstNonEmpty(c.Options.DateFormat, d.DefaultParsingOptions.DateFormat));
        if (!date) return date.error();
        record[i] = std::move(*date);
      } else if (c.Type == "decimal" && text->find('.') != std::string::npos) {
        record[i] =
            FormatDecimals(*text, FirstNonEmpty(c.Options.DecimalSeparator, d.DefaultParsingOptions.DecimalSeparator));
      } else {
        record[i] = std::move(*text);
      }
    }
    out.Record(record);
    // CsvOut decides when a flush actually happens; the failing row is listed in the error.
    if (util::Error e = out.MaybeFlush()) return util::WrapErr(e, "error writing row (%v) to CSV", FieldList(record));
  }
  // Iteration errors are checked before Close, so a result set that ended early is reported
  // instead of exported as complete.
  if (util::Error e = rows->Err()) return util::WrapErr(e, "error closing result set");
  rows->Close();
  // This final flush writes any rows still buffered since the last MaybeFlush.
  return out.Flush();
}

}  // namespace

// A value that parses as a float is rewritten with exactly six decimals, and then every '.'
// becomes the separator: "3.5" with "," gives "3,500000". Text that does not parse keeps its
// characters, but its dots are still replaced.
std::string FormatDecimals(const std::string& value, const std::string& separator) {
  std::string text = value;
  if (auto v = util::ParseFloat(value)) text = util::FormatFixed(*v, 6);
  std::string out;
  for (char c : text) {
    if (c == '.') {
      out += separator;
    } else {
      out += c;
    }
  }
  return out;
}

util::Result<std::string> FormatDates(const std::string& value, const std::string& format) {
  // The stored text must match this fixed layout, or the error names the value; an empty target
  // format gives an empty field instead of an error.
  auto t = dates::Parse("2006-01-02T15:04:05Z", value);
  if (!t) return util::Fail(util::WrapErr(t.error(), "error parsing date (%s)", value));
  if (format.empty()) return std::string();
  return dates::Format(*t, dates::GetDateParseFormat(format));
}

// Every column name must pass both checks; the first name that fails stops validation with a
// wrapped error.
util::Error ValidateColumns(const setup::FileDescription& d) {
  for (const setup::Column& c : d.Columns) {
    if (util::Error e = ValidateString(c.Name, false)) return util::WrapErr(e, "Columns fail validation");
    if (util::Error e = setup::CheckColumnName(c.Name)) return util::WrapErr(e, "Columns fail validation");
  }
  return {};
}

util::Error ExportTable(ProcessingManager& m, const std::string& table, const std::string& path,
                        const setup::FileDescription& d) {
  m.Logf("Exporting into file: %s", path);
  // The file is created with owner-only permissions.
  auto f = util::File::Create(path, 0600);
  if (!f) return util::WrapErr(f.error(), "error creating file (%s)", path);
  util::Error e = WriteTable(m, table, *f, d);
  util::Error closed = f->Close();
  // A write error takes precedence over a close error; the file is closed in both cases.
  return e ? e : closed;
}

}  // namespace processing
