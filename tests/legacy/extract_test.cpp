/*
 * Tests writing a project's StateTable and RawData tables out as CSV files. The fixture declares
 * both tables through a StoreProject and fills them with rows built to exercise quoting, number
 * forms, date forms and nulls. Each test then extracts into the fixture's temporary directory and
 * compares the file's bytes or substrings. The failure test pins the messages for refused
 * separators, missing folders, unparsable dates, a dropped table and a table declared without
 * columns, and a last test drives FormatDates on its own.
 */
#include "legacy/extract.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "legacy/project_file.hpp"
#include "legacy/store_test_support.hpp"
#include "support/temp_dir.hpp"
#include "util/temp_file.hpp"

namespace legacy {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::StoreProject;

// UTF-8 byte order mark that every extracted file is expected to begin with.
const std::string kBom = "\xEF\xBB\xBF";

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<XmlColumn> columns = {
        {"Id", "ID"}, {"Name", "Text"}, {"Qty", "Number"}, {"Day", "Date"}, {"Cat", "NewABC"}};
    // Both calls return an error value, so ASSERT_FALSE means success; RawData gets only the first
    // two columns.
    ASSERT_FALSE(p.project.SetDataSourceTable({{"StateTable", columns}, {"RawData", {columns[0], columns[1]}}}));
    ASSERT_FALSE(p.project.CreateDatabaseTables());
    // Each row tests its own cases: A2 a separator and a null, A3 a quote and a large number, A4 a
    // newline and an empty date, A5 a leading space and a tiny number, A6 a tab, a leap day with
    // an offset and a non-ASCII letter.
    p.Script(
        "INSERT INTO StateTable VALUES "
        "('A1', 'plain', 12.5, '2023-05-17 00:00:00+00:00', 'A'),"
        "('A2', 'semi;colon', 3, '2023-05-17T00:00:00Z', NULL),"
        "('A3', 'quote\"d', 1234567.5, '2023-05-17 00:00:00', 'B'),"
        "('A4', 'line' || char(10) || 'break', NULL, '', ''),"
        "('A5', ' lead', 0.000015, '2023-01-02', '\\.'),"
        "('A6', 'tab' || char(9) || 'in', -2, '2024-02-29 13:14:15+01:00', 'ü');"
        "INSERT INTO RawData VALUES ('R1', 'x,y'), ('R2', NULL);");
  }

  std::string Path(const std::string& name) { return (out / name).string(); }

  StoreProject p;
  testsupport::TempDir out;
};

// In the default form a field is quoted, with inner quotes doubled, when it holds the semicolon, a
// quote, a newline or a leading space; nulls become empty fields; dates keep only the day; numbers
// take a shortest form, so 1234567.5 becomes 1.2345675e+06 and 0.000015 becomes 1.5e-05.
TEST_F(Extraction, DefaultFormatByteForByte) {
  auto columns = p.project.ExtractStateTable(Path("state.csv"), CsvFormat::Default());
  ASSERT_TRUE(columns) << columns.error().Message();
  EXPECT_THAT(columns->Names, ElementsAre("Id", "Name", "Qty", "Day", "Cat"));
  EXPECT_THAT(columns->Types, ElementsAre("ID", "Text", "Number", "Date", "NewABC"));
  EXPECT_EQ(testsupport::ReadFile(Path("state.csv")), kBom +
                                                          "Id;Name;Qty;Day;Cat\n"
                                                          "A1;plain;12.5;2023-05-17;A\n"
                                                          "A2;\"semi;colon\";3;2023-05-17;\n"
                                                          "A3;\"quote\"\"d\";1.2345675e+06;2023-05-17;B\n"
                                                          "A4;\"line\nbreak\";;;\n"
                                                          "A5;\" lead\";1.5e-05;2023-01-02;\"\\.\"\n"
                                                          "A6;tab\tin;-2;2024-02-29;ü\n");
}

// The separator written as backslash and x comes out as a tab, so the tab field is now quoted and
// the semicolon one is not, and the comma decimal mark turns 12.5 into 12,5.
TEST_F(Extraction, CustomSeparatorsAndDatePattern) {
  ASSERT_TRUE(p.project.ExtractStateTable(Path("tab.csv"), CsvFormat{"\\x", ",", "dd.mm.yyyy"}));
  EXPECT_EQ(testsupport::ReadFile(Path("tab.csv")), kBom +
                                                        "Id\tName\tQty\tDay\tCat\n"
                                                        "A1\tplain\t12,5\t17.05.2023\tA\n"
                                                        "A2\tsemi;colon\t3\t17.05.2023\t\n"
                                                        "A3\t\"quote\"\"d\"\t1,2345675e+06\t17.05.2023\tB\n"
                                                        "A4\t\"line\nbreak\"\t\t\t\n"
                                                        "A5\t\" lead\"\t1,5e-05\t02.01.2023\t\"\\.\"\n"
                                                        "A6\t\"tab\tin\"\t-2\t29.02.2024\tü\n");

  // Only the first character of a longer separator is used, an empty decimal mark drops the point
  // so 12.5 becomes 125, and m/d/yy leaves day and month unpadded.
  ASSERT_TRUE(p.project.ExtractStateTable(Path("multi.csv"), CsvFormat{"ü|", "", "m/d/yy"}));
  const std::string multi = testsupport::ReadFile(Path("multi.csv"));
  EXPECT_THAT(multi, HasSubstr("A1üplainü125ü5/17/23üA\n"));
  EXPECT_THAT(multi, HasSubstr("A6ütab\tinü-2ü2/29/24ü\"ü\"\n"));

  ASSERT_FALSE(p.project.ExtractRawData(Path("raw.csv"), CsvFormat{",;", ".", "yyyy-mm-dd"}));
  EXPECT_EQ(testsupport::ReadFile(Path("raw.csv")), kBom + "Id,Name\nR1,\"x,y\"\nR2,\n");
}

