/*
 * Tests the conversion of imported cells. NormalizeNumber rewrites text into plain form using the
 * chosen thousand and decimal separators. CellConverter turns a cell of each column kind into a
 * stored integer, real or text value, and for a failing cell also gives back the text to report.
 * The tests also cover the MarkReading of a number read with its separators swapped, date layouts,
 * and KindOfType's mapping from type names to kinds. In CellConverter, the third argument makes
 * failing cells take a default value, and false as the second makes dates read year-month-day, as
 * in the project's own rows. Stored turns a result into a dbtools::Value so it can be compared.
 */
#include "app/dataimport/convert.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dbtools/pool.hpp"

namespace dataimport {
namespace {

TEST(ConvertTest, NormalizesNumbersWithTheChosenSeparators) {
  struct Case {
    std::string text, thousand, decimal;
    std::optional<std::string> want;
  };
  // Groups after a thousand separator must have three digits, so "1,23" fails, and with the
  // separators swapped "1.234,5" fails on the one-digit group after the comma. Surrounding blanks,
  // multibyte ones included, are dropped, and an all-blank cell normalizes to "".
  for (const Case& c : std::vector<Case>{
           {"1.234,5", ".", ",", "1234.5"},
           {"1.234,5", ",", ".", std::nullopt},  // separators the wrong way round
           {"1,234.5", ",", ".", "1234.5"},
           {"-1,234,567.25", ",", ".", "-1234567.25"},
           {"1,23", ",", ".", std::nullopt},  // not a group of three
           {"1234,5", ".", ",", "1234.5"},
           {"12", ",", ".", "12"},
           {"  42\t", ",", ".", "42"},
           {"\xC2\xA0"
            "7\xC2\xA0",
            ",", ".", "7"},
           {"   ", ",", ".", ""},
       }) {
    std::string out;
    const bool ok = NormalizeNumber(c.text, c.thousand, c.decimal, out);
    // out is compared only on success; any failure must match nullopt.
    EXPECT_EQ(ok ? std::optional<std::string>(out) : std::nullopt, c.want) << c.text;
  }
}

// A converted cell as the value it stores.
dbtools::Value Stored(const CellValue& v) {
  // Text breaks out of the switch to the final return, so any kind not listed is stored as text
  // too.
  switch (v.kind) {
    case CellValue::Kind::kReal:
      return v.real;
    case CellValue::Kind::kInteger:
      // Cast to long long to build the integer form of Value, which the expected values in the
      // tests also use.
      return static_cast<long long>(v.integer);
    case CellValue::Kind::kText:
      break;
  }
  return v.text;
}

// One expected conversion: the input, whether Convert succeeds, the value stored, and the failing
// text, which is checked only when ok is false.
struct Cell {
  std::string text;
  bool ok;
  dbtools::Value value;
  std::string failing;
};

void CheckCells(const CellConverter& converter, ColumnKind kind, const std::vector<Cell>& cells) {
  for (const Cell& c : cells) {
    CellValue value;
    std::string failing;
    EXPECT_EQ(converter.Convert(kind, c.text, value, failing), c.ok) << c.text;
    EXPECT_EQ(Stored(value), c.value) << c.text;
    if (!c.ok) {
      EXPECT_EQ(failing, c.failing) << c.text;
    }
  }
}

TEST(ConvertTest, Numbers) {
  ImportSettings s;
  s.thousand_separator = ".";
  s.decimal_separator = ",";
  // Without defaults, an empty cell still converts to 0, but blanks, words, inf and NaN fail and
  // keep their text both as the value and as the failing text; "1,2,3" fails because it has more
  // than one decimal comma.
  CheckCells(CellConverter(s, true, false), ColumnKind::kNumber,
             {{"1.234,5", true, 1234.5, ""},
              {"-0,25", true, -0.25, ""},
              {"1e3", true, 1000.0, ""},
              {"", true, 0, ""},
              {"   ", false, "   ", "   "},
              {"abc", false, "abc", "abc"},
              {"inf", false, "inf", "inf"},
              {"NaN", false, "NaN", "NaN"},
              {"1,2,3", false, "1,2,3", "1,2,3"}});
  // With defaults, the same failing cells convert to 0 and count as success.
  CheckCells(CellConverter(s, true, true), ColumnKind::kNumber, {{"abc", true, 0, ""}, {"   ", true, 0, ""}});
}

// How a Number cell reads with the two separators swapped, whether it converts or fails
// and whether or not failing cells take the default value.
TEST(ConvertTest, NumberCellsTellHowTheyReadWithTheSeparatorsSwapped) {
  struct Case {
    std::string decimal, text;
    MarkReading marks;
  };
  // With "." as decimal, "261,96" parses only with the separators swapped, because two digits
  // cannot be a thousands group. "219,582" parses either way. "1.5" parses only as chosen. "42"
  // and even the unparsable "a,b" carry no separator that tells them apart, so they read kEither.
  const std::vector<Case> cases = {
      {".", "261,96", MarkReading::kSwappedOnly},
      {".", "1.234,56", MarkReading::kSwappedOnly},
      {".", "0,5", MarkReading::kSwappedOnly},
      {".", "219,582", MarkReading::kBothWays},
      {".", "-383,031", MarkReading::kBothWays},
      {".", "1.500", MarkReading::kBothWays},
      {".", "1.5", MarkReading::kChosenOnly},
      {".", "1,234.56", MarkReading::kChosenOnly},
      {".", "1,234,567", MarkReading::kChosenOnly},
      {".", "42", MarkReading::kEither},
      {".", "", MarkReading::kEither},
      {".", "a,b", MarkReading::kEither},
      {",", "261,96", MarkReading::kChosenOnly},
      {",", "0.5", MarkReading::kSwappedOnly},
      {",", "1.234", MarkReading::kBothWays},
      {",", "1.234,5", MarkReading::kChosenOnly},
  };
  // Running every case with and without defaults shows that the reading does not depend on whether
  // failing cells take defaults.
  for (const bool use_defaults : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.decimal + " " + c.text + (use_defaults ? " with defaults" : ""));
      ImportSettings s;
      s.decimal_separator = c.decimal;
      s.thousand_separator = c.decimal == "." ? "," : ".";
      CellValue value;
      std::string failing;
      (void)CellConverter(s, true, use_defaults).Convert(ColumnKind::kNumber, c.text, value, failing);
      EXPECT_EQ(value.marks, c.marks);
    }
  }
}

