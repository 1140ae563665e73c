/*
 * Formats and parses civil dates and times from layouts written with the reference-moment digits.
 * NextChunk splits a layout into a literal prefix, one token and the rest, and both FormatCivil
 * and ParseCivil walk a layout chunk by chunk. The Civil fields come from std::chrono calendar
 * types with no time zone involved; only ToLocal consults the process's zone, through localtime_r.
 */
#include "dates/dates.hpp"

#include <ctime>
#include <optional>

#include "util/format.hpp"

namespace dates {

namespace {

using namespace std::chrono;

enum class Token { kNone, kLongYear, kYear, kZeroMonth, kMonth, kZeroDay, kDay, kHour, kZeroMinute, kZeroSecond };

struct Chunk {
  std::string_view prefix;  // literal text before the token
  Token token = Token::kNone;
  std::string_view tokenText;
  std::string_view rest;
};

// Stops at the first token, so every '1' or '2' in a layout is a token; a '0' not followed by 1,
// 2, 4, 5 or 6 is skipped. Example: "02.01.2006" gives prefix "", token kZeroDay with text "02"
// and rest ".01.2006". With no token left, the whole layout is the prefix.
Chunk NextChunk(std::string_view layout) {
  for (std::size_t i = 0; i < layout.size(); ++i) {
    std::size_t len = 0;
    Token token = Token::kNone;
    const char next = i + 1 < layout.size() ? layout[i + 1] : '\0';
    switch (layout[i]) {
      case '0':
        switch (next) {
          case '1':
            token = Token::kZeroMonth;
            break;
          case '2':
            token = Token::kZeroDay;
            break;
          case '4':
            token = Token::kZeroMinute;
            break;
          case '5':
            token = Token::kZeroSecond;
            break;
          case '6':
            token = Token::kYear;
            break;
          default:
            break;
        }
        len = 2;
        break;
      case '1':
        if (next == '5') {
          token = Token::kHour;
          len = 2;
        } else {
          token = Token::kMonth;
          len = 1;
        }
        break;
      case '2':
        // Checked before the single-digit day, so "2006" is the long year and a lone "2" is the
        // day.
        if (layout.substr(i, 4) == "2006") {
          token = Token::kLongYear;
          len = 4;
        } else {
          token = Token::kDay;
          len = 1;
        }
        break;
      default:
        break;
    }
    if (token != Token::kNone) {
      return Chunk{layout.substr(0, i), token, layout.substr(i, len), layout.substr(i + len)};
    }
  }
  return Chunk{layout, Token::kNone, {}, {}};
}

// Pads the digits, not the sign, and width 0 adds no padding: 7 with width 4 gives "0007", -5
// gives "-0005", and month 3 with width 0 gives "3".
void AppendInt(std::string& out, long value, int width) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

struct Civil {
  int year = 0;
  unsigned month = 1, day = 1;
  long hour = 0, minute = 0, second = 0;
};

// Flooring to days gives the right date before 1970 as well, and leaves a remainder of 0 to 86399
// seconds for hh_mm_ss.
Civil ToCivil(sys_seconds t) {
  const sys_days day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> tod(t - day);
  return Civil{static_cast<int>(ymd.year()),
               static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),
               static_cast<long>(tod.hours().count()),
               static_cast<long>(tod.minutes().count()),
               static_cast<long>(tod.seconds().count())};
}

std::string FormatCivil(const Civil& c, std::string_view layout) {
  std::string out;
  out.reserve(layout.size() + 8);
  while (!layout.empty()) {
    const Chunk chunk = NextChunk(layout);
    out += chunk.prefix;
    if (chunk.token == Token::kNone) break;
    layout = chunk.rest;
    switch (chunk.token) {
      case Token::kLongYear:
        AppendInt(out, c.year, 4);
        break;
      case Token::kYear:
        // Keeps the result in 0-99 for negative years: year -1 gives (-1 + 100) % 100 = 99.
        AppendInt(out, ((c.year % 100) + 100) % 100, 2);
        break;
      case Token::kZeroMonth:
        AppendInt(out, c.month, 2);
        break;
      case Token::kMonth:
        AppendInt(out, c.month, 0);
        break;
      case Token::kZeroDay:
        AppendInt(out, c.day, 2);
        break;
      case Token::kDay:
        AppendInt(out, c.day, 0);
        break;
      case Token::kHour:
        AppendInt(out, c.hour, 2);
        break;
      case Token::kZeroMinute:
        AppendInt(out, c.minute, 2);
        break;
      case Token::kZeroSecond:
        AppendInt(out, c.second, 2);
        break;
      case Token::kNone:
        break;
    }
  }
  return out;
}

bool IsDigit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// One or two digits; exactly two when fixed.
std::optional<int> GetNum(std::string_view& s, bool fixed) {
  // Consumes input only on success and always takes a second digit when there is one, so "123"
  // reads 12 and leaves "3".
  if (!IsDigit(s, 0)) return std::nullopt;
  if (!IsDigit(s, 1)) {
    if (fixed) return std::nullopt;
    const int v = s[0] - '0';
    s.remove_prefix(1);
    return v;
  }
  const int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return v;
}

// Needs exactly n digits and leaves s untouched on failure: "2021" with n 4 reads 2021, "21-"
// fails.
std::optional<int> GetDigits(std::string_view& s, std::size_t n) {
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!IsDigit(s, i)) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  s.remove_prefix(n);
  return v;
}

