/*
 * Converts imported cell text to the type of its column. KindOfType maps a column type name to a
 * ColumnKind, and CellConverter::Convert uses that kind to choose a path. Number cells have their
 * separators normalized, are parsed as finite doubles and are then reread with the two marks
 * swapped to set MarkReading. Date cells are parsed from their first ten characters and rewritten
 * as year-month-day text in the value's own buffer. The mutable scratch_ and swapped_ strings are
 * written by const methods, so all calls on one converter share them.
 */
#include "app/dataimport/convert.hpp"

#include <chrono>
#include <cmath>
#include <optional>

#include "text/white_space.hpp"
#include "dates/dates.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace dataimport {

namespace {

// An empty group is refused, so "1,,234" and a leading or trailing separator fail the grouping.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Digits grouped in threes by sep, the first group of one to three digits.
bool GroupedDigits(std::string_view s, std::string_view sep) {
  // With ",", "12,345,678" splits into "12", "345" and "678" and passes. "1234,567" fails because
  // its first group has four digits, and "12,34" fails because a later group has two.
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const auto at = s.find(sep, start);
    const std::string_view group = s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!AllDigits(group) || (first ? group.size() > 3 : group.size() != 3)) return false;
    if (at == std::string_view::npos) return true;
    first = false;
    start = at + sep.size();
  }
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The empty-from guard is needed because find would match at pos every time and the loop would
  // never advance.
  if (from.empty() || from == to || text.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  out.append(text, pos);
  text = std::move(out);
}

// The characters a plain decimal number may hold (no inf, nan or hexadecimal forms).
bool PlainNumberText(std::string_view s) {
  for (char c : s) {
    // This only filters characters; ParseFloat decides whether their order forms a number.
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  }
  return true;
}

}  // namespace

util::Result<ColumnKind> KindOfType(std::string_view type) {
  if (type == "ID" || type == "Text" || type == "Ignore" || type == "NewABC" || type == "OldABC") {
    return ColumnKind::kText;
  }
  if (type == "Number") return ColumnKind::kNumber;
  if (type == "Date") return ColumnKind::kDate;
  return util::Fail(util::Errorf("unsupported column type: %s", type));
}

bool NormalizeNumber(std::string_view text, std::string_view thousand, std::string_view decimal, std::string& out) {
  const std::string_view t = text::TrimSpace(text);
  // Grouping is checked only when a thousand separator appears. For "1.234,5" with "." and ",",
  // whole is "1.234", which passes, and out becomes "1234.5".
  if (!thousand.empty() && t.find(thousand) != std::string_view::npos) {
    const auto point = decimal.empty() ? std::string_view::npos : t.find(decimal);
    std::string_view whole = t.substr(0, point);
    if (point != std::string_view::npos && t.find(thousand, point) != std::string_view::npos) return false;
    if (whole.starts_with('-') || whole.starts_with('+')) whole.remove_prefix(1);
    if (!GroupedDigits(whole, thousand)) return false;
  }
  out.assign(t);
  // Thousands go first so that a "." just written for the decimal is not stripped when the
  // thousand separator is ".".
  ReplaceAll(out, thousand, "");
  ReplaceAll(out, decimal, ".");
  return true;
}

CellConverter::CellConverter(const ImportSettings& settings, bool use_import_date_format, bool use_defaults)
    : layout_(use_import_date_format ? dates::GetDateParseFormat(settings.date_format) : std::string(dates::kIsoDate)),
      thousand_(settings.thousand_separator),
      decimal_(settings.decimal_separator),
      use_defaults_(use_defaults) {}

bool CellConverter::Convert(ColumnKind kind, std::string_view cell, CellValue& value, std::string& failing) const {
  switch (kind) {
    case ColumnKind::kNumber:
      return ConvertNumber(cell, value, failing);
    case ColumnKind::kDate:
      return ConvertDate(cell, value, failing);
    case ColumnKind::kText:
      break;
  }
  value.kind = CellValue::Kind::kText;
  value.text = cell;
  return true;
}

