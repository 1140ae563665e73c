/*
 * Tests the CSV reader in its two modes: ParseCSV over the whole file, and the OpenCSV reader,
 * whose header comes from Next and whose records can then be cut into pieces by a PieceSource and
 * parsed separately. Most inputs are run both ways at several piece sizes, and both must give the
 * same rows or the same error. The inputs cover line ends, quoting, header cleanup, padding and
 * cutting rows to the header's width, cells cut at character boundaries, encodings (Utf16Le builds
 * UTF-16 input), delimiters, opening failures, 64 KiB block boundaries, and falling back to
 * row-by-row reading for a record too large for a piece. The CsvTest fixture writes each input to
 * a new numbered file in its temporary folder.
 */
#include "app/dataimport/csv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace dataimport {
namespace {

// UTF-16 little-endian bytes of text, with the byte-order mark when asked.
std::string Utf16Le(const std::u16string& text, bool mark) {
  // FF FE is the little-endian byte-order mark; each code unit is then written low byte first.
  std::string out = mark ? "\xFF\xFE" : "";
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

class CsvTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) {
    // ++n_ gives every call its own file (f1.csv, f2.csv, and so on), so inputs within one test
    // never overwrite one another.
    const std::string path = (dir_ / ("f" + std::to_string(++n_) + ".csv")).string();
    testsupport::WriteFile(path, bytes);
    return path;
  }
  util::Result<Rows> Parse(const std::string& bytes, const std::string& delim = ",",
                           const std::string& encoding = "UTF-8", std::int64_t limit = -1) {
    return ParseCSV(Write(bytes), delim, encoding, limit);
  }

  // The rows as an import's workers get them: the header by Next, then the records in
  // pieces of at most `bytes` bytes or `records` records, row by row from a record too
  // long to cut out on (counted in row_by_row).
  util::Result<Rows> ParseInPieces(const std::string& file, std::size_t bytes, std::size_t records,
                                   const std::string& delim = ",", const std::string& encoding = "UTF-8",
                                   int* row_by_row = nullptr) {
    auto reader = OpenCSV(Write(file), delim, encoding);
    if (!reader) return util::Fail(reader.error());
    Rows out;
    std::vector<std::string> row;
    auto got = (*reader)->Next(row);
    if (!got) return util::Fail(got.error());
    // A file with no header, such as an empty one, yields no rows and never asks for pieces.
    if (!*got) return out;
    out.push_back(row);
    PieceSource* pieces = (*reader)->Pieces();
    // The test expects a piece source to exist, but a null one still works: the loop is skipped
    // and Next reads the rest.
    EXPECT_NE(pieces, nullptr);
    Rows parsed;
    while (pieces != nullptr) {
      Piece piece;
      auto cut = pieces->NextPiece(piece, bytes, records);
      if (!cut) return util::Fail(cut.error());
      // kEnd means every record went through a piece, so the rows are complete.
      if (*cut == PieceSource::Cut::kEnd) return out;
      if (*cut == PieceSource::Cut::kRowByRow) {
        if (row_by_row != nullptr) ++*row_by_row;
        // After kRowByRow, the loop below reads the record that could not be cut, and all the
        // records after it, through Next.
        break;
      }
      std::size_t count = 0;
      // parsed is reused for every piece, so only its first count entries belong to this piece.
      // Those rows are kept even when the piece fails, and only then is the error returned.
      util::Error err = pieces->ParsePiece(piece, parsed, count);
      out.insert(out.end(), parsed.begin(), parsed.begin() + static_cast<std::ptrdiff_t>(count));
      if (err) return util::Fail(err);
    }
    for (;;) {
      got = (*reader)->Next(row);
      if (!got) return util::Fail(got.error());
      if (!*got) return out;
      out.push_back(row);
    }
  }

  // Cuts from one record or byte per piece to many.
  struct PieceSize {
    std::size_t bytes;
    std::size_t records;
  };
  // From one byte or one record per piece up to 1 MiB and 8,192 records, so the rows must not
  // depend on where records are cut.
  static constexpr PieceSize kPieceSizes[] = {{1, 1}, {1, 2}, {5, 100}, {1 << 20, 8192}};

  testsupport::TempDir dir_;
  int n_ = 0;
};