util::Error CannotParse(std::string_view layout, std::string_view text, std::string_view valueElem,
                        std::string_view layoutElem) {
  return util::Error("parsing time " + util::Quote(text) + " as " + util::Quote(layout) + ": cannot parse " +
                     util::Quote(valueElem) + " as " + util::Quote(layoutElem));
}

util::Error ParseFailure(std::string_view text, std::string_view message) {
  return util::Error("parsing time " + util::Quote(text) + std::string(message));
}

// Each literal prefix must match the text exactly before the token's digits are read. A range
// error is reported before a missing-digit error, and the day is checked against month and year
// only after the loop. Month and day start at -1 so that a missing field can be told apart from a
// parsed 0.
util::Result<sys_seconds> ParseCivil(std::string_view layout, std::string_view text) {
  const std::string_view fullLayout = layout;
  std::string_view value = text;
  int year = 0, month = -1, day = -1, hour = 0, minute = 0, second = 0;
  for (;;) {
    const Chunk chunk = NextChunk(layout);
    if (!value.starts_with(chunk.prefix)) {
      // Points the error at the first differing character: "2020/01" against the prefix "-"
      // reports "/01".
      std::size_t common = 0;
      while (common < value.size() && value[common] == chunk.prefix[common]) ++common;
      return util::Fail(CannotParse(fullLayout, text, value.substr(common), chunk.prefix));
    }
    value.remove_prefix(chunk.prefix.size());
    if (chunk.token == Token::kNone) {
      // Only the trailing literal may remain, so "2020-01-02 10:00" fails against kIsoDate as
      // extra text.
      if (!value.empty()) return util::Fail(ParseFailure(text, ": extra text: " + util::Quote(value)));
      break;
    }
    layout = chunk.rest;
    const std::string_view hold = value;
    std::optional<int> got;
    const char* range = nullptr;
    switch (chunk.token) {
      case Token::kLongYear:
        if ((got = GetDigits(value, 4))) year = *got;
        break;
      case Token::kYear:
        // Two-digit years pivot at 69: "69" gives 1969, "68" gives 2068.
        if ((got = GetDigits(value, 2))) year = *got >= 69 ? *got + 1900 : *got + 2000;
        break;
      case Token::kZeroMonth:
      case Token::kMonth:
        if ((got = GetNum(value, chunk.token == Token::kZeroMonth))) {
          month = *got;
          if (month < 1 || month > 12) range = "month";
        }
        break;
      case Token::kZeroDay:
      case Token::kDay:
        // Checked against the month once everything is read.
        if ((got = GetNum(value, chunk.token == Token::kZeroDay))) day = *got;
        break;
      case Token::kHour:
        // Unlike minute and second, the hour accepts one digit: "9:05:00" parses with "15:04:05".
        if ((got = GetNum(value, false))) {
          hour = *got;
          if (hour > 23) range = "hour";
        }
        break;
      case Token::kZeroMinute:
        if ((got = GetNum(value, true))) {
          minute = *got;
          if (minute > 59) range = "minute";
        }
        break;
      case Token::kZeroSecond:
        if ((got = GetNum(value, true))) {
          second = *got;
          if (second > 59) range = "second";
        }
        break;
      case Token::kNone:
        break;
    }
    // "13/01/2020" with "01/02/2006" fails here with `parsing time "13/01/2020": month out of
    // range`.
    if (range != nullptr) return util::Fail(ParseFailure(text, std::string(": ") + range + " out of range"));
    if (!got) return util::Fail(CannotParse(fullLayout, text, hold, chunk.tokenText));
  }
  if (month < 0) month = 1;
  if (day < 0) day = 1;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  // Rejects impossible dates such as "02/30/2021" and a parsed day 0.
  if (day < 1 || !ymd.ok()) return util::Fail(ParseFailure(text, ": day out of range"));
  return sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second);
}

}  // namespace

