/*
 * Tests the workbook reader against files made two ways: by libxlsxwriter, and by hand as zip
 * archives of XML parts, so that both a common writer's output and unusual but valid layouts are
 * covered. GetXLSXSheets lists sheet names, ParseXLSX returns a sheet's rows as the text each cell
 * shows, OpenXLSX takes zip caps, and SharedStrings is probed directly for how far it loads. Each
 * test writes into the temporary directory the fixture holds. Besides values and formats, the
 * tests pin the error messages for missing files, unknown sheets, bad indices, broken XML,
 * document type declarations and the zip and shared-string caps.
 */
#include "app/dataimport/xlsx.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace dataimport {
namespace {

// Writes a zip archive with the given entries.
void WriteZip(const std::string& path, const std::map<std::string, std::string>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    // The buffer is added with no free flag, so libzip does not own it and the map's strings must
    // stay alive until zip_close, which is where libzip reads its sources; the caller's map
    // outlives this function.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_NE(src, nullptr);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Namespace URIs used by the hand-written parts; the sheet part binds the main one to an x: prefix
// instead of a default namespace, so elements must be matched by namespace rather than by bare
// name.
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The parts of a small workbook written by hand, with one sheet body of our choosing.
std::map<std::string, std::string> HandWorkbook(const std::string& sheet_data, const std::string& shared = "",
                                                const std::string& styles = "", bool date1904 = false) {
  // The package root relationship points at xl/workbook.xml, which names a single sheet Data bound
  // to rId1; date1904 adds the workbookPr flag that LeadingEmptyRowsAndTheDateSystem relies on.
  std::map<std::string, std::string> parts;
  parts["_rels/.rels"] = std::string(
                             "<?xml version=\"1.0\"?><Relationships "
                             "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                             "<Relationship Id=\"rId1\" Type=\"") +
                         kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  parts["xl/workbook.xml"] = std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                             "\">" + (date1904 ? "<workbookPr date1904=\"1\"/>" : "") +
                             "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  // The three targets are written absolute, bare relative and dot-relative, so the reader has to
  // resolve each form to find the sheet, strings and styles parts.
  parts["xl/_rels/workbook.xml.rels"] = std::string(
                                            "<?xml version=\"1.0\"?><Relationships "
                                            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                            "<Relationship Id=\"rId1\" Type=\"") +
                                        kRel +
                                        "/worksheet\" Target=\"/xl/worksheets/sheet1.xml\"/>"
                                        "<Relationship Id=\"rId2\" Type=\"" +
                                        kRel +
                                        "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                                        "<Relationship Id=\"rId3\" Type=\"" +
                                        kRel + "/styles\" Target=\"./styles.xml\"/></Relationships>";
  parts["xl/worksheets/sheet1.xml"] = std::string("<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"") + kMain +
                                      "\"><x:sheetData>" + sheet_data + "</x:sheetData></x:worksheet>";
  // Shared strings and styles parts are left out when their text is empty while their
  // relationships stay, so a workbook missing a listed part must still open, as the tests without
  // strings or styles show.
  if (!shared.empty()) parts["xl/sharedStrings.xml"] = std::string("<sst xmlns=\"") + kMain + "\">" + shared + "</sst>";
  if (!styles.empty())
    parts["xl/styles.xml"] = std::string("<styleSheet xmlns=\"") + kMain + "\">" + styles + "</styleSheet>";
  return parts;
}

class XlsxTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  // A workbook written by libxlsxwriter: shared strings, a rich string, number and date
  // formats, a missing cell and a missing row; a second sheet after it.
  std::string LibraryWorkbook(bool constant_memory) {
    const std::string path = Path(constant_memory ? "cm.xlsx" : "lib.xlsx");
    // In constant_memory mode libxlsxwriter writes strings inline rather than into the shared
    // table, so the same expected rows cover both string paths.
    lxw_workbook_options options = {};
    options.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Items");
    lxw_worksheet* second = workbook_add_worksheet(wb, "Second");
    lxw_format* money = workbook_add_format(wb);
    format_set_num_format(money, "#,##0.00");
    lxw_format* day = workbook_add_format(wb);
    format_set_num_format(day, "yyyy-mm-dd");
    lxw_format* stamp = workbook_add_format(wb);
    // This format is set by built-in index with no code string; the expected rows show 1/2/23 8:15
    // for the stamp written with it.
    format_set_num_format_index(stamp, 22);
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);

    // Column B has no header cell, and the expected rows leave that column out entirely, so the
    // value "dropped" written under it never appears.
    const char* header[] = {"Item", nullptr, "Qty", "Price", "Date", "Note", "Stamp", "Flag"};
    for (int c = 0; c < 8; ++c) {
      if (header[c] != nullptr) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), header[c], nullptr);
    }
    worksheet_write_string(ws, 1, 0, "A-1", nullptr);
    worksheet_write_string(ws, 1, 1, "dropped", nullptr);
    worksheet_write_number(ws, 1, 2, 1234.5, money);
    // 0.1 + 0.2 is not exactly 0.3 as a double, yet the expected text for this unformatted cell is
    // 0.3, so general-format numbers are shown rounded, not at full precision.
    worksheet_write_number(ws, 1, 3, 0.1 + 0.2, nullptr);
    lxw_datetime date = {2024, 2, 29, 0, 0, 0};
    worksheet_write_datetime(ws, 1, 4, &date, day);
    lxw_rich_string_tuple f1 = {bold, const_cast<char*>("bold ")};
    lxw_rich_string_tuple f2 = {nullptr, const_cast<char*>("plain")};
    lxw_rich_string_tuple* rich[] = {&f1, &f2, nullptr};
    worksheet_write_rich_string(ws, 1, 5, rich, nullptr);
    lxw_datetime when = {2023, 1, 2, 8, 15, 0};
    worksheet_write_datetime(ws, 1, 6, &when, stamp);
    worksheet_write_boolean(ws, 1, 7, 1, nullptr);
    worksheet_write_string(ws, 2, 0, "B-2", nullptr);
    worksheet_write_number(ws, 2, 2, 7, nullptr);
    // libxlsxwriter rows are zero-based: nothing is written at index 3, so sheet row 4 is missing
    // and must come back as an all-empty row between B-2 and C-3.
    worksheet_write_string(ws, 4, 0, "C-3", nullptr);
    // A second sheet checks that GetXLSXSheets keeps workbook order and that ParseXLSX reads only
    // the sheet it is given.
    worksheet_write_number(second, 0, 0, 1, nullptr);
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    return path;
  }

  testsupport::TempDir dir_;
};