TEST(ConvertTest, DatesInEachLayoutFamily) {
  struct Case {
    std::string format, text;
    std::optional<std::string> want;  // nullopt: fails, reported with its first 10 bytes
  };
  // The output is always year-month-day. A time after the date is ignored, and impossible days
  // fail. Format letters are case-insensitive. dd and mm require two digits, so "5-6-2023" fails,
  // while d and m accept one; in yyyy/d/m the day comes before the month.
  for (const Case& c : std::vector<Case>{
           {"dd-mm-yyyy", "31-12-2023", "2023-12-31"},
           {"dd-mm-yyyy", "31-12-2023 08:15", "2023-12-31"},
           {"dd-mm-yyyy", "2023-12-31", std::nullopt},
           {"dd-mm-yyyy", "31-02-2023", std::nullopt},  // no such day
           {"dd-mm-yyyy", "29-02-2023", std::nullopt},
           {"dd-mm-yyyy", "29-02-2024", "2024-02-29"},
           {"d-m-yyyy", "1-2-2023", "2023-02-01"},
           {"d-m-yyyy", "1-2-2023 08:15", "2023-02-01"},
           {"m/d/yy", "1/2/23 8:15", "2023-01-02"},
           {"mm/dd/yyyy", "12/31/2023", "2023-12-31"},
           {"yyyymmdd", "20231231", "2023-12-31"},
           {"yymmdd", "231231", "2023-12-31"},
           {"dd.mm.yy", "01.01.68", "2068-01-01"},  // two-digit years: 00-68 this century
           {"dd.mm.yy", "01.01.69", "1969-01-01"},  // 69-99 the last
           {"yyyy/d/m", "2023/5/1", "2023-01-05"},
           {"DD-MM-YYYY", "05-06-2023", "2023-06-05"},
           {"dd-mm-yyyy", "5-6-2023", std::nullopt},
       }) {
    ImportSettings s;
    s.date_format = c.format;
    CellValue value;
    std::string failing;
    const bool ok = CellConverter(s, true, false).Convert(ColumnKind::kDate, c.text, value, failing);
    EXPECT_EQ(ok, c.want.has_value()) << c.format << " " << c.text;
    if (c.want) {
      EXPECT_EQ(value.text, *c.want) << c.format << " " << c.text;
    } else {
      // A failing date is reported with its first 10 bytes.
      EXPECT_EQ(failing, c.text.substr(0, 10)) << c.format << " " << c.text;
    }
  }
}

TEST(ConvertTest, DateDefaultsAndTheIsoLayout) {
  ImportSettings s;  // dd-mm-yyyy
  // An empty date becomes 1901-01-01 even without defaults; with defaults, unparsable text does
  // too.
  CheckCells(CellConverter(s, true, false), ColumnKind::kDate, {{"", true, "1901-01-01", ""}});
  CheckCells(CellConverter(s, true, true), ColumnKind::kDate, {{"garbage", true, "1901-01-01", ""}});
  // Rows taken back from the project's own data are year-month-day.
  CheckCells(CellConverter(s, false, false), ColumnKind::kDate,
             {{"2023-12-31", true, "2023-12-31", ""}, {"31-12-2023", false, "31-12-2023", "31-12-2023"}});
}

TEST(ConvertTest, TypesOfColumns) {
  // ID, Ignore and the ABC types all store as text; an unknown name is an error that quotes the
  // type.
  for (const char* t : {"ID", "Text", "Ignore", "NewABC", "OldABC"}) EXPECT_EQ(*KindOfType(t), ColumnKind::kText);
  EXPECT_EQ(*KindOfType("Number"), ColumnKind::kNumber);
  EXPECT_EQ(*KindOfType("Date"), ColumnKind::kDate);
  auto bad = KindOfType("Blob");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unsupported column type: Blob");
}

}  // namespace
}  // namespace dataimport