bool CellConverter::ConvertNumber(std::string_view cell, CellValue& value, std::string& failing) const {
  // Text without separators to change is read as it is.
  std::string_view text = text::TrimSpace(cell);
  // A decimal "." needs no replacement, so such text stays plain unless it holds a thousand
  // separator.
  const bool plain = (thousand_.empty() || text.find(thousand_) == std::string_view::npos) &&
                     (decimal_ == "." || decimal_.empty() || text.find(decimal_) == std::string_view::npos);
  bool readable = true;
  if (!plain) {
    readable = NormalizeNumber(cell, thousand_, decimal_, scratch_);
    text = scratch_;
  }
  std::optional<double> number;
  // The character filter keeps out inf, nan and hexadecimal text, which ParseFloat might otherwise
  // accept.
  if (readable && PlainNumberText(text)) {
    if (auto n = util::ParseFloat(text); n && std::isfinite(*n)) number = *n;
  }
  // Marks are set even when the cell fails, so the caller can report a swapped reading.
  value.marks = ReadMarks(cell, number ? &*number : nullptr);
  if (number) {
    value.kind = CellValue::Kind::kReal;
    value.real = *number;
    return true;
  }
  // Only a truly empty cell defaults without use_defaults; a cell of spaces alone fails.
  if (use_defaults_ || cell.empty()) {
    value.kind = CellValue::Kind::kInteger;
    value.integer = 0;
    return true;
  }
  failing.assign(cell);
  value.kind = CellValue::Kind::kText;
  value.text = cell;
  return false;
}

MarkReading CellConverter::ReadMarks(std::string_view cell, const double* chosen) const {
  // Missing or identical marks cannot be swapped.
  if (thousand_.empty() || decimal_.empty() || thousand_ == decimal_) return MarkReading::kEither;
  if (cell.find(thousand_) == std::string_view::npos && cell.find(decimal_) == std::string_view::npos) {
    return MarkReading::kEither;
  }
  std::optional<double> swapped;
  // With "," as thousand and "." as decimal, "219,582" reads as 219582, while swapped it reads as
  // 219.582. The two differ, so the result is kBothWays.
  if (NormalizeNumber(cell, decimal_, thousand_, swapped_) && PlainNumberText(swapped_)) {
    if (auto n = util::ParseFloat(swapped_); n && std::isfinite(*n)) swapped = *n;
  }
  if (chosen != nullptr && swapped) return *chosen == *swapped ? MarkReading::kEither : MarkReading::kBothWays;
  if (chosen != nullptr) return MarkReading::kChosenOnly;
  return swapped ? MarkReading::kSwappedOnly : MarkReading::kEither;
}

bool CellConverter::ConvertDate(std::string_view cell, CellValue& value, std::string& failing) const {
  // value.kind stays text for every outcome: a date is carried as text.
  const std::string_view head = cell.substr(0, 10);
  value.kind = CellValue::Kind::kText;
  auto day = dates::Parse(layout_, head);
  if (!day) {
    // A short date followed by a time ("1-2-2023 08:15") is read by its date part.
    const auto cut = head.find_first_of(" T");
    // The requirement cut > 0 keeps a leading space from being parsed as an empty date.
    if (cut != std::string_view::npos && cut > 0) day = dates::Parse(layout_, head.substr(0, cut));
  }
  if (day) {
    const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(*day));
    const auto y = static_cast<unsigned>(static_cast<int>(ymd.year()));  // 0-9999: layouts read at most four digits
    const auto m = static_cast<unsigned>(ymd.month());
    const auto d = static_cast<unsigned>(ymd.day());
    // 2023-02-01 gives y=2023, m=2 and d=1, written digit by digit as "2023-02-01".
    const char text[10] = {static_cast<char>('0' + y / 1000),
                           static_cast<char>('0' + y / 100 % 10),
                           static_cast<char>('0' + y / 10 % 10),
                           static_cast<char>('0' + y % 10),
                           '-',
                           static_cast<char>('0' + m / 10),
                           static_cast<char>('0' + m % 10),
                           '-',
                           static_cast<char>('0' + d / 10),
                           static_cast<char>('0' + d % 10)};
    // value.text points into value's own buffer, not into the cell.
    value.buffer.assign(text, sizeof text);
    value.text = value.buffer;
    return true;
  }
  if (use_defaults_ || cell.empty()) {
    value.text = kDefaultDate;
    return true;
  }
  // Only the first ten characters are reported.
  failing.assign(head);
  value.text = head;
  return false;
}

}  // namespace dataimport