TEST_F(XlsxTest, ReadsCellsAsTheWorkbookShowsThem) {
  for (bool constant_memory : {false, true}) {
    const std::string path = LibraryWorkbook(constant_memory);
    auto sheets = GetXLSXSheets(path);
    ASSERT_TRUE(sheets) << sheets.error().Message();
    EXPECT_EQ(*sheets, (std::vector<std::string>{"Items", "Second"}));
    auto rows = ParseXLSX(path, "Items", -1);
    ASSERT_TRUE(rows) << rows.error().Message();
    // Every row is padded to the header's seven columns; a missing cell or a missing row yields
    // empty strings.
    const Rows want = {
        {"Item", "Qty", "Price", "Date", "Note", "Stamp", "Flag"},
        {"A-1", "1,234.50", "0.3", "2024-02-29", "bold plain", "1/2/23 8:15", "TRUE"},
        {"B-2", "7", "", "", "", "", ""},
        {"", "", "", "", "", "", ""},  // the missing row 4
        {"C-3", "", "", "", "", "", ""},
    };
    EXPECT_EQ(*rows, want) << "constant memory " << constant_memory;
    // The row limit counts the header, so a limit of 2 returns only the header and the A-1 row.
    auto limited = ParseXLSX(path, "Items", 2);
    ASSERT_TRUE(limited);
    EXPECT_EQ(*limited, Rows(want.begin(), want.begin() + 2));
  }
}

