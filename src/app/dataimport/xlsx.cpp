/*
 * Streams one worksheet of a workbook as rows of display text. OpenXLSX reads the workbook's
 * structure, shared strings and cell formats, then hands them to a SheetHandler that an XmlStream
 * feeds with the sheet's XML. SheetReader feeds the stream blocks from an EntryPrefetch only while
 * the handler has no finished row, and it resumes the stream when the stream has paused after
 * kRowsAhead rows. Finished rows move from the handler to the caller through the ready queue; the
 * caller's old cell vectors go back through spare, so the storage of their strings is reused.
 * SheetReader fills gaps between row numbers with empty rows, and Shape then fits the columns to
 * the header.
 */
#include "app/dataimport/xlsx.hpp"

#include <charconv>
#include <chrono>
#include <deque>

#include "app/dataimport/entry_prefetch.hpp"
#include "app/dataimport/number_format.hpp"
#include "app/dataimport/workbook.hpp"
#include "app/dataimport/xml_stream.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace dataimport {

namespace {

constexpr std::size_t kMaxColumns = 16384;
constexpr std::int64_t kMaxRows = 1048576;
// Raw text of a v element or an inline t element is collected only up to this size before it is
// decoded and cut; Text drops the rest, so one huge cell costs at most this much memory.
constexpr std::size_t kRawTextCap = kMaxCellBytes * 8;
// Rows parsed ahead of the reader at most: the parse pauses there, so that a reader that
// stops early (a preview) has not looked up the shared strings of rows it never takes.
constexpr std::size_t kRowsAhead = 64;

// "AB12": column 27 (0-based 27), row 12. Returns false for a malformed reference.
bool ParseCellRef(std::string_view ref, std::size_t& column, std::int64_t& row) {
  std::size_t i = 0;
  std::size_t col = 0;
  // Letters of either case are base-26 digits with A = 1. "AB" gives 1 * 26 + 2 = 28, and column
  // becomes 27 once the 1 is taken off.
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    col = col * 26 + static_cast<std::size_t>((ref[i] | 0x20) - 'a' + 1);
    // The limit is checked after each letter, so a long run of letters cannot overflow col.
    if (col > kMaxColumns) return false;
    ++i;
  }
  // A reference with no letters fails.
  if (i == 0) return false;
  column = col - 1;
  row = 0;
  // A reference of letters only, such as "C", is accepted with row 0. When digits follow, they
  // must run to the end.
  if (i < ref.size()) {
    const auto r = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
    if (r.ec != std::errc() || r.ptr != ref.data() + ref.size()) return false;
  }
  return true;
}

// An integer or decimal written the shortest way with at most 15 digits: General shows
// it exactly as written.
bool IsShortDecimal(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  // Sixteen bytes leave room for 15 digits plus the dot.
  if (text.empty() || text.size() > 16) return false;
  const auto dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  // A whole part with leading zeros, such as "007", is not the shortest form.
  if (whole.empty() || (whole[0] == '0' && whole.size() > 1)) return false;
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '.') continue;
    if (c < '0' || c > '9') return false;
    ++digits;
  }
  if (dot == std::string_view::npos) return digits <= 15;
  const std::string_view fraction = text.substr(dot + 1);
  // A trailing zero ("1.50"), a bare dot ("1.") or a second dot is not the shortest form either.
  if (fraction.empty() || fraction.back() == '0' || fraction.find('.') != std::string_view::npos) return false;
  // Leading zeros of a number below one are not significant.
  std::size_t significant = digits;
  if (whole == "0") {
    // For example, "0.00012" has fraction "00012", whose first non-zero digit is at index 3, so it
    // has 2 significant digits.
    significant = fraction.size() - fraction.find_first_not_of('0');
  }
  return significant <= 15;
}