TEST_F(Extraction, Failures) {
  // A separator the record writer refuses.
  auto quote = p.project.ExtractStateTable(Path("q.csv"), CsvFormat{"\"", ".", "yyyy-mm-dd"});
  ASSERT_FALSE(quote);
  EXPECT_EQ(quote.error().Message(), "csv: invalid field or comment delimiter");
  util::Error raw = p.project.ExtractRawData(Path("r.csv"), CsvFormat{"", ".", "yyyy-mm-dd"});
  EXPECT_EQ(raw.Message(), "error writing column names ([Id Name]) :: csv: invalid field or comment delimiter");

  auto folder = p.project.ExtractStateTable((out / "missing" / "x.csv").string(), CsvFormat::Default());
  ASSERT_FALSE(folder);
  // The two extract calls word this message differently, and each is checked as written.
  EXPECT_THAT(folder.error().Message(), StartsWith("error creaing file ("));
  EXPECT_THAT(p.project.ExtractRawData((out / "missing" / "x.csv").string(), CsvFormat::Default()).Message(),
              StartsWith("error creating file ("));

  // One row whose date cannot be parsed fails the whole extraction, and the message quotes the
  // stored value.
  p.Script("INSERT INTO StateTable VALUES ('A7', 'n', 1, '17.05.2023 10:00', 'C')");
  auto date = p.project.ExtractStateTable(Path("d.csv"), CsvFormat::Default());
  ASSERT_FALSE(date);
  EXPECT_THAT(date.error().Message(), StartsWith("error parsing date (17.05.2023 10:00) :: parsing time "));
  p.Script("UPDATE StateTable SET Day = 'garbage' WHERE Id = 'A7'");
  EXPECT_THAT(p.project.ExtractStateTable(Path("d.csv"), CsvFormat::Default()).error().Message(),
              StartsWith("error parsing date (garbage) :: "));

  p.Script("DROP TABLE StateTable");
  auto query = p.project.ExtractStateTable(Path("s.csv"), CsvFormat::Default());
  ASSERT_FALSE(query);
  EXPECT_THAT(query.error().Message(), StartsWith("error doing query (SELECT COALESCE(`Id`, '') AS `Id`, "));

  // With the table declared but given no columns, extraction fails before any file is created.
  ASSERT_FALSE(p.project.SetDataSourceTable({{"StateTable", {}}}));
  auto none = p.project.ExtractStateTable(Path("none.csv"), CsvFormat::Default());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "No StateTable table in db");
  EXPECT_FALSE(std::filesystem::exists(Path("none.csv")));
  EXPECT_EQ(p.project.ExtractRawData(Path("none.csv"), CsvFormat::Default()).Message(), "No RawData table in db");
}

TEST_F(Extraction, TemporaryFiles) {
  auto file = p.project.ExtractStateTableToTempFile();
  ASSERT_TRUE(file) << file.error().Message();
  const std::filesystem::path path(file->Path);
  EXPECT_THAT(path.filename().string(), StartsWith("csv_output_"));
  EXPECT_EQ(path.parent_path(), util::TempDir());
  EXPECT_THAT(file->Names, ElementsAre("Id", "Name", "Qty", "Day", "Cat"));
  EXPECT_THAT(testsupport::ReadFile(path), StartsWith(kBom + "Id;Name;Qty;Day;Cat\nA1;plain;12.5;2023-05-17;A\n"));
  std::filesystem::remove(path);

  // Separator, decimal mark and date pattern are passed as strings; with a comma as both, 12,5
  // must be quoted.
  auto custom = p.project.ExtractStateTableToTempFileCustom(",", ",", "yyyy/mm/dd");
  ASSERT_TRUE(custom);
  EXPECT_THAT(testsupport::ReadFile(*custom), HasSubstr("\nA1,plain,\"12,5\",2023/05/17,A\n"));
  std::filesystem::remove(*custom);
}

TEST(FormatDates, StoredForms) {
  struct Case {
    std::string stored;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"2023-05-17 00:00:00+00:00", "17/05/2023"},
      {"2023-05-17T00:00:00Z", "17/05/2023"},
      {"2023-05-17 00:00:00", "17/05/2023"},
      {"2023-05-17", "17/05/2023"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = FormatDates(c.stored, "02/01/2006");
    ASSERT_TRUE(got) << c.stored << ": " << got.error().Message();
    EXPECT_EQ(*got, c.written);
  }
  // A time of day other than midnight, an impossible calendar date and plain text are all refused.
  for (std::string bad : {"2023-05-17T10:00:00Z", "2023-02-30 00:00:00", "x y"}) {
    auto got = FormatDates(bad, "02/01/2006");
    ASSERT_FALSE(got) << bad;
    EXPECT_THAT(got.error().Message(), StartsWith("error parsing date (" + bad + ") :: "));
  }
}

}  // namespace
}  // namespace legacy