TEST_F(XlsxTest, HandWrittenPartsSharedInlineAndRichStrings) {
  // Index 1 joins two runs and drops the phonetic rPh text, and the preserved space keeps the
  // trailing blank of "Rich ". In index 2 the _x005F_ escape yields an underscore, so the _x0041_
  // after it stays literal text while the two earlier escapes become a carriage return and a line
  // feed.
  const std::string shared =
      "<si><t>Name</t></si>"
      "<si><r><t>Ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch </t></r><rPh><t>x</t></rPh></si>"
      "<si><t>line_x000D__x000A_two_x005F_x0041_</t></si>";
  // Format 164 is custom, and id 2 is redefined as 0.000; the expected 2.500 shows a numFmt entry
  // overrides the built-in meaning of its id. A cell's s attribute indexes cellXfs, not
  // cellStyleXfs, which here has one entry only.
  const std::string styles =
      "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
      "<numFmt numFmtId=\"2\" formatCode=\"0.000\"/></numFmts>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"4\"/></cellStyleXfs>"
      "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"2\"/></cellXfs>";
  // Cells and rows without references, a prefixed namespace, an inline string with a
  // phonetic run, a formula result, an error value and an ISO date cell.
  const std::string data =
      "<x:row><x:c t=\"s\"><x:v>0</x:v></x:c><x:c t=\"s\"><x:v>1</x:v></x:c><x:c><x:v>1</x:v></x:c>"
      "<x:c t=\"inlineStr\"><x:v>ignored</x:v></x:c></x:row>"
      "<x:row><x:c "
      "t=\"inlineStr\"><x:is><x:r><x:t>in</x:t></x:r><x:r><x:t>line</x:t></x:r><x:rPh><x:t>p</x:t></x:rPh></x:is></x:c>"
      "<x:c t=\"s\"><x:v>2</x:v></x:c><x:c s=\"1\"><x:v>45351</x:v></x:c>"
      "<x:c t=\"inlineStr\"><x:is><x:t>4</x:t></x:is></x:c></x:row>"
      "<x:row r=\"4\"><x:c r=\"C4\" s=\"2\"><x:v>2.5</x:v></x:c><x:c r=\"A4\" "
      "t=\"str\"><x:f>A1</x:f><x:v>calc</x:v></x:c>"
      "<x:c r=\"B4\" t=\"e\"><x:v>#DIV/0!</x:v></x:c><x:c r=\"D4\" t=\"d\" "
      "s=\"1\"><x:v>2024-02-29T00:00:00</x:v></x:c></x:row>"
      "<x:row r=\"6\"><x:c r=\"A6\" s=\"7\"/></x:row>";
  WriteZip(Path("hand.xlsx"), HandWorkbook(data, shared, styles));
  auto rows = ParseXLSX(Path("hand.xlsx"), "Data", -1);
  ASSERT_TRUE(rows) << rows.error().Message();
  // Row 4 cells land by their references, not by their order in the XML; the absent row 3 comes
  // back empty; row 6, whose only cell has no value and a style index past cellXfs, adds nothing,
  // so the result ends at row 4. The inlineStr cell holding only a v element is read from v.
  const Rows want = {
      {"Name", "Rich ", "1", "ignored"},
      {"inline", "line\r\ntwo_x0041_", "29/02/2024", "4"},
      {"", "", "", ""},
      {"calc", "#DIV/0!", "2.500", "29/02/2024"},
  };
  EXPECT_EQ(*rows, want);
}

