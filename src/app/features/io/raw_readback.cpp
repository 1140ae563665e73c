/*
 * Turns the project's RawData table back into rows of text for a new import. ReadRawDataForImport
 * selects the chosen columns and flags each one twice: by its declared SQLite type and by its new
 * import type. It then renders each cell: nulls as empty text, integers as digits or days, floats
 * in shortest form with the wanted decimal mark, and text either as stored or as an ISO day.
 * ParseIso is the one date parser behind both IsoDay and the date-declared cells read by
 * StoredDay. It yields UTC seconds, which DayOf cuts to a calendar day.
 */
#include "app/features/io/raw_readback.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>

#include "dates/dates.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "util/ascii.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace app {

namespace {

using namespace std::chrono;

// What a date-declared text cell becomes when ParseIso rejects it, so such a cell never fails the
// read.
constexpr std::string_view kZeroDay = "0001-01-01";

// Reads n digits at pos; false when they are not all there.
bool Digits(std::string_view text, std::size_t& pos, std::size_t n, int& out) {
  if (pos + n > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  // pos moves only after all n digits are read, so a failed read leaves pos where it was, though
  // out may hold a partial value.
  pos += n;
  return true;
}

bool Take(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// A trailing Z is dropped first, so text ending in Z reads as UTC. Trace
// "2006-01-02T15:04:05-0700": the date gives midnight, the time adds 15:04:05 and the '-' zone
// adds 7 hours, giving 22:04:05 UTC on 2006-01-02.
std::optional<sys_seconds> ParseIso(std::string_view text) {
  if (text.ends_with('Z')) text.remove_suffix(1);
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0;
  if (!Digits(text, pos, 4, y) || !Take(text, pos, '-') || !Digits(text, pos, 2, mo) || !Take(text, pos, '-') ||
      !Digits(text, pos, 2, d)) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Rejects dates that do not exist, such as 2006-02-30, before any time is added.
  if (!ymd.ok()) return std::nullopt;
  sys_seconds t = sys_days(ymd);
  if (pos == text.size()) return t;
  if (!Take(text, pos, ' ') && !Take(text, pos, 'T')) return std::nullopt;
  int h = 0, mi = 0, s = 0;
  if (!Digits(text, pos, 2, h) || !Take(text, pos, ':') || !Digits(text, pos, 2, mi) || h > 23 || mi > 59) {
    return std::nullopt;
  }
  t += hours(h) + minutes(mi);
  // Without seconds the text must end here: a zone is read only after a seconds field.
  if (pos == text.size()) return t;
  if (!Take(text, pos, ':') || !Digits(text, pos, 2, s) || s > 59) return std::nullopt;
  t += seconds(s);
  if (Take(text, pos, '.')) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // One to nine fraction digits are skipped and never added, so the time keeps whole seconds.
    if (pos == start || pos - start > 9) return std::nullopt;
  }
  if (pos == text.size()) return t;
  const char sign = text[pos];
  if (sign != '+' && sign != '-') return std::nullopt;
  ++pos;
  int zh = 0, zm = 0;
  if (!Digits(text, pos, 2, zh)) return std::nullopt;
  // The colon between zone hours and minutes is optional, so both -07:00 and -0700 read.
  Take(text, pos, ':');
  if (!Digits(text, pos, 2, zm) || pos != text.size() || zh > 23 || zm > 59) return std::nullopt;
  const auto offset = hours(zh) + minutes(zm);
  // A positive offset lies ahead of UTC and is subtracted: 10:00:00+02:00 is 08:00:00 UTC.
  return sign == '+' ? t - offset : t + offset;
}

std::string DayOf(sys_seconds t) { return dates::FormatIsoDate(floor<days>(t)); }

bool IsDateDeclaration(const char* declared) {
  if (!declared) return false;
  const std::string_view type(declared);
  // Only these three declared names count, in any letter case. Any other declaration leaves
  // integer and text cells as stored.
  return util::AsciiEqualFold(type, "timestamp") || util::AsciiEqualFold(type, "datetime") ||
         util::AsciiEqualFold(type, "date");
}

// A cell of a column declared as a date: text in one of the stored layouts, or a Unix
// time in seconds (milliseconds beyond 10^12).
std::string StoredDay(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      const std::int64_t v = sqlite3_column_int64(stmt, i);
      // Magnitudes beyond 10^12 are read as milliseconds, so 1136214245000 and 1136214245 both
      // give 2006-01-02.
      const bool millis = v > 1'000'000'000'000 || v < -1'000'000'000'000;
      return DayOf(sys_seconds(seconds(millis ? v / 1000 : v)));
    }
    case SQLITE_FLOAT:
      // A float in a date-declared column comes back as its shortest number text, not as a day.
      return util::FormatShortest(sqlite3_column_double(stmt, i));
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      const std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      auto t = ParseIso(text);
      return t ? DayOf(*t) : std::string(kZeroDay);
    }
  }
}

}  // namespace