TEST_F(CsvTest, ReadsTheFormsTheReaderAccepts) {
  struct Case {
    const char* name;
    std::string in;
    Rows want;
  };
  // A lone CR inside a line is data, and a quoted CRLF comes back as LF. Rows are padded or cut to
  // the header's width. An empty header cell drops its whole column, while a header of spaces
  // keeps it. A byte-order mark before a quoted first name is stripped.
  const std::vector<Case> cases = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"no final line feed", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"CRLF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"CR at the very end", "a,b\r\n1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"lone CR is data", "a,b\n1\r2,3\n", {{"a", "b"}, {"1\r2", "3"}}},
      {"empty lines skipped", "\n\na,b\r\n\r\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
      {"quoted delimiter, newline, quote",
       "a,b\n\"x,y\",\"l1\r\nl2 \"\"q\"\"\"\n",
       {{"a", "b"}, {"x,y", "l1\nl2 \"q\""}}},
      {"empty quoted field", "a,b\n\"\",2\n", {{"a", "b"}, {"", "2"}}},
      {"trailing delimiter", "a,b\n1,\n", {{"a", "b"}, {"1", ""}}},
      {"spaces kept", "a,b\n 1 , 2\n", {{"a", "b"}, {" 1 ", " 2"}}},
      {"short row padded, long row cut", "a,b,c\n1\n1,2,3,4\n", {{"a", "b", "c"}, {"1", "", ""}, {"1", "2", "3"}}},
      {"empty header cells dropped", "ID,,Amount\n1,x,5\n", {{"ID", "Amount"}, {"1", "5"}}},
      {"a header of spaces is a name", "ID, ,Amount\n1,x,5\n", {{"ID", " ", "Amount"}, {"1", "x", "5"}}},
      {"quoted first name after a BOM", "\xEF\xBB\xBF\"ID\",b\n1,2\n", {{"ID", "b"}, {"1", "2"}}},
      {"header only", "a,b\n", {{"a", "b"}}},
      {"empty file", "", {}},
      {"only line ends", "\r\n\n", {}},
  };
  for (const auto& c : cases) {
    auto rows = Parse(c.in);
    ASSERT_TRUE(rows) << c.name << ": " << rows.error().Message();
    EXPECT_EQ(*rows, c.want) << c.name;
    for (const auto& size : kPieceSizes) {
      auto pieces = ParseInPieces(c.in, size.bytes, size.records);
      ASSERT_TRUE(pieces) << c.name << " in pieces of " << size.bytes << ": " << pieces.error().Message();
      EXPECT_EQ(*pieces, c.want) << c.name << " in pieces of " << size.bytes << " bytes, " << size.records;
    }
  }
}

TEST_F(CsvTest, AQuotingFaultFailsTheWholeRead) {
  struct Case {
    const char* name;
    std::string in;
    std::string cause;
  };
  // Lines and columns are counted from 1. An unclosed quote swallows the rest of the file, so the
  // message names the line where the record began and the line where reading gave up.
  const std::vector<Case> cases = {
      {"bare quote", "a,b\n5\"inch,2\n", "parse error on line 2, column 2: bare \" in non-quoted-field"},
      {"text after closing quote", "a,b\n\"x\"y,2\n",
       "parse error on line 2, column 3: extraneous or missing \" in quoted-field"},
      {"open quote at the end", "a,b\n\"x,2\n3,4\n",
       "record on line 2; parse error on line 4, column 1: extraneous or missing \" in quoted-field"},
      {"quote not at field start", "a,b\n1, \"2\"\n", "parse error on line 2, column 4: bare \" in non-quoted-field"},
  };
  for (const auto& c : cases) {
    auto rows = Parse(c.in);
    ASSERT_FALSE(rows) << c.name;
    EXPECT_EQ(rows.error().Message(), "error reading data :: " + c.cause) << c.name;
    for (const auto& size : kPieceSizes) {
      auto pieces = ParseInPieces(c.in, size.bytes, size.records);
      ASSERT_FALSE(pieces) << c.name << " in pieces of " << size.bytes;
      EXPECT_EQ(pieces.error().Message(), "error reading data :: " + c.cause) << c.name << " in pieces";
    }
  }
  // A preview keeps few rows but still reads the file to its end.
  auto preview = Parse("a,b\n1,2\n3,4\nbad\"row,5\n", ",", "UTF-8", 2);
  ASSERT_FALSE(preview);
  EXPECT_TRUE(preview.error().Message().starts_with("error reading data :: ")) << preview.error().Message();
}