TEST_F(XlsxTest, SparseRowsAfterWideOnesKeepNoCellOfThem) {
  // Enough rows that the sheet is read in many pieces, so that rows reuse the storage of
  // rows already read: a full row, one with only its third cell and one with only its first.
  std::string data = "<x:row r=\"1\">";
  for (const char* col : {"A", "B", "C", "D"}) {
    data += "<x:c r=\"" + std::string(col) + "1\" t=\"inlineStr\"><x:is><x:t>" + col + "</x:t></x:is></x:c>";
  }
  data += "</x:row>";
  Rows want = {{"A", "B", "C", "D"}};
  // Rows cycle by r % 3: full, only C, only A. For example r = 4 gives 4 % 3 == 1, so row 4 holds
  // 7 in its third cell and must show nothing left over from row 3's four cells.
  for (int r = 2; r < 3000; ++r) {
    const std::string n = std::to_string(r);
    data += "<x:row r=\"" + n + "\">";
    if (r % 3 == 0) {
      for (const char* col : {"A", "B", "C", "D"}) {
        data += "<x:c r=\"" + std::string(col) + n + "\"><x:v>" + n + "</x:v></x:c>";
      }
      want.push_back({n, n, n, n});
    } else if (r % 3 == 1) {
      data += "<x:c r=\"C" + n + "\"><x:v>7</x:v></x:c>";
      want.push_back({"", "", "7", ""});
    } else {
      data += "<x:c r=\"A" + n + "\"><x:v>8</x:v></x:c>";
      want.push_back({"8", "", "", ""});
    }
    data += "</x:row>";
  }
  WriteZip(Path("sparse.xlsx"), HandWorkbook(data));
  auto rows = ParseXLSX(Path("sparse.xlsx"), "Data", -1);
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(*rows, want);
}

// The sheet starts at row 3 and column B, and the result holds neither the leading empty rows nor
// the column without a header. With date1904 set, serial 0 under built-in format 14 is expected as
// 01-01-04, so the date base follows the workbook flag.
TEST_F(XlsxTest, LeadingEmptyRowsAndTheDateSystem) {
  const std::string styles = "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>";
  const std::string data =
      "<x:row r=\"3\"><x:c r=\"B3\" t=\"inlineStr\"><x:is><x:t>When</x:t></x:is></x:c></x:row>"
      "<x:row r=\"4\"><x:c r=\"B4\" s=\"1\"><x:v>0</x:v></x:c></x:row>";
  WriteZip(Path("1904.xlsx"), HandWorkbook(data, "", styles, true));
  auto rows = ParseXLSX(Path("1904.xlsx"), "Data", -1);
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(*rows, (Rows{{"When"}, {"01-01-04"}}));
}

TEST_F(XlsxTest, EmptySheetGivesNoRows) {
  // A row element without cells gives an empty result, not a single empty row.
  WriteZip(Path("empty.xlsx"), HandWorkbook("<x:row r=\"1\"/>"));
  auto rows = ParseXLSX(Path("empty.xlsx"), "Data", -1);
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_TRUE(rows->empty());
}

TEST_F(XlsxTest, Failures) {
  // Not a zip archive: the open error is expected to carry the path and then the cause after " ::
  // ".
  testsupport::WriteFile(Path("text.xlsx"), "not a zip");
  const std::string cell = "<x:row><x:c t=\"inlineStr\"><x:is><x:t>A</x:t></x:is></x:c></x:row>";
  WriteZip(Path("ok.xlsx"), HandWorkbook(cell));

  auto missing = GetXLSXSheets(Path("none.xlsx"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("error opening file (" + Path("none.xlsx") + ") :: "));
  auto text = ParseXLSX(Path("text.xlsx"), "Data", -1);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().Message().starts_with("error opening file (" + Path("text.xlsx") + ") :: "));
  auto sheet = ParseXLSX(Path("ok.xlsx"), "Nope", -1);
  ASSERT_FALSE(sheet);
  EXPECT_EQ(sheet.error().Message(), "error getting data from sheet (Nope) :: sheet Nope does not exist");

  // The shared string part holds one string, so index 5 is out of range and is reported inside the
  // sheet error.
  auto bad_index = HandWorkbook("<x:row><x:c t=\"s\"><x:v>5</x:v></x:c></x:row>", "<si><t>a</t></si>");
  WriteZip(Path("index.xlsx"), bad_index);
  auto index = ParseXLSX(Path("index.xlsx"), "Data", -1);
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().Message(), "error getting data from sheet (Data) :: invalid shared string index \"5\"");

  auto broken = HandWorkbook(cell);
  // Appending an unclosed element after the root leaves the sheet XML malformed.
  broken["xl/worksheets/sheet1.xml"] += "<unclosed>";
  WriteZip(Path("broken.xlsx"), broken);
  auto xml = ParseXLSX(Path("broken.xlsx"), "Data", -1);
  ASSERT_FALSE(xml);
  EXPECT_TRUE(xml.error().Message().starts_with("error getting data from sheet (Data) :: XML syntax error"))
      << xml.error().Message();
}

