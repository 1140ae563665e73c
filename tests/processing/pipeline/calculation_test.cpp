// The calculation node: a packed project fed with a data file of the run, evaluated and
// written out; expected values worked out by hand from the fixture.

#include "processing/pipeline/calculation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dates/dates.hpp"
#include "legacy/project_file.hpp"
#include "processing/pipeline/runner.hpp"
#include "support/pipeline_helpers.hpp"
#include "support/pipeline_project.hpp"
#include "support/temp_dir.hpp"

namespace processing {
namespace {

using namespace processing::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::vector<legacy::ImportColumn> kColumns = {
    {"Id", "ID"}, {"Name", "Text"}, {"Sales", "Number"}, {"Day", "Date"}};

// Sales >= 100 is A, >= 10 is B, the rest C; Double is twice the sales.
legacy::XmlModel Model() {
  // Worked from the thresholds 100, 10, 0 on Sales: i1 has 100.5, which is at least 100, so A, and
  // Double is 201; i2 has 50, so B and 100; i3 has 5, so C and 10.
  return legacy::XmlModel{
      {Root(), Calc("Double", "[Sales] * 2"), Cat("ABC", {Dim("Sales", "ActualValues", {100, 10, 0})})}};
}

// The project as the setup carries it: no rows yet, the import settings of the data file.
std::string ProjectBytes(const TempDir& dir,
                         std::map<std::string, std::string> settings = testsupport::ImportSettings()) {
  // The project is packed in a scratch directory and only its bytes are returned, because the
  // harness hands the node the project as file content inside the setup. The last, empty member
  // leaves the project without rows.
  const auto path = dir / "model.tulx";
  testsupport::WritePackedProject(path, {kColumns, Model(), std::move(settings), {}});
  return ReadFile(path);
}

// The data starts with a UTF-8 byte order mark, which is why the node logs "UTF-8 BOM". The third
// row quotes a name that holds the separator, and the written result must quote it again.
const std::string kData =
    "\xEF\xBB\xBFId;Name;Sales;Day\n"
    "i1;\xC3\x84pfel;100.5;2024-03-01\n"
    "i2;Birnen;50;2024-03-02\n"
    "i3;\"Kiwi; gr\xC3\xBCn\";5;2024-03-03\n";

setup::CalculationOutput Csv(const std::string& file, const setup::FileDescription& d) {
  // The CSV settings travel as a JSON string in the third member of the output, next to the type
  // "csv" and the target file name.
  setup::Json j = setup::CsvCalculationOutput{d};
  return {"csv", file, j.dump()};
}

// Only Sales (index 2) gets comma decimals and only Day (index 4) gets dd.mm.yyyy. So 100.5 is
// written as 100,5 and 2024-03-01 as 01.03.2024, while Double at index 3 keeps the point.
setup::FileDescription ResultDesc() {
  auto d = testsupport::SemicolonDesc(
      {{"Id", "id"}, {"Name", "text"}, {"Sales", "decimal"}, {"Double", "decimal"}, {"Day", "date"}, {"ABC", "text"}});
  d.Columns[2].Options.DecimalSeparator = ",";
  d.Columns[4].Options.DateFormat = "dd.mm.yyyy";
  return d;
}

// The node's temporaries go to tmp through the temp provider, kept apart from the setup directory
// under base, so TempEmpty can show that the node cleaned up after itself.
struct Harness {
  TempDir base;
  TempDir tmp;
  std::shared_ptr<testsupport::LogLines> log = std::make_shared<testsupport::LogLines>();
  std::shared_ptr<ProcessingManager> m = New({WithLogger(log)});
  setup::Setup s;
  RunArgs args;
  SetupRunStatistics stats;
  setup::Calculation calc;