// ISO 8601 date-time text ("2024-02-29", "2024-02-29T10:30:00") as a serial of the date system.
bool IsoSerial(std::string_view text, bool date1904, double& serial) {
  // Only the first ten bytes must form the date. A time part is read only when there is a 'T' at
  // index 10 and at least 19 bytes.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  if (std::from_chars(text.data(), text.data() + 4, y).ec != std::errc() ||
      std::from_chars(text.data() + 5, text.data() + 7, m).ec != std::errc() ||
      std::from_chars(text.data() + 8, text.data() + 10, d).ec != std::errc()) {
    return false;
  }
  using namespace std::chrono;
  const year_month_day ymd{year(y), month(m), day(d)};
  // Impossible dates, such as 2023-02-29, fail.
  if (!ymd.ok()) return false;
  const sys_days base = date1904 ? sys_days(year(1904) / January / 1) : sys_days(year(1899) / December / 30);
  serial = static_cast<double>((sys_days(ymd) - base).count());
  // The 1900 system counts a 29 February 1900, so its serials from 1 March 1900 on (61) are one
  // above the day count. Earlier dates are moved down by one: 1900-01-01 is 2 days after the base
  // and becomes serial 1.
  if (!date1904 && serial < 61) serial -= 1;
  if (text.size() >= 19 && text[10] == 'T') {
    int hh = 0;
    int mm = 0;
    int ss = 0;
    // The time fields are not validated; a field that does not parse stays 0.
    std::from_chars(text.data() + 11, text.data() + 13, hh);
    std::from_chars(text.data() + 14, text.data() + 16, mm);
    std::from_chars(text.data() + 17, text.data() + 19, ss);
    // For example, "T10:30:00" adds 37800 / 86400 = 0.4375.
    serial += (hh * 3600 + mm * 60 + ss) / 86400.0;
  }
  return true;
}

// The cell types of the t attribute that read differently; any other reads as a number.
enum class CellType { kNumber, kShared, kInline, kBool, kError, kDate };

CellType ParseCellType(std::string_view t) {
  if (t == "s") return CellType::kShared;
  if (t == "inlineStr" || t == "str") return CellType::kInline;
  if (t == "b") return CellType::kBool;
  if (t == "e") return CellType::kError;
  if (t == "d") return CellType::kDate;
  // A missing or unknown t reads as a number.
  return CellType::kNumber;
}

struct SheetRow {
  std::int64_t number = 0;
  std::vector<std::string> cells;
};

// Turns the sheet's XML into rows of display texts.
class SheetHandler final : public XmlHandler {
 public:
  // The handler owns the shared strings, the formats and the date system that it takes from the
  // workbook.
  SheetHandler(std::unique_ptr<SharedStrings> shared, std::vector<NumberFormat> formats, bool date1904)
      : shared_(std::move(shared)), formats_(std::move(formats)), date1904_(date1904) {}

  std::deque<SheetRow> ready;
  // Cell vectors given back by the reader, reused with their strings' storage.
  std::vector<std::vector<std::string>> spare;
  // Cells at or beyond this column are not stored. SheetReader::KeepFields sets it.
  std::size_t keep_fields = kMaxColumns;

  // Names arrive without their prefix. v counts only inside a cell, is counts only inside a cell,
  // and t counts only inside an is, so stray elements with those names add no text.
  void Start(std::string_view name, const char** attrs) override {
    if (name == "c") {
      StartCell(attrs);
    } else if (name == "v") {
      in_value_ = in_cell_;
    } else if (name == "row") {
      StartRow(attrs);
    } else if (name == "t") {
      in_text_ = in_inline_;
    } else if (name == "is") {
      in_inline_ = in_cell_;
    } else if (name == "rPh") {
      // A counter rather than a flag: text is collected only while no rPh element is open.
      ++in_phonetic_;
    }
  }

  void End(std::string_view name) override {
    if (name == "c") {
      EndCell();
    } else if (name == "v") {
      in_value_ = false;
    } else if (name == "row") {
      EndRow();
    } else if (name == "t") {
      in_text_ = false;
    } else if (name == "is") {
      in_inline_ = false;
    } else if (name == "rPh") {
      --in_phonetic_;
    }
  }

  void Text(std::string_view text) override {
    // The text of one element can arrive in several callbacks, so it is appended. Anything beyond
    // kRawTextCap is dropped.
    if ((in_value_ || (in_text_ && in_phonetic_ == 0)) && value_.size() < kRawTextCap) {
      value_.append(text.substr(0, kRawTextCap - value_.size()));
    }
  }