TEST_F(CsvTest, LimitCountsTheHeader) {
  std::string file = "id\n";
  for (int i = 0; i < 10; ++i) file += std::to_string(i) + "\n";
  struct Case {
    std::int64_t limit;
    std::size_t rows;
  };
  // The limit counts the header: 0 gives nothing, 1 only the header, and -1 or a limit above the
  // file's 11 rows gives all of them.
  for (const Case& c : std::vector<Case>{{-1, 11}, {0, 0}, {1, 1}, {5, 5}, {100, 11}}) {
    auto rows = Parse(file, ",", "UTF-8", c.limit);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), c.rows) << "limit " << c.limit;
  }
}

TEST_F(CsvTest, CutsLongCellsAtACharacterBoundary) {
  const std::string ascii(1500, 'x');
  std::string accented;
  for (int i = 0; i < 600; ++i) accented += "\xC3\xA9";  // 1200 bytes
  auto rows = Parse("a,b\n" + ascii + "," + "z" + accented + "\n");
  ASSERT_TRUE(rows);
  // Cells are cut to 1,000 bytes: 1,500 ASCII bytes keep 1,000.
  EXPECT_EQ((*rows)[1][0], std::string(1000, 'x'));
  // 1 + 999 bytes would split a character: 999 bytes are kept.
  EXPECT_EQ((*rows)[1][1].size(), 999U);
  EXPECT_EQ((*rows)[1][1], "z" + accented.substr(0, 998));
}

TEST_F(CsvTest, DecodesEachEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string encoding;
    Rows want;
  };
  // Windows-1252 maps every byte to UTF-8, so a UTF-8 mark becomes three characters of text.
  // "UTF-8" and "UTF-8 BOM" both strip a mark, and the BOM variant also reads files without one.
  // UTF-16 LE BOM reads with or without its mark and drops a CR before the line feed.
  const std::vector<Case> cases = {
      {"1252 euro and C1",
       "Name;Preis\nK\xE4se;\x80\x81\n",
       "Windows-1252",
       {{"Name", "Preis"}, {"K\xC3\xA4se", "\u20AC\u0081"}}},
      {"1252 keeps a UTF-8 mark as text",
       "\xEF\xBB\xBFId;x\n1;2\n",
       "Windows-1252",
       {{"\xC3\xAF\xC2\xBB\xC2\xBFId", "x"}, {"1", "2"}}},
      {"UTF-8 with a mark", "\xEF\xBB\xBFId;x\n1;2\n", "UTF-8", {{"Id", "x"}, {"1", "2"}}},
      {"UTF-8 BOM with a mark", "\xEF\xBB\xBFId;x\n1;2\n", "UTF-8 BOM", {{"Id", "x"}, {"1", "2"}}},
      {"UTF-8 BOM without a mark", "Id;x\n1;\xC3\xA9\n", "UTF-8 BOM", {{"Id", "x"}, {"1", "\xC3\xA9"}}},
      {"UTF-16 with a mark", Utf16Le(u"Id;x\n1;\u20AC\n", true), "UTF-16 LE BOM", {{"Id", "x"}, {"1", "\u20AC"}}},
      {"UTF-16 without a mark", Utf16Le(u"Id;x\r\n1;2", false), "UTF-16 LE BOM", {{"Id", "x"}, {"1", "2"}}},
  };
  for (const auto& c : cases) {
    auto rows = Parse(c.bytes, ";", c.encoding);
    ASSERT_TRUE(rows) << c.name << ": " << rows.error().Message();
    EXPECT_EQ(*rows, c.want) << c.name;
    // Only one-byte, one-record pieces are tried, to cut through every multibyte sequence.
    auto pieces = ParseInPieces(c.bytes, 1, 1, ";", c.encoding);
    ASSERT_TRUE(pieces) << c.name << " in pieces: " << pieces.error().Message();
    EXPECT_EQ(*pieces, c.want) << c.name << " in pieces";
  }
}

TEST_F(CsvTest, Delimiters) {
  auto tab = Parse("a\tb;c\n1\t2;3\n", "\t");
  ASSERT_TRUE(tab);
  EXPECT_EQ(*tab, (Rows{{"a", "b;c"}, {"1", "2;3"}}));
  // Only the first byte counts.
  auto first = Parse("a;b\n1;2\n", ";,");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Rows{{"a", "b"}, {"1", "2"}}));
  // A delimiter beyond ASCII matches nothing: each line is one field.
  auto wide = Parse(
      "a\xC2\xA7"
      "b\n1\xC2\xA7"
      "2\n",
      "\xC2\xA7");
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, (Rows{{"a\xC2\xA7"
                          "b"},
                         {"1\xC2\xA7"
                          "2"}}));
  // An empty delimiter, a quote or a line feed is refused when the reader is created.
  for (const char* bad : {"", "\"", "\n"}) {
    auto rows = Parse("a\n", bad);
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().Message().starts_with("error getting reader with encoding :: ")) << rows.error().Message();
  }
}

