/*
 * Tests the workbook export by writing rows, reading the file back through the import reader, and
 * opening the zip entries directly with libzip. Entry pulls the bytes of one archive entry.
 * Entries counts the files in a folder, so a test can tell that nothing was left beside the
 * output. Generated is a RowSource that streams one cell a given number of times, which lets
 * streamed writes run past the sheet limits without building large vectors. The checks cover
 * round-tripped values and the header style, the row, column and text limits before and during
 * writing, a failed write leaving an existing file untouched, and progress callbacks.
 */
#include "app/dataexport/xlsx_writer.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/dataimport/xlsx.hpp"
#include "support/temp_dir.hpp"

namespace dataexport {
namespace {

using Json = nlohmann::ordered_json;

// Returns the whole content of entry name, or an empty string if the archive cannot be opened or
// has no such entry; a read error ends the loop with what was read so far. The archive is opened
// read-only and closed with zip_discard, so nothing is written back.
std::string Entry(const std::string& path, const char* name) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return {};
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name, 0)) {
    char buf[4096];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
  }
  zip_discard(z);
  return out;
}

// Counts only the entries directly in dir. Every test that calls it expects 1, meaning the
// workbook alone, so a stray file left by the writer would raise the count.
std::size_t Entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

// Rows generated one at a time.
class Generated final : public RowSource {
 public:
  Generated(std::int64_t count, Cell cell) : count_(count), cell_(std::move(cell)) {}
  util::Result<bool> Next(Row& row) override {
    // The post-increment compares before counting, so rows 0 to count-1 are produced: with count
    // 3, the fourth call sees 3 >= 3 and reports the end.
    if (next_++ >= count_) return false;
    // assign discards whatever the caller's row held and leaves exactly one cell, matching the
    // single-column layouts these tests use.
    row.assign(1, cell_);
    return true;
  }

 private:
  std::int64_t count_;
  Cell cell_;
  std::int64_t next_ = 0;
};

TEST(XlsxWriterTest, ReadsBackThroughTheWorkbookReader) {
  testsupport::TempDir dir;
  const std::string path = (dir / "out.xlsx").string();
  const std::vector<legacy::XmlColumn> columns = {{"Item", "ID"},  {"Qty", "Number"}, {"Price", "Number"},
                                                  {"Day", "Date"}, {"Note", "Text"},  {"Ok", "Text"}};
  // Number 3 and 12.5 come back as "3" and "12.5" but 3.0 as "3". A midnight Date reads as a bare
  // day, while 10:30 keeps its time. true in a Text column reads TRUE, and null or absent cells
  // read empty. Markup characters, a leading "=" and tabs and line breaks must come back
  // unchanged.
  const std::vector<Json> rows = {
      Json{{"Item", "A"},
           {"Qty", 3},
           {"Price", 12.5},
           {"Day", "2024-02-29T00:00:00Z"},
           {"Note", "a<b&c \"q\""},
           {"Ok", true}},
      Json{{"Item", "B"}, {"Qty", nullptr}, {"Price", 3.0}, {"Day", "2023-01-02T10:30:00Z"}, {"Note", "=1+1"}},
      Json{{"Item", "C"}, {"Note", "tab\there, line\nbreak, \xC3\xA9t\xC3\xA9"}},
  };
  ASSERT_FALSE(WriteXLSX(rows, columns, path));
  auto sheets = dataimport::GetXLSXSheets(path);
  ASSERT_TRUE(sheets) << sheets.error().Message();
  // The single sheet is named "Data", and the ParseXLSX call below asks for it by that name.
  EXPECT_EQ(*sheets, (std::vector<std::string>{"Data"}));
  auto back = dataimport::ParseXLSX(path, "Data", -1);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, (dataimport::Rows{
                       {"Item", "Qty", "Price", "Day", "Note", "Ok"},
                       {"A", "3", "12.5", "2024-02-29", "a<b&c \"q\"", "TRUE"},
                       {"B", "", "3", "2023-01-02 10:30:00", "=1+1", ""},
                       {"C", "", "", "", "tab\there, line\nbreak, \xC3\xA9t\xC3\xA9", ""},
                   }));
  // The core properties must carry the creator text that the writer fixes.
  EXPECT_NE(Entry(path, "docProps/core.xml").find("<dc:creator>Ombrel Vexlor</dc:creator>"), std::string::npos);
  // The header cells carry the bold style.
  const std::string sheet = Entry(path, "xl/worksheets/sheet1.xml");
  // A1 referring to style 1, together with a bold font in styles.xml, shows that the header row is
  // bold; on failure, the start of the sheet XML is printed.
  EXPECT_NE(sheet.find("<c r=\"A1\" s=\"1\""), std::string::npos) << sheet.substr(0, 600);
  EXPECT_NE(Entry(path, "xl/styles.xml").find("<b/>"), std::string::npos);
  EXPECT_EQ(Entries(dir.path()), 1U);
}

