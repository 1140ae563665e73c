/*
 * Checks NumberFormat, which compiles a number format code once with Compile and then renders
 * values with Format. A value is a double, and its dates and times count days from the system that
 * date1904 selects. Builtin picks a format by number. FormatText applies a code's text section to
 * a string. Check compiles each case's code and compares the rendered text.
 */
#include "app/dataimport/number_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dataimport {
namespace {

struct Case {
  std::string code;
  double value;
  std::string want;
};

// date1904 defaults to false, the 1900 date system. The failure message names the code and the
// value.
void Check(const std::vector<Case>& cases, bool date1904 = false) {
  for (const auto& c : cases) {
    EXPECT_EQ(NumberFormat::Compile(c.code).Format(c.value, date1904), c.want)
        << "code " << c.code << " value " << c.value;
  }
}

TEST(NumberFormatTest, General) {
  // General shows up to 15 significant digits and switches to E notation beyond that.
  // 1234567890123456 has 16 digits, so it becomes 1.23456789012346E+15. 0.1 + 0.2 shows as 0.3
  // because the rounding to 15 digits drops the binary error. An empty code and "@" also render as
  // General.
  Check({
      {"General", 0, "0"},
      {"General", 1, "1"},
      {"General", -1.5, "-1.5"},
      {"General", 0.1 + 0.2, "0.3"},
      {"General", 123456789012345.0, "123456789012345"},
      {"General", 1234567890123456.0, "1.23456789012346E+15"},
      {"General", 1e20, "1E+20"},
      {"General", 0.000123, "0.000123"},
      {"General", 1e-10, "1E-10"},
      {"", 2.5, "2.5"},
      {"@", 12.5, "12.5"},  // a text format shows numbers as General
  });
}

TEST(NumberFormatTest, DigitsGroupingScalingAndSections) {
  // Rounding is half away from zero: 2.5 gives 3 and -2.5 gives -3. 2.675 gives 2.68 even though
  // the double is slightly below 2.675. Each trailing comma divides by 1000, so "#,##0," turns
  // 1234567 into 1234.567, shown as 1,235. "%" multiplies by 100. "#" drops insignificant zeros,
  // so 5 becomes "5.". "?" pads with spaces. Sections apply to positive;negative;zero values, and
  // the negative section adds no minus sign of its own. An empty section gives "". Conditions in
  // brackets choose the section, and a color is ignored.
  Check({
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0.00", 1234.567, "1234.57"},
      {"0.00", 2.675, "2.68"},
      {"0.00", 0.0095, "0.01"},
      {"#,##0", 1234567, "1,234,567"},
      {"#,##0", 999.5, "1,000"},
      {"#,##0.00", -1234.5, "-1,234.50"},
      {"#,##0.00", 0.5, "0.50"},
      {"#,##0,", 1234567, "1,235"},
      {"0.0,,", 1234567890, "1234.6"},
      {"0%", 0.256, "26%"},
      {"0.00%", 0.12345, "12.35%"},
      {"#.##", 5, "5."},
      {"#.##", 0.5, ".5"},
      {"0.0#", 1.5, "1.5"},
      {"0.0#", 1.567, "1.57"},
      {"??0.0?", 1.5, "  1.5 "},
      {"000-00-0000", 123456789, "123-45-6789"},
      {"00000", 42, "00042"},
      {"\"$\"#,##0.00;(\"$\"#,##0.00)", 1234.5, "$1,234.50"},
      {"\"$\"#,##0.00;(\"$\"#,##0.00)", -1234.5, "($1,234.50)"},
      {"$#,##0_);($#,##0)", 12, "$12 "},
      {"0;-0;\"zero\"", 0, "zero"},
      {"0;-0;\"zero\"", -3, "-3"},
      {"0;", -3, ""},
      {"[Red]0.00", 1.234, "1.23"},
      {"[$\xE2\x82\xAC-407] #,##0.00", 1234.5, "\xE2\x82\xAC 1,234.50"},
      {"[$-409]0.0", 3, "3.0"},
      {"[>=100]\"big\";\"small\"", 150, "big"},
      {"[>=100]\"big\";\"small\"", 50, "small"},
      {"[<=9999999]###-####;(###) ###-####", 5551234, "555-1234"},
      {"[<=9999999]###-####;(###) ###-####", 8005551234, "(800) 555-1234"},
      {"#,##0 ;(#,##0)", -1234, "(1,234)"},
      {"\"Total: \"General", 12.5, "Total: 12.5"},
      {"0\\ \"pcs\"", 7, "7 pcs"},
      {"0*-", 7, "7"},
  });
}

TEST(NumberFormatTest, ExponentsAndFractions) {
  // "E+" always writes the exponent's sign, while "E-" writes only a minus. In "##0.0E+0" the
  // exponent is a multiple of 3: 0.5 becomes 500.0E-3. 9.96 rounds to 10.0, so the mantissa is
  // renormalised to 1.0E+1. Fractions use the nearest fraction whose denominator fits the ?
  // digits. A zero whole part is left as a space, and an exact integer shows no fraction. "?/8"
  // fixes the denominator: 0.3 × 8 = 2.4, giving 2/8.
  Check({
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E+00", 0.000123, "1.23E-04"},
      {"0.00E+00", 0, "0.00E+00"},
      {"0.00E-00", 12345, "1.23E04"},
      {"0.0E+0", 9.96, "1.0E+1"},
      {"##0.0E+0", 12345, "12.3E+3"},
      {"##0.0E+0", 0.5, "500.0E-3"},
      {"# ?/?", 1.5, "1 1/2"},
      {"# ?/?", 0.75, " 3/4"},
      {"# ?/?", 2, "2"},
      {"# ?\?/?\?", 3.14159265, "3 14/99"},
      {"?/?", 1.5, "3/2"},
      {"?/8", 0.3, "2/8"},
      {"# ?/4", 1.76, "1 3/4"},
  });
}

// The integer part is the day serial and the fraction is ignored by the date parts. Serial 0 shows
// day 00, and a negative serial is shown as a plain number. "mmmmm" gives the month's first
// letter. For "h:mm", 0.34375 × 24 = 8.25 hours, which is 8:15.
TEST(NumberFormatTest, DatesInThe1900System) {
  // 45351 is 29 February 2024, a Thursday; serial 60 is the 29 February 1900 the
  // 1900 system counts although that day never was.
  Check({
      {"yyyy-mm-dd", 1, "1900-01-01"},
      {"yyyy-mm-dd", 59, "1900-02-28"},
      {"yyyy-mm-dd", 60, "1900-02-29"},
      {"yyyy-mm-dd", 61, "1900-03-01"},
      {"yyyy-mm-dd", 0, "1900-01-00"},
      {"yyyy-mm-dd", 45351, "2024-02-29"},
      {"yyyy-mm-dd", 45351.99, "2024-02-29"},
      {"mm-dd-yy", 45351, "02-29-24"},
      {"d-mmm-yy", 45351, "29-Feb-24"},
      {"d-mmm", 45351, "29-Feb"},
      {"mmm-yy", 45351, "Feb-24"},
      {"mmmmm", 45351, "F"},
      {"dddd, mmmm d, yyyy", 45351, "Thursday, February 29, 2024"},
      {"ddd", 1, "Sun"},
      {"ddd", 61, "Thu"},
      {"m/d/yy h:mm", 45351.34375, "2/29/24 8:15"},
      {"dd.mm.yyyy", 45351, "29.02.2024"},
      {"yyyy-mm-dd", -1, "-1"},
  });
}

// AM/PM switches to a 12-hour clock: 0.75 × 24 = 18, so 6 PM, and 0 gives 12 AM. An "m" after "h"
// means minutes. 0.999999 × 86400 is 86399.91 seconds, which rounds up to 86400 and wraps to
// 0:00:00. Bracketed [h] and [mm] count elapsed units without wrapping: 1.5 days is 36 hours, and
// 1/24 day is 60 minutes. 129.6 seconds is 2 minutes 9.6 seconds, so "mmss.0" gives 0209.6.
TEST(NumberFormatTest, Times) {
  Check({
      {"h:mm AM/PM", 0.75, "6:00 PM"},
      {"h:mm AM/PM", 0, "12:00 AM"},
      {"hh:mm am/pm", 0.25, "06:00 am"},
      {"h A/P", 0.75, "6 P"},
      {"h:mm", 0.5 + 5.0 / 1440, "12:05"},
      {"h:m", 0.5 + 5.0 / 1440, "12:5"},
      {"h:mm:ss", 0.5 + 0.6 / 86400, "12:00:01"},
      {"h:mm:ss", 0.999999, "0:00:00"},  // rounds into the next day
      {"[h]:mm:ss", 1.5, "36:00:00"},
      {"[mm]:ss", 1.0 / 24, "60:00"},
      {"mm:ss", 2.5 / 1440, "02:30"},
      {"mmss.0", 129.6 / 86400, "0209.6"},
      {"yyyy-mm-dd hh:mm:ss.000", 45351.5 + 0.123 / 86400, "2024-02-29 12:00:00.123"},
  });
}

TEST(NumberFormatTest, DatesInThe1904System) {
  // In the 1904 system serial 0 is the first day, and it falls on a Friday.
  Check({{"yyyy-mm-dd", 0, "1904-01-01"}, {"yyyy-mm-dd", 1, "1904-01-02"}, {"ddd", 0, "Fri"}}, true);
}

TEST(NumberFormatTest, BuiltinFormatsAndText) {
  // Built-in numbers map to fixed codes: 14 is a short date, 22 a date with time, 4 grouped with
  // two decimals, 10 a percent with two decimals, and 11 scientific. An unknown number such as 999
  // falls back to General.
  EXPECT_EQ(NumberFormat::Builtin(14).Format(45351, false), "02-29-24");
  EXPECT_EQ(NumberFormat::Builtin(22).Format(45351.34375, false), "2/29/24 8:15");
  EXPECT_EQ(NumberFormat::Builtin(4).Format(1234.5, false), "1,234.50");
  EXPECT_EQ(NumberFormat::Builtin(10).Format(0.5, false), "50.00%");
  EXPECT_EQ(NumberFormat::Builtin(11).Format(1500, false), "1.50E+03");
  EXPECT_EQ(NumberFormat::Builtin(999).Format(1.25, false), "1.25");
  EXPECT_TRUE(NumberFormat::Builtin(14).IsDate());
  EXPECT_FALSE(NumberFormat::Builtin(4).IsDate());
  EXPECT_TRUE(NumberFormat::Builtin(0).IsGeneral());

  // "@" passes text through. In a four-section code the fourth section formats text, with "@"
  // standing for the text. A code with no text section returns the text unchanged.
  EXPECT_EQ(NumberFormat::Compile("@").FormatText("abc"), "abc");
  EXPECT_EQ(NumberFormat::Compile("0;0;0;\"Name: \"@").FormatText("x"), "Name: x");
  EXPECT_EQ(NumberFormat::Compile("0.00").FormatText("x"), "x");
}

}  // namespace
}  // namespace dataimport