// Uses the same rules as ParseIso. The error quotes the text and names the reference layout.
util::Result<std::string> IsoDay(std::string_view text) {
  auto t = ParseIso(text);
  if (!t) return util::Fail(util::Errorf("parsing time %q as \"2006-01-02T15:04:05-0700\": not an ISO date", text));
  return DayOf(*t);
}

// Header names come from the given columns, or from the statement when there are none. Two flag
// lists follow the new type exactly ("Date", "Number"); a third follows the stored declaration.
util::Result<RawDataRows> ReadRawDataForImport(const OpenProject& open, const std::vector<legacy::XmlColumn>& columns,
                                               std::string_view decimal) {
  if (!open.Project) return util::Fail(util::Error("project not loaded"));
  RawDataRows out;
  std::vector<bool> to_date;
  std::vector<bool> to_number;
  for (const auto& c : columns) {
    out.header.push_back(c.Name);
    to_date.push_back(c.ColumnType == "Date");
    to_number.push_back(c.ColumnType == "Number");
  }
  std::string select = "*";
  if (!columns.empty()) {
    select.clear();
    for (const auto& q : legacy::EscapeAndSanitizeColumns(out.header)) select += (select.empty() ? "" : ", ") + q;
  }
  auto conn = open.Project->Db.Acquire(open.projectCtx);
  if (!conn) return util::Fail(conn.error());
  auto stmt = conn->Prepare(util::Format("select %s from %s", select, std::string(legacy::kRawDataTable)));
  if (!stmt) return util::Fail(stmt.error());
  sqlite3_stmt* handle = stmt->Handle();
  const int n = sqlite3_column_count(handle);
  // With no columns, every result column is taken under its statement name with both new-type
  // flags cleared, so only the stored declarations change values.
  if (columns.empty()) {
    for (int i = 0; i < n; ++i) out.header.push_back(sqlite3_column_name(handle, i));
    to_date.assign(static_cast<std::size_t>(n), false);
    to_number.assign(static_cast<std::size_t>(n), false);
  }
  std::vector<bool> stored_date;
  for (int i = 0; i < n; ++i) stored_date.push_back(IsDateDeclaration(sqlite3_column_decltype(handle, i)));

  auto rows = stmt->Query(open.projectCtx);
  if (!rows) return util::Fail(rows.error());
  while (rows->Next()) {
    std::vector<std::string> row(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      std::string& cell = row[static_cast<std::size_t>(i)];
      switch (sqlite3_column_type(handle, i)) {
        case SQLITE_NULL:
          break;
        case SQLITE_INTEGER:
          cell = stored_date[i] ? StoredDay(handle, i) : std::to_string(sqlite3_column_int64(handle, i));
          break;
        case SQLITE_FLOAT:
          cell = util::FormatShortest(sqlite3_column_double(handle, i));
          // Only the first '.' is swapped: with decimal "," the value 1.5 reads "1,5". Integer
          // cells are never touched.
          if (to_number[i] && decimal != ".") {
            if (const auto point = cell.find('.'); point != std::string::npos) cell.replace(point, 1, decimal);
          }
          break;
        default:
          // A date-declared text cell goes through StoredDay and never fails. Otherwise a
          // non-empty cell of a new Date column must hold an ISO date, and the first one that does
          // not ends the whole read with its error.
          if (stored_date[i]) {
            cell = StoredDay(handle, i);
          } else {
            cell = rows->Text(i);
            if (to_date[i] && !cell.empty()) {
              auto day = IsoDay(cell);
              if (!day) return util::Fail(day.error());
              cell = std::move(*day);
            }
          }
      }
    }
    out.rows.push_back(std::move(row));
  }
  // A stepping error also ends Next, so it is checked here rather than being taken as the end of
  // the table.
  if (util::Error err = rows->Err()) return util::Fail(err);
  return out;
}

}  // namespace app