// Lowercasing makes "MM/DD/YYYY" and "mm/dd/yyyy" equal. Longer patterns run before shorter ones,
// so "yyyy" becomes "2006" rather than "0606", and "dd" becomes "02" rather than "22". Example:
// "dd.mm.yyyy" becomes "02.01.2006".
std::string GetDateParseFormat(std::string_view userFormat) {
  std::string text(userFormat);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
      {"yyyy", "2006"}, {"yy", "06"}, {"mm", "01"}, {"m", "1"}, {"dd", "02"}, {"d", "2"}};
  for (const auto& [from, to] : kSteps) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
      out.append(text, pos, hit - pos);
      out += to;
    }
    out.append(text, pos);
    text = std::move(out);
  }
  return text;
}

std::string Format(sys_seconds t, std::string_view layout) { return FormatCivil(ToCivil(t), layout); }

// Reads the local count as if it were UTC, so the fields are the wall-clock time with no zone
// applied.
std::string Format(local_seconds t, std::string_view layout) {
  return FormatCivil(ToCivil(sys_seconds(t.time_since_epoch())), layout);
}

util::Result<sys_seconds> Parse(std::string_view layout, std::string_view text) { return ParseCivil(layout, text); }

util::Result<local_seconds> ParseLocal(std::string_view layout, std::string_view text) {
  auto t = ParseCivil(layout, text);
  if (!t) return util::Fail(t.error());
  return local_seconds(t->time_since_epoch());
}

// Adds localtime_r's offset for that instant: with tm_gmtoff 7200, 10:00 UTC becomes 12:00 local.
// If localtime_r fails, the time is returned unshifted.
local_seconds ToLocal(sys_seconds t) {
  const std::time_t tt = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return local_seconds(t.time_since_epoch());
  return local_seconds(t.time_since_epoch() + seconds(tm.tm_gmtoff));
}

// file_clock has its own epoch, so the time goes through to_sys before being truncated to seconds.
local_seconds ToLocal(std::filesystem::file_time_type t) { return ToLocal(floor<seconds>(file_clock::to_sys(t))); }

local_seconds LocalNow() { return ToLocal(floor<seconds>(system_clock::now())); }

std::string FormatIsoDate(sys_days day) { return Format(sys_seconds(day), kIsoDate); }

util::Result<sys_days> ParseIsoDate(std::string_view text) {
  auto t = ParseCivil(kIsoDate, text);
  if (!t) return util::Fail(t.error());
  // The layout has no time fields, so the time is midnight and flooring to days loses nothing.
  return floor<days>(*t);
}

std::string FormatSettingsDateTime(local_seconds t) { return Format(t, kSettingsDateTime); }

util::Result<local_seconds> ParseSettingsDateTime(std::string_view text) { return ParseLocal(kSettingsDateTime, text); }

}  // namespace dates