TEST_F(XlsxTest, RefusesHostileWorkbooks) {
  // A document type declaration could declare entities: refused in any part.
  auto doctype = HandWorkbook("<x:row><x:c t=\"inlineStr\"><x:is><x:t>&e;</x:t></x:is></x:c></x:row>");
  // The declaration goes right after the XML declaration, before the root, and defines the entity
  // e that the cell uses; the read must fail with the refusal rather than expand it.
  doctype["xl/worksheets/sheet1.xml"].insert(std::string("<?xml version=\"1.0\"?>").size(),
                                             "<!DOCTYPE x [<!ENTITY e \"boom\">]>");
  WriteZip(Path("doctype.xlsx"), doctype);
  auto rows = ParseXLSX(Path("doctype.xlsx"), "Data", -1);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().Message(), "error getting data from sheet (Data) :: refusing a document type declaration");

  auto book = HandWorkbook("");
  // Even a declaration without entities in the workbook part is refused, so listing sheets fails
  // as well.
  book["xl/workbook.xml"].insert(std::string("<?xml version=\"1.0\"?>").size(), "<!DOCTYPE workbook>");
  WriteZip(Path("doctype_book.xlsx"), book);
  auto sheets = GetXLSXSheets(Path("doctype_book.xlsx"));
  ASSERT_FALSE(sheets);
  EXPECT_NE(sheets.error().Message().find("refusing a document type declaration"), std::string::npos);

  // Entries that inflate beyond the caps.
  std::string many;
  // 2000 near-identical rows make a sheet part that inflates past 10,000 bytes and compresses
  // tightly, so the same file can trip both caps set below.
  for (int i = 1; i <= 2000; ++i) {
    many += "<x:row r=\"" + std::to_string(i) + "\"><x:c r=\"A" + std::to_string(i) + "\"><x:v>1</x:v></x:c></x:row>";
  }
  WriteZip(Path("big.xlsx"), HandWorkbook(many));
  ZipLimits size_cap;
  size_cap.max_entry_bytes = 10'000;
  auto big = OpenXLSX(Path("big.xlsx"), "Data", size_cap);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().Message().find("inflates to more than 10000 bytes"), std::string::npos)
      << big.error().Message();
  ZipLimits ratio_cap;
  // ratio_floor is set alongside max_ratio; with max_ratio at 5 the sheet part is refused by the
  // ratio check.
  ratio_cap.ratio_floor = 1000;
  ratio_cap.max_ratio = 5;
  auto dense = OpenXLSX(Path("big.xlsx"), "Data", ratio_cap);
  ASSERT_FALSE(dense);
  EXPECT_NE(dense.error().Message().find("compression ratio above 5"), std::string::npos) << dense.error().Message();
  // The default caps let the same workbook through.
  auto fine = ParseXLSX(Path("big.xlsx"), "Data", -1);
  ASSERT_TRUE(fine) << fine.error().Message();
  EXPECT_EQ(fine->size(), 2000U);
}

