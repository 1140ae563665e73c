#pragma once

// Spreadsheet number formats: cells of a workbook are imported as the workbook shows
// them. A format code has up to four sections (positive; negative; zero; text), each
// with optional [conditions], [colours] and [$currency-locale] tags, literals ("text",
// \c, _c, *c), digit placeholders (0 # ?), grouping and scaling commas, percent,
// exponents, fractions, and date and time parts (y m d h s, AM/PM, elapsed [h] [m] [s],
// fractions of seconds). Names of months and days are English.

#include <memory>
#include <string>
#include <string_view>

namespace dataimport {

class NumberFormat {
 public:
  // Compiles a format code. Never fails: what cannot be read shows as a literal.
  static NumberFormat Compile(std::string_view code);
  // The format of a built-in number format id; General for unknown ids.
  static NumberFormat Builtin(int id);

  // A number as the format shows it. date1904 selects the workbook's 1904 date system.
  std::string Format(double value, bool date1904) const;
  // A text cell as the format shows it: through the text section when there is one.
  std::string FormatText(std::string_view text) const;

  bool IsGeneral() const;
  bool IsDate() const;
  bool HasTextSection() const;

  struct Token;
  struct Section;
  struct Compiled;

 private:
  std::shared_ptr<const Compiled> compiled_;
};

// The code of a built-in number format id (0-49 as the file format defines them); empty
// for ids without one.
std::string_view BuiltinFormatCode(int id);

// The General format: up to 15 significant digits, without exponent from 1E-9 up to
// (not including) 1E+15, else in the form 1.5E+20.
std::string FormatGeneral(double value);

// Day number of a spreadsheet date serial as year, month, day (day 0 and 29 February
// 1900 exist in the 1900 system, as the file format keeps them).
struct SerialDate {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned weekday = 0;  // 0 Sunday
};
SerialDate DateOfSerial(long days, bool date1904);

}  // namespace dataimport