TEST(XlsxWriterTest, RefusesWhatASheetCannotHold) {
  const std::vector<legacy::XmlColumn> one = {{"A", "Text"}};
  // A sheet holds 1,048,576 rows, and one of them is the header, so 1,048,575 data rows is the
  // most accepted; empty Json rows are enough to test the count.
  EXPECT_FALSE(CheckXLSXLimits(std::vector<Json>(1'048'575), one));
  util::Error rows = CheckXLSXLimits(std::vector<Json>(1'048'576), one);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows.Message(), "too many rows for a workbook: 1048576 (at most 1048575)");
  // Rows counted beforehand are refused alike.
  EXPECT_FALSE(CheckXLSXSize(1'048'575, one));
  util::Error counted = CheckXLSXSize(1'048'576, one);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted.Message(), "too many rows for a workbook: 1048576 (at most 1048575)");
  // Columns are checked even with zero rows: 16,385 is one more than a sheet holds.
  util::Error counted_columns = CheckXLSXSize(0, std::vector<legacy::XmlColumn>(16'385, {"c", "Text"}));
  ASSERT_TRUE(counted_columns);
  EXPECT_EQ(counted_columns.Message(), "too many columns for a workbook: 16385 (at most 16384)");

  std::string long_text;
  for (int i = 0; i < 32'767; ++i) long_text += "\xC3\xA9";  // 32,767 characters, twice the bytes
  // 32,767 characters of 65,534 bytes pass, so the text limit counts characters, not bytes.
  EXPECT_FALSE(CheckXLSXLimits({Json{{"A", long_text}}}, one));
  // The first row is fine and the second holds 32,768 characters; the message calls it row #1, so
  // data rows are numbered from zero.
  util::Error text = CheckXLSXLimits({Json{{"A", "x"}}, Json{{"A", long_text + "x"}}}, one);
  ASSERT_TRUE(text);
  EXPECT_EQ(text.Message(),
            "text too long for a workbook cell in column (A), row #1: 32768 characters (at most 32767)");

  util::Error columns = CheckXLSXLimits({}, std::vector<legacy::XmlColumn>(16'385, {"c", "Text"}));
  ASSERT_TRUE(columns);
  EXPECT_EQ(columns.Message(), "too many columns for a workbook: 16385 (at most 16384)");
}

TEST(XlsxWriterTest, AFailedExportLeavesNoFileAndTheOldOneIntact) {
  testsupport::TempDir dir;
  const auto path = dir / "out.xlsx";
  // The old content must survive every refused write below.
  testsupport::WriteFile(path, "old");
  const std::vector<legacy::XmlColumn> one = {{"A", "Text"}};

  // Streamed rows are checked while they are written.
  Generated too_long(3, Cell{std::string(32'768, 'x')});
  util::Error text = WriteXLSX(too_long, one, path.string());
  ASSERT_TRUE(text);
  EXPECT_EQ(text.Message(),
            "text too long for a workbook cell in column (A), row #0: 32768 characters (at most 32767)");
  // One row more than accepted, so the streamed writer must count rows while writing and refuse at
  // the end.
  Generated too_many(1'048'576, Cell{});
  util::Error rows = WriteXLSX(too_many, one, path.string());
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows.Message(), "too many rows for a workbook: 1048576 (at most 1048575)");
  // EXPECT_TRUE checks that an error is returned: 40,000 characters exceed the cell limit through
  // the vector overload too.
  EXPECT_TRUE(WriteXLSX(std::vector<Json>{Json{{"A", std::string(40'000, 'y')}}}, one, path.string()));

  // After three refused writes, the old file still holds "old" and no other file sits beside it.
  EXPECT_EQ(testsupport::ReadFile(path), "old");
  EXPECT_EQ(Entries(dir.path()), 1U);
  // A path inside a missing folder fails at file creation, and the message names the file.
  util::Error folder = WriteXLSX(std::vector<Json>{}, one, (dir / "no" / "out.xlsx").string());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder.Message().starts_with("error creating file (")) << folder.Message();
}

TEST(XlsxWriterTest, ReportsProgress) {
  testsupport::TempDir dir;
  std::vector<std::int64_t> seen;
  dataimport::Progress progress;
  progress.rows = [&](std::int64_t n) { seen.push_back(n); };
  Generated rows(25'000, Cell{std::int64_t{1}});
  ASSERT_FALSE(WriteXLSX(rows, {{"A", "Number"}}, (dir / "p.xlsx").string(), progress));
  // Progress is reported every 10,000 rows and once more with the final count: 25,000 rows give
  // 10,000, 20,000 and 25,000.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{10'000, 20'000, 25'000}));
  auto back = dataimport::ParseXLSX((dir / "p.xlsx").string(), "Data", -1);
  ASSERT_TRUE(back);
  // Limit -1 returns every row: 25,000 data rows plus the header.
  EXPECT_EQ(back->size(), 25'001U);
}

}  // namespace
}  // namespace dataexport