// rows rows, each with the shared string of its number ("s0" in row 1), from a part of
// count strings "s0", "s1", ...
std::map<std::string, std::string> CountingWorkbook(int rows, int count) {
  // Row r points at index r - 1, so reading the first n rows needs only strings 0 to n - 1.
  std::string data;
  for (int r = 1; r <= rows; ++r) {
    data +=
        "<x:row r=\"" + std::to_string(r) + "\"><x:c t=\"s\"><x:v>" + std::to_string(r - 1) + "</x:v></x:c></x:row>";
  }
  std::string shared;
  for (int i = 0; i < count; ++i) shared += "<si><t>s" + std::to_string(i) + "</t></si>";
  return HandWorkbook(data, shared);
}

TEST_F(XlsxTest, SharedStringsAreReadOnlyAsFarAsLookedUp) {
  WriteZip(Path("strings.xlsx"), CountingWorkbook(1, 1000));
  auto strings = SharedStrings::Open(Path("strings.xlsx"), "xl/sharedStrings.xml", {}, {});
  ASSERT_TRUE(strings) << strings.error().Message();
  SharedStrings& s = **strings;
  struct Lookup {
    std::size_t index;
    std::string text;
    std::size_t loaded;
  };
  // Loaded counts the strings parsed so far: Get(5) parses 0 to 5, six in all; Get(2) is already
  // loaded and parses none; Get(6) parses one more; Get(999) parses to the end, 1000.
  for (const Lookup& l : std::vector<Lookup>{{5, "s5", 6}, {2, "s2", 6}, {6, "s6", 7}, {999, "s999", 1000}}) {
    auto text = s.Get(l.index);
    ASSERT_TRUE(text) << text.error().Message();
    EXPECT_EQ(*text, l.text);
    EXPECT_EQ(s.Loaded(), l.loaded) << l.index;
  }
  // Index 1000 is one past the last string and gets the same message the sheet reader reports for
  // a bad index.
  auto beyond = s.Get(1000);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().Message(), "invalid shared string index \"1000\"");
}

TEST_F(XlsxTest, APreviewReadsTheSharedStringsOfItsRowsOnlyAndTheLimitsRefuseMore) {
  WriteZip(Path("many.xlsx"), CountingWorkbook(1000, 1000));
  // max_count 300 is below the part's 1000 strings, yet a 100-row preview succeeds, since it only
  // looks up indices 0 to 99.
  SharedStringLimits few;
  few.max_count = 300;
  auto preview = ParseXLSX(Path("many.xlsx"), "Data", 100, few);
  ASSERT_TRUE(preview) << preview.error().Message();
  ASSERT_EQ(preview->size(), 100U);
  EXPECT_EQ(preview->back(), std::vector<std::string>{"s99"});

  SharedStringLimits little_text;
  little_text.max_bytes = 1000;  // "s0" to "s999" hold 3,890 bytes
  struct Case {
    const char* name;
    SharedStringLimits limits;
    std::string error;
  };
  for (const Case& c :
       {Case{"count", few, "more than 300 strings"}, Case{"bytes", little_text, "more than 1000 bytes"}}) {
    SCOPED_TRACE(c.name);
    // Reading every row needs all 1000 strings, so each limit is crossed and the error is expected
    // to match ErrSharedStringsLimit.
    auto all = ParseXLSX(Path("many.xlsx"), "Data", -1, c.limits);
    ASSERT_FALSE(all);
    EXPECT_TRUE(all.error().Is(ErrSharedStringsLimit())) << all.error().Message();
    EXPECT_NE(all.error().Message().find(c.error), std::string::npos) << all.error().Message();
  }
  // With the default limits all strings load, so the last row shows s999.
  auto whole = ParseXLSX(Path("many.xlsx"), "Data", -1);
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->back(), std::vector<std::string>{"s999"});
}

}  // namespace
}  // namespace dataimport