TEST_F(CsvTest, OpeningFailures) {
  auto missing = ParseCSV((dir_ / "nope.csv").string(), ",", "UTF-8", -1);
  ASSERT_FALSE(missing);
  // The message names the missing path; below, encoding names match case-sensitively, so "utf-8"
  // is refused.
  EXPECT_TRUE(missing.error().Message().starts_with("error opening file (" + (dir_ / "nope.csv").string() + ") :: "));
  auto encoding = Parse("a\n", ",", "utf-8");
  ASSERT_FALSE(encoding);
  EXPECT_EQ(encoding.error().Message(), "error getting reader with encoding :: invalid encoding (utf-8)");
}

// Records, quotes and line ends that cross the reader's 64 KiB blocks.
TEST_F(CsvTest, BlockBoundariesDoNotShowInTheRows) {
  // Each shift lengthens the records, so the 64 KiB boundaries fall at different places within
  // records, quotes and CRLF pairs.
  for (std::size_t shift = 0; shift < 6; ++shift) {
    std::string file = "id,text\r\n";
    Rows want = {{"id", "text"}};
    int i = 0;
    while (file.size() < 200'000) {
      std::string text = "v" + std::string(shift + static_cast<std::size_t>(i % 97), 'x');
      if (i % 5 == 0) {
        // Every fifth record has a quoted field holding a delimiter, a CRLF and doubled quotes; it
        // must come back with LF and single quotes.
        file += std::to_string(i) + ",\"" + text + ",\r\n\"\"q\"\"\"\r\n";
        want.push_back({std::to_string(i), text + ",\n\"q\""});
      } else {
        file += std::to_string(i) + "," + text + "\r\n";
        want.push_back({std::to_string(i), text});
      }
      ++i;
    }
    auto rows = Parse(file);
    ASSERT_TRUE(rows) << rows.error().Message();
    ASSERT_EQ(rows->size(), want.size());
    EXPECT_EQ(*rows, want) << "shift " << shift;
    // Small pieces of 1,000 bytes and 7 records add many piece boundaries on top of the block
    // ones.
    auto pieces = ParseInPieces(file, 1000, 7);
    ASSERT_TRUE(pieces) << pieces.error().Message();
    EXPECT_EQ(*pieces, want) << "shift " << shift << " in pieces";
  }
}

// A record that cannot be cut out (a quoted field of many megabytes) is read row by row,
// as are the records after it; the field is cut like any other.
TEST_F(CsvTest, ARecordTooLongForAPieceIsReadRowByRow) {
  const std::string huge(5 << 20, 'h');
  const std::string file = "id,text\n1,a\n2,\"" + huge + "\"\n3,\"b\nc\"\n";
  int row_by_row = 0;
  auto rows = ParseInPieces(file, 1 << 20, 8192, ",", "UTF-8", &row_by_row);
  ASSERT_TRUE(rows) << rows.error().Message();
  // The 5 MiB field cannot fit a 1 MiB piece, so pieces give way to row-by-row reading exactly
  // once, and record 3, with its quoted line break, is read by Next. The huge field is still cut
  // to kMaxCellBytes.
  EXPECT_EQ(row_by_row, 1);
  EXPECT_EQ(*rows, (Rows{{"id", "text"}, {"1", "a"}, {"2", huge.substr(0, kMaxCellBytes)}, {"3", "b\nc"}}));
}

TEST_F(CsvTest, ReaderStreamsRowByRow) {
  auto reader = OpenCSV(Write("a,,b\n1,2,3\n4,5,6\n"), ",", "UTF-8");
  ASSERT_TRUE(reader);
  std::vector<std::string> row;
  std::vector<std::vector<std::string>> seen;
  for (;;) {
    auto got = (*reader)->Next(row);
    ASSERT_TRUE(got);
    if (!*got) break;
    seen.push_back(row);
  }
  // Next drops the empty header column together with its cells: "a,,b" keeps a and b, and 1,2,3
  // keeps 1 and 3.
  EXPECT_EQ(seen, (Rows{{"a", "b"}, {"1", "3"}, {"4", "6"}}));
  // Once the end is reached, further calls still succeed and keep reporting no row.
  auto again = (*reader)->Next(row);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace dataimport