 private:
  void StartRow(const char** attrs) {
    const std::string_view r = Attr(attrs, "r");
    // A row with no r, or with an r that does not parse or is below 1, takes the number after the
    // previous row.
    std::int64_t number = last_row_ + 1;
    if (!r.empty()) {
      const auto res = std::from_chars(r.data(), r.data() + r.size(), number);
      if (res.ec != std::errc() || number < 1) number = last_row_ + 1;
    }
    // Setting failure stops the parser in XmlCallbacks::Start. in_row_ stays false, so the cells
    // of this row are not stored.
    if (number > kMaxRows) {
      failure = util::Errorf("row %d is beyond the last row of a sheet", number);
      return;
    }
    row_.number = number;
    // row_.cells is empty only after a row has been handed over to ready; in that case, a vector
    // the reader gave back is reused.
    if (row_.cells.empty() && !spare.empty()) {
      row_.cells = std::move(spare.back());
      spare.pop_back();
    }
    // Cells the row does not hold stay empty; trailing empty cells read as missing ones.
    for (auto& cell : row_.cells) cell.clear();
    row_has_value_ = false;
    next_column_ = 0;
    in_row_ = true;
  }

  void EndRow() {
    // A row that failed in StartRow was never opened.
    if (!in_row_) return;
    in_row_ = false;
    // last_row_ advances even for rows without a value, so a later row with no r still counts
    // them.
    last_row_ = row_.number;
    // A row with no non-empty cell is not handed over. row_ keeps its cells, and the next StartRow
    // clears them.
    if (row_has_value_) {
      ready.push_back(std::move(row_));
      row_ = SheetRow{};
      // Setting pause makes XmlCallbacks::End suspend the parser after this end tag. No more rows
      // are parsed until the reader drains ready and resumes the stream.
      if (ready.size() >= kRowsAhead) pause = true;
    }
  }

  void StartCell(const char** attrs) {
    in_cell_ = true;
    value_.clear();
    type_ = CellType::kNumber;
    style_ = 0;
    std::string_view r;
    // Attributes are matched by one-letter local names: r is the reference, t the type and s the
    // style index. An s that does not parse leaves style_ at 0.
    for (const char** a = attrs; *a != nullptr; a += 2) {
      const std::string_view name = LocalName(a[0]);
      if (name.size() != 1) continue;
      if (name[0] == 'r') {
        r = a[1];
      } else if (name[0] == 't') {
        type_ = ParseCellType(a[1]);
      } else if (name[0] == 's') {
        const std::string_view s(a[1]);
        std::from_chars(s.data(), s.data() + s.size(), style_);
      }
    }
    // A cell without r takes the column after the previous cell; each row starts at column 0.
    column_ = next_column_;
    if (!r.empty()) {
      std::int64_t row_number = 0;
      // Only the column of the reference is used. Its row part is checked for form and otherwise
      // ignored.
      if (!ParseCellRef(r, column_, row_number)) {
        failure = util::Errorf("invalid cell reference %q", r);
        return;
      }
    }
    if (column_ >= kMaxColumns) {
      failure = util::Error("cell beyond the last column of a sheet");
      return;
    }
    next_column_ = column_ + 1;
  }

  void EndCell() {
    in_cell_ = false;
    in_value_ = false;
    // Cells outside a row, or at or beyond keep_fields, are dropped without being displayed, so
    // their shared strings are never looked up.
    if (!in_row_ || column_ >= keep_fields) return;
    // Grows the row up to this column; any columns skipped on the way stay empty strings.
    if (row_.cells.size() <= column_) row_.cells.resize(column_ + 1);
    std::string& slot = row_.cells[column_];
    Display(slot);
    // Only a non-empty display text marks the row as holding a value.
    if (!slot.empty()) row_has_value_ = true;
  }

  // A negative style index, or one past the end of the cell formats, gives no format.
  const NumberFormat* Format() const {
    return style_ >= 0 && static_cast<std::size_t>(style_) < formats_.size()
               ? &formats_[static_cast<std::size_t>(style_)]
               : nullptr;
  }

