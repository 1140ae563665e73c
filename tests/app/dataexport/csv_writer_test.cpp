/*
 * Exercises WriteCSV on JSON rows and the cell helpers it uses. The shared Columns, Rows and kText
 * fixtures fix the expected output: the header follows the column list, and missing fields come
 * out empty. Integers print plainly, doubles with six decimals, dates as their day. Fields holding
 * the delimiter, a quote, a leading space, a newline or a backslash-dot are quoted, with inner
 * quotes doubled. Other tests cover encodings, how the delimiter string is read, progress on a
 * large file, and a failed export leaving the old file alone.
 */
#include "app/dataexport/csv_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace dataexport {
namespace {

using Json = nlohmann::ordered_json;

std::vector<legacy::XmlColumn> Columns() {
  return {{"Name", "Text"}, {"Qty", "Number"}, {"Price", "Number"}, {"Day", "Date"}, {"Flag", "Text"}};
}

// The last three rows carry only Name, so their other fields come out empty, as does the empty
// name, which is not quoted.
std::vector<Json> Rows() {
  return {
      Json{{"Name", "K\xC3\xA4se \xE2\x82\xAC"},
           {"Qty", 3},
           {"Price", 3.0},
           {"Day", "2024-02-29T00:00:00Z"},
           {"Flag", true}},
      Json{{"Name", "a;b"}, {"Qty", -12}, {"Price", 12.5}, {"Day", nullptr}, {"Flag", false}},
      Json{{"Name", "say \"hi\""}, {"Qty", nullptr}, {"Price", 0.1234567}},
      Json{{"Name", " lead"}, {"Qty", 0}, {"Price", -2.5}, {"Day", "2023-01-02 10:00:00"}},
      Json{{"Name", "two\nlines"}},
      Json{{"Name", "\\."}},
      Json{{"Name", ""}},
  };
}

// The lines of Rows() in UTF-8 with ";" as delimiter.
const std::string kText =
    "Name;Qty;Price;Day;Flag\n"
    "K\xC3\xA4se \xE2\x82\xAC;3;3.000000;2024-02-29;true\n"
    "\"a;b\";-12;12.500000;;false\n"
    "\"say \"\"hi\"\"\";;0.123457;;\n"
    "\" lead\";0;-2.500000;2023-01-02;\n"
    "\"two\nlines\";;;;\n"
    "\"\\.\";;;;\n"
    ";;;;\n";

// Appends each code point's low byte, then the byte above it, matching how the UTF-16 LE case is
// expected to encode kText.
std::string Utf16Le(const std::string& utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = text::NextCodePoint(utf8, i);
    out += static_cast<char>(cp & 0xFF);
    out += static_cast<char>(cp >> 8);
  }
  return out;
}

TEST(CsvWriterTest, BytesOfEachEncoding) {
  testsupport::TempDir dir;
  struct Case {
    std::string encoding;
    std::string bytes;
  };
  std::string latin = kText;
  // Swaps the 9-byte UTF-8 spelling of the first name for its 6-byte Windows-1252 spelling; the
  // rest of kText is ASCII.
  latin.replace(latin.find("K\xC3\xA4se \xE2\x82\xAC"), 9, "K\xE4se \x80");
  // Every case writes the same path and reads it right after, so each case sees only its own
  // output.
  for (const Case& c : std::vector<Case>{{"UTF-8", kText},
                                         {"UTF-8 BOM", "\xEF\xBB\xBF" + kText},
                                         {"UTF-16 LE BOM", "\xFF\xFE" + Utf16Le(kText)},
                                         {"Windows-1252", latin}}) {
    const auto path = dir / "out.csv";
    ASSERT_FALSE(WriteCSV(Rows(), Columns(), path.string(), c.encoding, ";")) << c.encoding;
    EXPECT_EQ(testsupport::ReadFile(path), c.bytes) << c.encoding;
  }
}

TEST(CsvWriterTest, DelimiterIsTheFirstByte) {
  testsupport::TempDir dir;
  const auto path = dir / "out.csv";
  const std::vector<Json> rows = {Json{{"A", "x\ty"}, {"B", "1,5"}}};
  ASSERT_FALSE(WriteCSV(rows, {{"A", "Text"}, {"B", "Text"}}, path.string(), "UTF-8", "\t"));
  EXPECT_EQ(testsupport::ReadFile(path), "A\tB\n\"x\ty\"\t1,5\n");
  // With a tab delimiter the tab field is quoted and 1,5 is not; with ",;" only the comma is used,
  // so the quoting flips.
  ASSERT_FALSE(WriteCSV(rows, {{"A", "Text"}, {"B", "Text"}}, path.string(), "UTF-8", ",;"));
  EXPECT_EQ(testsupport::ReadFile(path), "A,B\nx\ty,\"1,5\"\n");
}