  explicit Harness(std::string project = "") {
    // A false error means the setup directory base/acme_1 was created. Dir() and the data file
    // paths rely on that name.
    EXPECT_FALSE(m->setupDirectory(base.path().string(), "1", "acme"));
    m->tmpProvider = tmpfiles::NewTempProvider(tmp.path());
    // The project bytes become the setup file model.tulx. When no project is passed they are
    // empty, and any attempt to open them fails.
    s.Files.push_back({"model.tulx", project, 0});
    calc.InputFile = "data";
    calc.ModelFile = "model.tulx";
  }
  // The input database is closed in the destructor body, which runs while the temporary
  // directories still exist.
  ~Harness() { (void)m->CloseInputDB(); }
  std::filesystem::path Dir() const { return base / "acme_1"; }
  NodeResult Run(bool* done = nullptr) {
    // The node starts with Done false. Run copies out whatever ProcessCalculationNode leaves in
    // it, so tests can check whether the node marked itself finished.
    setup::Node node{"calculation", "data --> model.tulx", false, calc, {}, {}};
    RunState run{*m, s, args, stats, util::Context::Background(), TimePoint()};
    NodeResult r = ProcessCalculationNode(run, node);
    if (done) *done = node.Done;
    return r;
  }
  // Every cell is returned as text. A failed query fails the test but still yields an empty
  // result, so a check on the result does not crash.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    auto db = m->GetInputDB();
    auto rows = db->Query(util::Context::Background(), sql);
    EXPECT_TRUE(rows) << rows.error().Message();
    while (rows && rows->Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < rows->ColumnCount(); ++i) row.push_back(rows->Text(i));
      out.push_back(row);
    }
    return out;
  }
  bool TempEmpty() const { return std::filesystem::is_empty(tmp.path()); }
};

TEST(CalculationNode, ReloadsEvaluatesAndWritesBothOutputKinds) {
  TempDir scratch;
  Harness h(ProjectBytes(scratch));
  WriteFile(h.Dir() / "data", kData);
  h.calc.Outputs = {Csv("result", ResultDesc()), {"project", "out.tulx", ""}};
  bool done = false;
  // The stamp taken before the run is the lower bound for ImportedDateTime below.
  const auto before = dates::LocalNow();
  NodeResult r = h.Run(&done);
  ASSERT_FALSE(r.err) << r.err.Message() << "\n" << h.log->All();
  EXPECT_TRUE(done);
  EXPECT_TRUE(h.log->Has("Using charset: UTF-8 BOM for import"));

  EXPECT_EQ(ReadFile(h.Dir() / "result"),
            "Id;Name;Sales;Double;Day;ABC\n"
            "i1;\xC3\x84pfel;100,5;201;01.03.2024;A\n"
            "i2;Birnen;50;100;02.03.2024;B\n"
            "i3;\"Kiwi; gr\xC3\xBCn\";5;10;03.03.2024;C\n");
  // The file is loaded by its own description (comma decimals read back as numbers).
  EXPECT_THAT(h.Rows("SELECT Id, Sales, ABC FROM result ORDER BY Id"),
              ElementsAre(ElementsAre("i1", "100.5", "A"), ElementsAre("i2", "50", "B"), ElementsAre("i3", "5", "C")));

  // The project copy holds the new raw rows (dates as timestamps), results and time stamps.
  auto out = legacy::Open(h.Dir() / "out.tulx");
  ASSERT_TRUE(out) << out.error().Message();
  std::vector<std::string> days;
  {
    auto raw = (*out)->Db.Query(util::Context::Background(), "SELECT Id, Day FROM RawData ORDER BY Id");
    ASSERT_TRUE(raw);
    while (raw->Next()) days.push_back(raw->Text(0) + " " + raw->Text(1));
  }
  EXPECT_THAT(days, ElementsAre("i1 2024-03-01 00:00:00", "i2 2024-03-02 00:00:00", "i3 2024-03-03 00:00:00"));
  auto settings = (*out)->GetAllSettings();
  ASSERT_TRUE(settings);
  auto imported = dates::ParseSettingsDateTime(settings->at("ImportedDateTime"));
  ASSERT_TRUE(imported) << settings->at("ImportedDateTime");
  // One second of slack lets a stamp stored in whole seconds still pass, even though it can fall
  // just before the clock reading.
  EXPECT_GE(*imported, before - std::chrono::seconds(1));
  EXPECT_TRUE(dates::ParseSettingsDateTime(settings->at("ImportedFileModifiedDateTime")));
  // Delete returns an error value, so false means the project copy was removed and the test leaves
  // nothing behind.
  EXPECT_FALSE((*out)->Delete());
  // The model copy and the packed project are gone.
  EXPECT_TRUE(h.TempEmpty());
}