  // The cell as the workbook shows it, into out.
  void Display(std::string& out) {
    const NumberFormat* format = Format();
    // value_ holds the index into the shared strings. An index that does not parse, or a failed
    // lookup, fails the whole read.
    if (type_ == CellType::kShared) {
      std::size_t index = 0;
      const auto r = std::from_chars(value_.data(), value_.data() + value_.size(), index);
      if (r.ec != std::errc()) {
        failure = util::Errorf("invalid shared string index %q", value_);
        return;
      }
      auto text = shared_->Get(index);
      if (!text) {
        failure = text.error();
        return;
      }
      Text(format, *text, out);
      return;
    }
    if (type_ == CellType::kInline) {
      // Inline text is decoded and cut here. Shared string text is used exactly as SharedStrings
      // returns it.
      DecodeEscapes(value_, text_);
      CutCell(text_);
      Text(format, text_, out);
      return;
    }
    if (type_ == CellType::kBool) {
      // Only "1" or "true" reads as TRUE; any other value reads as FALSE.
      out = value_ == "1" || value_ == "true" ? "TRUE" : "FALSE";
      return;
    }
    // Error codes are shown as written. An empty value stays empty whatever the cell type.
    if (type_ == CellType::kError || value_.empty()) {
      out = value_;
      return;
    }
    if (type_ == CellType::kDate) {
      double serial = 0;
      // A d cell shows its ISO text unchanged unless its style has a date format and the text
      // parses as a date.
      if (format == nullptr || !format->IsDate() || !IsoSerial(value_, date1904_, serial)) {
        out = value_;
      } else {
        out = format->Format(serial, date1904_);
      }
      return;
    }
    // With General or no style, a short decimal keeps its written form; for example, "0.1" stays
    // "0.1" instead of going through float formatting.
    if ((format == nullptr || format->IsGeneral()) && IsShortDecimal(value_)) {
      out = value_;
      return;
    }
    // A value that does not parse as a number is shown as written. A number with no style goes
    // through General.
    auto number = util::ParseFloat(value_);
    if (!number) {
      out = value_;
    } else {
      out = format != nullptr ? format->Format(*number, date1904_) : FormatGeneral(*number);
    }
  }

  // A text cell through its format's text section, when it has one.
  static void Text(const NumberFormat* format, std::string_view text, std::string& out) {
    if (format != nullptr && format->HasTextSection()) {
      out = format->FormatText(text);
    } else {
      out = text;
    }
  }

  std::unique_ptr<SharedStrings> shared_;  // read as far as the cells need
  std::vector<NumberFormat> formats_;
  bool date1904_;

  SheetRow row_;
  bool in_row_ = false;
  bool row_has_value_ = false;
  std::int64_t last_row_ = 0;
  std::size_t next_column_ = 0;
  std::size_t column_ = 0;
  bool in_cell_ = false;
  bool in_value_ = false;
  bool in_inline_ = false;
  bool in_text_ = false;
  int in_phonetic_ = 0;
  CellType type_ = CellType::kNumber;
  int style_ = 0;
  std::string value_;
  std::string text_;
};

// The rows of one sheet, dense: missing cells and rows in between are empty.
class SheetReader final : public TableReader {
 public:
  // handler_ is declared before stream_, so the stream is built over a handler that already
  // exists. prefetch_ is built last, from entry_.
  SheetReader(Workbook workbook, ZipEntry entry, std::unique_ptr<SheetHandler> handler, std::string sheet)
      : workbook_(std::move(workbook)),
        entry_(std::move(entry)),
        handler_(std::move(handler)),
        stream_(std::make_unique<XmlStream>(*handler_)),
        sheet_(std::move(sheet)),
        prefetch_(std::make_unique<EntryPrefetch>(entry_)) {}

  void KeepFields(std::size_t n) override { handler_->keep_fields = n; }

