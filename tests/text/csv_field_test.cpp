/*
 * Checks how AppendCsvRecord quotes fields. Each case builds one record through Line and compares
 * the exact bytes, line ending included, under default, custom-separator and CRLF settings.
 */
#include "text/csv_field.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text {
namespace {

std::string Line(const std::vector<std::string>& fields, const CsvQuoting& quoting) {
  std::string out;
  AppendCsvRecord(out, fields, quoting);
  return out;
}

TEST(CsvFieldTest, QuotesWhatAReaderWouldSplitOrTrim) {
  const CsvQuoting comma;
  EXPECT_EQ(Line({"a", "b c", ""}, comma), "a,b c,\n");
  EXPECT_EQ(Line({"a,b", "say \"hi\"", "x\ny"}, comma), "\"a,b\",\"say \"\"hi\"\"\",\"x\ny\"\n");
  // A leading space or a leading no-break space makes a field quoted, yet a trailing space is
  // written bare.
  EXPECT_EQ(Line({" lead", "\xC2\xA0nbsp", "trail "}, comma), "\" lead\",\"\xC2\xA0nbsp\",trail \n");
  EXPECT_EQ(Line({"\\."}, comma), "\"\\.\"\n");
  // With quote_backslash_dot turned off, a lone backslash-dot field is written bare.
  EXPECT_EQ(Line({"\\."}, {.quote_backslash_dot = false}), "\\.\n");
}

TEST(CsvFieldTest, SeparatorsOfOneOrMoreBytes) {
  EXPECT_EQ(Line({"a;b", "a,b"}, {.separator = ";"}), "\"a;b\";a,b\n");
  // A separator of two bytes (U+00A7) is looked for as a whole.
  EXPECT_EQ(Line({"x\xC2\xA7y", "\xC2"}, {.separator = "\xC2\xA7"}), "\"x\xC2\xA7y\"\xC2\xA7\xC2\n");
}

TEST(CsvFieldTest, CrLfLinesAlsoInsideQuotedFields) {
  const CsvQuoting crlf{.crlf = true};
  // With crlf, a bare \n, \r\n or \r inside a quoted field each becomes \r\n, and so does the
  // record end.
  EXPECT_EQ(Line({"a\nb", "c\r\nd", "e\rf"}, crlf), "\"a\r\nb\",\"c\r\nd\",\"e\r\nf\"\r\n");
  EXPECT_EQ(Line({"a\nb"}, CsvQuoting{}), "\"a\nb\"\n");
}

}  // namespace
}  // namespace text