TEST(CalculationNode, NoOutputsOpensNothing) {
  // Success here shows the node returns before it ever opens the project, because the project file
  // is empty.
  Harness h;  // the setup's project file is empty: opening it would fail
  bool done = false;
  NodeResult r = h.Run(&done);
  EXPECT_FALSE(r.err) << r.err.Message();
  EXPECT_TRUE(done);
  EXPECT_TRUE(h.log->Has("Nothing to do - no outputs for calculation"));
}

TEST(CalculationNode, ACsvOutputWithoutColumnsWritesAnEmptyFileAndLoadsNothing) {
  TempDir scratch;
  Harness h(ProjectBytes(scratch));
  WriteFile(h.Dir() / "data", kData);
  auto empty = ResultDesc();
  empty.Columns.clear();
  h.calc.Outputs = {Csv("nothing", empty)};
  bool done = false;
  NodeResult r = h.Run(&done);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_TRUE(done);
  EXPECT_EQ(ReadFile(h.Dir() / "nothing"), "");
  EXPECT_TRUE(h.log->Has("WARNING: No columns in calculation output: nothing"));
  // The empty file is not loaded: no table named nothing appears in sqlite_master.
  EXPECT_TRUE(h.Rows("SELECT name FROM sqlite_master WHERE name = 'nothing'").empty());
}

