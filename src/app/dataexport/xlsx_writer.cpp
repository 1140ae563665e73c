/*
 * Writes XLSX exports through libxlsxwriter. Column count, header text length and, for JSON pages,
 * every text cell are checked against the workbook limits before any file exists. Streamed rows
 * are checked as they arrive. WriteXLSX closes the replacing file's handle so the library can
 * write its temporary path by name. It then writes a bold header and one typed cell per value,
 * closes the workbook and commits. WorkbookGuard frees the workbook on every earlier return.
 */
#include "app/dataexport/xlsx_writer.hpp"

#include <xlsxwriter.h>

#include <cmath>

#include "app/dataexport/csv_writer.hpp"
#include "text/encoding.hpp"
#include "util/format.hpp"
#include "util/replace_file.hpp"

namespace dataexport {

namespace {

std::size_t CharCount(std::string_view text) {
  std::size_t n = 0;
  // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é" counts once.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

util::Error TextTooLong(std::string_view column, std::int64_t row, std::size_t chars) {
  return util::Errorf("text too long for a workbook cell in column (%s), row #%d: %d characters (at most %d)", column,
                      row, chars, kMaxXLSXTextChars);
}

util::Error TooManyRows(std::int64_t rows) {
  return util::Errorf("too many rows for a workbook: %d (at most %d)", rows, kMaxXLSXRows);
}

util::Error CheckColumns(const std::vector<legacy::XmlColumn>& columns) {
  if (columns.size() > kMaxXLSXColumns) {
    return util::Errorf("too many columns for a workbook: %d (at most %d)", columns.size(), kMaxXLSXColumns);
  }
  for (const auto& c : columns) {
    if (const std::size_t n = CharCount(c.Name); n > kMaxXLSXTextChars) return TextTooLong(c.Name, 0, n);
  }
  return {};
}

util::Error LibraryError(lxw_error code) { return util::Error(lxw_strerror(code)); }

// Spreadsheet-style name for error messages, for example row 0, column 0 gives A1.
std::string CellName(lxw_row_t row, lxw_col_t col) {
  char name[LXW_MAX_CELL_NAME_LENGTH];
  lxw_rowcol_to_cell(name, row, col);
  return name;
}

// Frees a workbook that is not to be written.
struct WorkbookGuard {
  lxw_workbook* wb;
  // Freed only on early returns; WriteXLSX clears wb before workbook_close, which frees it itself.
  ~WorkbookGuard() {
    if (wb != nullptr) lxw_workbook_free(wb);
  }
};

lxw_datetime LibraryDateTime(const DateTime& t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  // Splits the instant into a calendar day and a time of day. Microseconds are folded into
  // fractional seconds, so 10:00:00.5 gives sec 0.5.
  const hh_mm_ss<microseconds> time(t - day);
  return lxw_datetime{static_cast<int>(ymd.year()),
                      static_cast<int>(static_cast<unsigned>(ymd.month())),
                      static_cast<int>(static_cast<unsigned>(ymd.day())),
                      static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()),
                      static_cast<double>(time.seconds().count()) + time.subseconds().count() / 1e6};
}

}  // namespace

// rows counts data rows only; the header row is not included.
util::Error CheckXLSXSize(std::int64_t rows, const std::vector<legacy::XmlColumn>& columns) {
  if (rows > kMaxXLSXRows) return TooManyRows(rows);
  return CheckColumns(columns);
}

util::Error CheckXLSXLimits(const std::vector<nlohmann::ordered_json>& rows,
                            const std::vector<legacy::XmlColumn>& columns) {
  if (util::Error err = CheckXLSXSize(static_cast<std::int64_t>(rows.size()), columns)) return err;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Only string values are measured; other types have no text length limit here.
    if (!rows[r].is_object()) continue;
    for (const auto& c : columns) {
      const auto it = rows[r].find(c.Name);
      if (it == rows[r].end() || !it->is_string()) continue;
      const std::size_t n = CharCount(it->get_ref<const std::string&>());
      if (n > kMaxXLSXTextChars) return TextTooLong(c.Name, static_cast<std::int64_t>(r), n);
    }
  }
  return {};
}

