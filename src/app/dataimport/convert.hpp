#pragma once

// Conversion of imported cells to their column types.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/dataimport/import_settings.hpp"
#include "util/error.hpp"

namespace dataimport {

enum class ColumnKind { kText, kNumber, kDate };

// "ID", "Text", "Ignore", "NewABC" and "OldABC" keep their text; "Number" and "Date"
// convert; any other type fails with "unsupported column type: %s".
util::Result<ColumnKind> KindOfType(std::string_view type);

// Number text with the thousand separator removed and the decimal separator made ".",
// trimmed, into out. Thousand separators may only group the digits before the decimal
// separator in threes ("1.234,5" with "." and ","); any other use gives false, so a
// file read with the separators the wrong way round fails instead of loading wrong numbers.
bool NormalizeNumber(std::string_view text, std::string_view thousand, std::string_view decimal, std::string& out);

// How a Number cell reads with the import's marks and with the two marks swapped.
enum class MarkReading : std::uint8_t {
  kEither,       // holds neither mark, or reads alike both ways, or neither way
  kChosenOnly,   // reads only with the chosen marks: "1.5" with the decimal point
  kSwappedOnly,  // reads only with the marks swapped: "261,96" with the decimal point
  kBothWays,     // reads both ways as different numbers: "219,582" is 219582 or 219.582
};

// A converted cell: text (the cell itself or the converted text in buffer), or a number.
struct CellValue {
  enum class Kind { kText, kReal, kInteger };
  Kind kind = Kind::kText;
  std::string_view text;  // valid while the cell and this value live
  double real = 0;
  std::int64_t integer = 0;
  std::string buffer;
  MarkReading marks = MarkReading::kEither;  // of a Number cell
};

inline constexpr std::string_view kDefaultDate = "1901-01-01";

class CellConverter {
 public:
  // Dates are read with the import date format when use_import_date_format is set, else
  // as year-month-day. With use_defaults a failing cell takes the default value.
  CellConverter(const ImportSettings& settings, bool use_import_date_format, bool use_defaults);

  // Converts one cell into value: text as it is, a Number as a number (0 when empty), a
  // Date as year-month-day text (1901-01-01 when empty). False when the cell fails;
  // failing then holds the text to report and value the text unchanged. A Number cell's
  // marks tell how it reads with the separators swapped, failing or not.
  bool Convert(ColumnKind kind, std::string_view cell, CellValue& value, std::string& failing) const;

 private:
  bool ConvertNumber(std::string_view cell, CellValue& value, std::string& failing) const;
  bool ConvertDate(std::string_view cell, CellValue& value, std::string& failing) const;
  MarkReading ReadMarks(std::string_view cell, const double* chosen) const;

  mutable std::string scratch_;
  mutable std::string swapped_;
  std::string layout_;
  std::string thousand_;
  std::string decimal_;
  bool use_defaults_;
};

}  // namespace dataimport