TEST(CsvWriterTest, ByteOrderMarkOnlyAtTheStartOfALargeFile) {
  testsupport::TempDir dir;
  std::vector<Json> rows;
  // 20,000 rows give the expected reports 10,000 and 20,000, then 20,000 once more.
  for (int i = 0; i < 20'000; ++i) rows.push_back(Json{{"A", "row " + std::to_string(i)}});
  std::vector<std::int64_t> seen;
  dataimport::Progress progress;
  progress.rows = [&](std::int64_t n) { seen.push_back(n); };
  const auto path = dir / "big.csv";
  ASSERT_FALSE(WriteCSV(rows, {{"A", "Text"}}, path.string(), "UTF-8 BOM", ";", progress));
  const std::string bytes = testsupport::ReadFile(path);
  EXPECT_TRUE(
      bytes.starts_with("\xEF\xBB\xBF"
                        "A\nrow 0\n"));
  // Searching from offset 1 shows the mark is written once and never again further into the file.
  EXPECT_EQ(bytes.find("\xEF\xBB\xBF", 1), std::string::npos);
  EXPECT_TRUE(bytes.ends_with("row 19999\n"));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{10'000, 20'000, 20'000}));
}

TEST(CsvWriterTest, AFailedExportLeavesNoFileAndTheOldOneIntact) {
  testsupport::TempDir dir;
  const auto path = dir / "out.csv";
  // Each failing case must leave this content and no other file in the directory.
  testsupport::WriteFile(path, "old");
  struct Case {
    std::string encoding, delimiter, error;
    std::vector<Json> rows;
  };
  // In the first case the first row is written before the second fails; row numbers count from
  // zero, so the message names row #1.
  for (const Case& c : std::vector<Case>{
           {"Windows-1252",
            ";",
            "error writing row #1 values(\xE4\xB8\xAD) :: character U+4E2D cannot be written in Windows-1252",
            {Json{{"A", "ok"}}, Json{{"A", "\xE4\xB8\xAD"}}}},
           {"utf8",
            ";",
            "error getting csv writer with delimiter (;) and encoding (utf8) :: invalid encoding (utf8)",
            {}},
           {"UTF-8",
            "",
            "error getting csv writer with delimiter () and encoding (UTF-8) :: invalid field delimiter (\"\")",
            {}},
           {"UTF-8",
            "\"",
            "error getting csv writer with delimiter (\") and encoding (UTF-8) :: invalid field delimiter (\"\\\"\")",
            {}},
       }) {
    util::Error err = WriteCSV(c.rows, {{"A", "Text"}}, path.string(), c.encoding, c.delimiter);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(testsupport::ReadFile(path), "old");
    // A count of one means no partial or temporary file remains beside out.csv.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  }
  // A missing directory fails at file creation; only the message prefix is fixed, the rest comes
  // from the system.
  util::Error missing = WriteCSV({}, {{"A", "Text"}}, (dir / "no" / "out.csv").string(), "UTF-8", ";");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing.Message().starts_with("error creating file (" + (dir / "no" / "out.csv").string() + ") :: "));
}

TEST(CsvWriterTest, FieldTexts) {
  EXPECT_EQ(FieldText(Cell{}), "");
  EXPECT_EQ(FieldText(Cell{std::int64_t{-7}}), "-7");
  // Doubles always print with six decimals, even when whole or very large.
  EXPECT_EQ(FieldText(Cell{3.0}), "3.000000");
  EXPECT_EQ(FieldText(Cell{1e21}), "1000000000000000000000.000000");
  EXPECT_EQ(FieldText(Cell{true}), "true");
  // Fractional seconds just before midnight do not carry the date into the next day.
  EXPECT_EQ(FieldText(Cell{*ParseDateTimeText("2024-02-29T23:59:59.5Z")}), "2024-02-29");
  // Day-first order and a day past the end of its month are both rejected.
  EXPECT_FALSE(ParseDateTimeText("29-02-2024"));
  EXPECT_FALSE(ParseDateTimeText("2024-02-30"));
  // Text of other columns stays text even when it looks like a date.
  EXPECT_EQ(CellFromJson(Json("2024-02-29"), false), Cell{std::string("2024-02-29")});
  // With the flag set, text that does not parse as a date also stays text.
  EXPECT_EQ(CellFromJson(Json("not a date"), true), Cell{std::string("not a date")});
}

}  // namespace
}  // namespace dataexport