util::Error WriteXLSX(RowSource& rows, const std::vector<legacy::XmlColumn>& columns, const std::string& path,
                      const dataimport::Progress& progress) {
  if (util::Error err = CheckColumns(columns)) return err;
  auto out = util::ReplacingFile::Create(path);
  if (!out) return util::WrapErr(out.error(), "error creating file (%s)", path);
  // The library writes the file by its path.
  if (util::Error err = out->file().Close()) return util::WrapErr(err, "error creating file (%s)", path);

  lxw_workbook_options options = {};
  // Constant-memory mode streams each row to disk, which needs rows written in increasing order,
  // as the loop below does.
  options.constant_memory = LXW_TRUE;
  // ZIP64 lets the archive exceed the plain ZIP size limits.
  options.use_zip64 = LXW_TRUE;
  WorkbookGuard guard{workbook_new_opt(out->TempPath().c_str(), &options)};
  lxw_workbook* wb = guard.wb;
  if (wb == nullptr) return util::WrapErr(util::Error("cannot create the workbook"), "error creating file (%s)", path);

  lxw_format* bold = workbook_add_format(wb);
  if (bold == nullptr) return util::Error("error creating bold style");
  format_set_bold(bold);
  lxw_format* date = workbook_add_format(wb);
  lxw_format* date_time = workbook_add_format(wb);
  if (date == nullptr || date_time == nullptr) return util::Error("error creating date style");
  format_set_num_format(date, "yyyy-mm-dd");
  format_set_num_format(date_time, "yyyy-mm-dd hh:mm:ss");
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Data");
  if (ws == nullptr) return util::Error("error creating excel sheet");
  lxw_doc_properties properties = {};
  // properties.author takes a non-const pointer, so the name is copied into a local string that
  // lives until workbook_close.
  std::string creator(kCreator);
  properties.author = creator.data();
  (void)workbook_set_properties(wb, &properties);  // a failure leaves the properties empty

  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto col = static_cast<lxw_col_t>(i);
    const std::string name = text::ValidUtf8(columns[i].Name);
    if (lxw_error e = worksheet_write_string(ws, 0, col, name.c_str(), bold); e != LXW_NO_ERROR) {
      return util::WrapErr(LibraryError(e), "error setting column name (%v) at pos (%s)", columns[i].Name,
                           CellName(0, col));
    }
  }

  Row row;
  std::int64_t count = 0;
  for (;;) {
    auto got = rows.Next(row);
    if (!got) return got.error();
    if (!*got) break;
    // The header occupies row 0, so data row count is written at count + 1. The error reports the
    // row that would exceed the limit.
    if (count >= kMaxXLSXRows) return TooManyRows(count + 1);
    const auto r = static_cast<lxw_row_t>(count + 1);
    // Cells beyond the known columns are ignored; null cells write nothing and stay empty.
    for (std::size_t i = 0; i < row.size() && i < columns.size(); ++i) {
      const auto col = static_cast<lxw_col_t>(i);
      lxw_error e = LXW_NO_ERROR;
      const Cell& cell = row[i];
      if (const auto* text = std::get_if<std::string>(&cell)) {
        if (const std::size_t n = CharCount(*text); n > kMaxXLSXTextChars)
          return TextTooLong(columns[i].Name, count, n);
        e = worksheet_write_string(ws, r, col, text::ValidUtf8(*text).c_str(), nullptr);
      } else if (const auto* whole = std::get_if<std::int64_t>(&cell)) {
        e = worksheet_write_number(ws, r, col, static_cast<double>(*whole), nullptr);
      } else if (const auto* number = std::get_if<double>(&cell)) {
        // NaN and infinities are skipped, leaving an empty cell.
        if (std::isfinite(*number)) e = worksheet_write_number(ws, r, col, *number, nullptr);
      } else if (const auto* flag = std::get_if<bool>(&cell)) {
        e = worksheet_write_boolean(ws, r, col, *flag ? 1 : 0, nullptr);
      } else if (const auto* when = std::get_if<DateTime>(&cell)) {
        lxw_datetime dt = LibraryDateTime(*when);
        // A date-time exactly at midnight gets the date-only format; any other time gets the
        // date-and-time format.
        const bool midnight = dt.hour == 0 && dt.min == 0 && dt.sec == 0;
        e = worksheet_write_datetime(ws, r, col, &dt, midnight ? date : date_time);
      }
      if (e != LXW_NO_ERROR) {
        return util::WrapErr(LibraryError(e), "error setting cell value (%v) at pos (%s)", FieldText(cell),
                             CellName(r, col));
      }
    }
    ++count;
    progress.Step(count);
  }

  // Cleared before closing, because workbook_close frees the workbook even when it fails and the
  // guard must not free it again.
  guard.wb = nullptr;  // closing frees it
  if (lxw_error e = workbook_close(wb); e != LXW_NO_ERROR) {
    return util::WrapErr(LibraryError(e), "error creating file (%s)", path);
  }
  if (util::Error err = out->Commit()) return util::WrapErr(err, "error saving file (%s)", path);
  progress.Rows(count);
  return {};
}

util::Error WriteXLSX(const std::vector<nlohmann::ordered_json>& rows, const std::vector<legacy::XmlColumn>& columns,
                      const std::string& path, const dataimport::Progress& progress) {
  // Checks the whole page first, so an oversized value fails before any file is created.
  if (util::Error err = CheckXLSXLimits(rows, columns)) return err;
  auto source = JsonRows(rows, columns);
  return WriteXLSX(*source, columns, path, progress);
}

}  // namespace dataexport
