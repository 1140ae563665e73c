#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

// Dates written and read with layouts that spell out the reference moment
// 2 January 2006 15:04:05:
//   "2006" four-digit year     "06" two-digit year (69-99 -> 19xx, 00-68 -> 20xx)
//   "01"   two-digit month     "1"  month, one or two digits
//   "02"   two-digit day       "2"  day, one or two digits
//   "15"   hour 00-23          "04" two-digit minute      "05" two-digit second
// Every other character stands for itself. Parsing is strict: the whole text must
// match, impossible dates fail, and fields the layout lacks read as 0000-01-01 00:00:00.
namespace dates {

inline constexpr std::string_view kIsoDate = "2006-01-02";                    // YYYY-MM-DD, dates in the data
inline constexpr std::string_view kIsoDateTime = "2006-01-02 15:04:05";       // YYYY-MM-DD hh:mm:ss
inline constexpr std::string_view kSettingsDateTime = "01/02/2006 15:04:05";  // MM/DD/YYYY hh:mm:ss, project settings

// A user's date format ("dd.mm.yyyy", "MM/DD/YYYY") as a layout ("02.01.2006", "01/02/2006").
std::string GetDateParseFormat(std::string_view userFormat);

// The civil fields of t written with layout. sys_seconds is read as UTC, local_seconds as
// a wall-clock time (see ToLocal).
std::string Format(std::chrono::sys_seconds t, std::string_view layout);
std::string Format(std::chrono::local_seconds t, std::string_view layout);

// Reads text with layout as a UTC time; ParseLocal gives the same fields as a wall-clock time.
// Errors read like `parsing time "13/01/2020" as "01/02/2006": ...`.
util::Result<std::chrono::sys_seconds> Parse(std::string_view layout, std::string_view text);
util::Result<std::chrono::local_seconds> ParseLocal(std::string_view layout, std::string_view text);

// Wall-clock time in the process's time zone.
std::chrono::local_seconds ToLocal(std::chrono::sys_seconds t);
std::chrono::local_seconds LocalNow();
// A file's modification time (std::filesystem::last_write_time) as wall-clock time.
std::chrono::local_seconds ToLocal(std::filesystem::file_time_type t);

// Shorthands for the two fixed text forms.
std::string FormatIsoDate(std::chrono::sys_days day);                     // "2006-01-02"
util::Result<std::chrono::sys_days> ParseIsoDate(std::string_view text);  // time must be absent
std::string FormatSettingsDateTime(std::chrono::local_seconds t);         // "01/02/2006 15:04:05"
util::Result<std::chrono::local_seconds> ParseSettingsDateTime(std::string_view text);

}  // namespace dates