  util::Result<bool> Next(std::vector<std::string>& row) override {
    // Empty rows still owed for a gap are returned before anything else.
    if (gap_ > 0) {
      --gap_;
      row.clear();
      return true;
    }
    // Parses on until a row is ready: a paused stream is resumed, otherwise the next block is fed.
    // The sheet ends once the last block has been fed and the stream is not paused.
    while (handler_->ready.empty()) {
      if (!stream_->Paused() && done_) return false;
      if (util::Error err = stream_->Paused() ? stream_->Resume() : Feed()) {
        return util::Fail(util::WrapErr(err, "error getting data from sheet (%s)", sheet_));
      }
    }
    SheetRow& next = handler_->ready.front();
    // For example, with last_row_ 3 and a next row of 6, gap_ becomes 2 and last_row_ becomes 5.
    // One empty row (row 4) is returned now and another (row 5) on the next call, then row 6.
    // While last_row_ is 0, no gap is filled, so rows before the first row with a value are
    // skipped.
    if (last_row_ > 0 && next.number > last_row_ + 1) {
      // Rows missing in between come back empty, before the row that follows them.
      gap_ = next.number - last_row_ - 1;
      last_row_ = next.number - 1;
      --gap_;
      row.clear();
      return true;
    }
    // std::max keeps last_row_ from going back when a row number repeats or drops.
    last_row_ = std::max(last_row_, next.number);
    // The caller's old vector goes back to the handler through spare, where a later row reuses the
    // storage of its strings.
    row.swap(next.cells);
    handler_->spare.push_back(std::move(next.cells));
    handler_->ready.pop_front();
    return true;
  }

 private:
  util::Error Feed() {
    auto block = prefetch_->Next();
    if (!block) return block.error();
    // An empty block from the prefetcher marks the end. It is still fed, with last set, so that
    // the parser finishes the document.
    if (block->empty()) done_ = true;
    return stream_->Feed(*block, done_);
  }

  Workbook workbook_;  // owns the archive the entry reads from
  ZipEntry entry_;
  std::unique_ptr<SheetHandler> handler_;
  std::unique_ptr<XmlStream> stream_;
  std::string sheet_;
  bool done_ = false;
  std::int64_t last_row_ = 0;
  std::int64_t gap_ = 0;
  std::unique_ptr<EntryPrefetch> prefetch_;  // last: reads entry_ until it is destroyed
};

}  // namespace

// Only worksheets are listed, because OpenWorkbook leaves other sheets out.
util::Result<std::vector<std::string>> GetXLSXSheets(const std::string& path, const ZipLimits& limits) {
  auto workbook = OpenWorkbook(path, limits);
  if (!workbook) return util::Fail(util::WrapErr(workbook.error(), "error opening file (%s)", path));
  std::vector<std::string> names;
  names.reserve(workbook->sheets.size());
  for (const auto& sheet : workbook->sheets) names.push_back(sheet.name);
  return names;
}

util::Result<std::unique_ptr<TableReader>> OpenXLSX(const std::string& path, const std::string& sheet,
                                                    const ZipLimits& limits, const SharedStringLimits& strings) {
  auto workbook = OpenWorkbook(path, limits);
  if (!workbook) return util::Fail(util::WrapErr(workbook.error(), "error opening file (%s)", path));
  // Wraps every later error in a message that names the sheet.
  auto fail = [&](const util::Error& err) {
    return util::Fail(util::WrapErr(err, "error getting data from sheet (%s)", sheet));
  };
  const WorkbookSheet* found = nullptr;
  // There is no break, so when names repeat, the last sheet with that name is used.
  for (const auto& s : workbook->sheets) {
    if (s.name == sheet) found = &s;
  }
  if (found == nullptr) return fail(util::Errorf("sheet %s does not exist", sheet));
  // The shared strings are opened from the path on their own, under the given limits.
  auto shared = SharedStrings::Open(path, workbook->shared_strings_part, limits, strings);
  if (!shared) return fail(shared.error());
  auto formats = ReadCellFormats(*workbook);
  if (!formats) return fail(formats.error());
  auto entry = workbook->archive.OpenEntry(found->part);
  if (!entry) return fail(entry.error());
  auto handler = std::make_unique<SheetHandler>(std::move(*shared), std::move(*formats), workbook->date1904);
  auto reader = std::make_unique<SheetReader>(std::move(*workbook), std::move(*entry), std::move(handler), sheet);
  // strip_bom is false, so the first header name is kept exactly as read.
  return Shape(std::move(reader), false);
}

util::Result<Rows> ParseXLSX(const std::string& path, const std::string& sheet, std::int64_t limit,
                             const SharedStringLimits& strings) {
  // Uses the default ZipLimits. stop_early ends the read once limit rows are kept.
  auto reader = OpenXLSX(path, sheet, {}, strings);
  if (!reader) return util::Fail(reader.error());
  return ReadRows(**reader, limit, true);
}

}  // namespace dataimport