TEST(CalculationNode, Failures) {
  struct Case {
    std::string name;
    std::vector<setup::CalculationOutput> outputs;
    std::string data;
    std::string want;
    // An empty string skips the check. Otherwise the named file must remain on disk after a later
    // output failed.
    std::string written;  // a file an earlier output wrote before the failure
  };
  auto missing = ResultDesc();
  missing.Columns.push_back({"Nope", "text", {}, ""});
  auto charset = ResultDesc();
  charset.Charset = "Latin-9";
  const std::vector<Case> cases = {
      {"unknown output type after a written one",
       {{"project", "copy.tulx", ""}, {"xlsx", "x", ""}},
       kData,
       "unknown calculation output type: xlsx",
       "copy.tulx"},
      {"a column not in the state table",
       {Csv("r", missing)},
       kData,
       "column not found in output from project: Nope",
       ""},
      {"an unknown charset", {Csv("r", charset)}, kData, "unknown charset for file (r): Latin-9", ""},
      {"a data file missing", {Csv("r", ResultDesc())}, "", "data", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    Harness h(ProjectBytes(scratch));
    // For the case with empty data no data file is written at all, and the error only has to
    // mention the input name "data".
    if (!c.data.empty()) WriteFile(h.Dir() / "data", c.data);
    h.calc.Outputs = c.outputs;
    // Done starts true so that a false value after the run proves the node cleared it on failure.
    bool done = true;
    NodeResult r = h.Run(&done);
    ASSERT_TRUE(r.err);
    EXPECT_THAT(r.err.Message(), HasSubstr(c.want));
    EXPECT_FALSE(done);
    if (!c.written.empty()) {
      EXPECT_TRUE(std::filesystem::exists(h.Dir() / c.written));
    }
    // Every failure path must still remove the model copy and the packed project from the temp
    // directory.
    EXPECT_TRUE(h.TempEmpty());
  }
}

TEST(CalculationNode, ColumnNotFoundOnlyAtTheFirstRow) {
  // With no data rows the output gets its header and the node succeeds.
  TempDir scratch;
  Harness h(ProjectBytes(scratch));
  // The data holds only a header. The unknown column Nope is never looked up, so only the header
  // line is written.
  WriteFile(h.Dir() / "data", "Id;Name;Sales;Day\n");
  auto missing = ResultDesc();
  missing.Columns = {{"Id", "id", {}, ""}, {"Nope", "text", {}, ""}};
  h.calc.Outputs = {Csv("r", missing)};
  NodeResult r = h.Run();
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(ReadFile(h.Dir() / "r"), "Id;Nope\n");
}

// Latin-1 text as UTF-16 little-endian units.
std::string Utf16le(std::string_view latin1) {
  std::string out;
  for (char c : latin1) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(CalculationNode, CharsetOfTheDataFile) {
  struct Case {
    std::string setting;
    std::string data;
    std::string charset;
    std::string name;  // the stored Name of i1
  };
  const std::string latin = "Id;Name;Sales;Day\ni1;\xC4pfel;1;2024-03-01\n";  // Windows-1252 "Äpfel"
  // Taken in order: a matching setting without a mark decodes Windows-1252. The lowercase spelling
  // is not matched and falls back to UTF-8. A UTF-8 mark wins over the setting. An empty setting
  // with a UTF-16 LE mark is still detected from the mark.
  const std::vector<Case> cases = {
      {"Windows-1252", latin, "Windows1252", "\xC3\x84pfel"},
      {"windows-1252", "Id;Name;Sales;Day\ni1;plain;1;2024-03-01\n", "UTF-8", "plain"},
      {"Windows-1252", "\xEF\xBB\xBFId;Name;Sales;Day\ni1;\xC3\x84pfel;1;2024-03-01\n", "UTF-8 BOM", "\xC3\x84pfel"},
      {"", "\xFF\xFE" + Utf16le("Id;Name;Sales;Day\ni1;\xC4pfel;1;2024-03-01\n"), "UTF-16 LE BOM", "\xC3\x84pfel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    TempDir scratch;
    auto settings = testsupport::ImportSettings();
    settings["ImportEncoding"] = c.setting;
    Harness h(ProjectBytes(scratch, settings));
    WriteFile(h.Dir() / "data", c.data);
    h.calc.Outputs = {Csv("r", testsupport::SemicolonDesc({{"Id", "id"}, {"Name", "text"}}))};
    NodeResult r = h.Run();
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_TRUE(h.log->Has("Using charset: " + c.charset + " for import")) << h.log->All();
    EXPECT_EQ(ReadFile(h.Dir() / "r"), "Id;Name\ni1;" + c.name + "\n");
  }
}

TEST(CalculationNode, ByteOrderMarkOfTheFirstLine) {
  TempDir dir;
  struct Case {
    std::string bytes;
    bool utf8, utf16;
  };
  // 70000 bytes exceed the 64 KiB read, so this first line has no end within the read and the mark
  // in front of it is not reported.
  const std::string long_line(70000, 'x');
  // Taken in order: a mark is seen with or without following text. Two of its three bytes are not
  // enough. The UTF-16 mark is reported only by its own check. A mark after the first line does
  // not count. An empty file has no mark.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF"
       "a;b\n",
       true, false},
      {"\xEF\xBB\xBF", true, false},
      {"\xEF\xBB", false, false},
      {"\xFF\xFE"
       "a\0\n\0",
       false, true},
      {"a;b\n\xEF\xBB\xBF", false, false},
      {"\xEF\xBB\xBF" + long_line + "\n", false, false},  // first line beyond the 64 KiB read
      {"", false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    WriteFile(dir / "f", cases[i].bytes);
    EXPECT_EQ(IsFileUTF8BOM(dir / "f"), cases[i].utf8);
    EXPECT_EQ(IsFileUTF16LEBOM(dir / "f"), cases[i].utf16);
  }
  // A file that does not exist reports no mark instead of an error.
  EXPECT_FALSE(IsFileUTF8BOM(dir / "missing"));
}

}  // namespace
}  // namespace processing
