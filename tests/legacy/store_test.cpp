/*
 * Exercises the project store's two settings tables through StoreProject: the model document kept
 * under the DataState key of settings_Project, key/value rows in settings_ProjectSettingsTable,
 * and the import-column list stored there as a DataTable XML document. Each test writes through
 * the project API, then checks raw rows with Text and Int or reads them back through the matching
 * extract call. The tests also cover letter-case key matching, missing rows, undecodable text and
 * the FindAllBetween helper.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dbtools/pool.hpp"
#include "legacy/model_xml.hpp"
#include "legacy/project_file.hpp"
#include "legacy/store_test_support.hpp"

namespace legacy {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::StoreProject;

XmlModel ModelWith(std::vector<XmlNode> nodes) { return XmlModel{std::move(nodes)}; }

// Builds a categorization node whose table is categorization_<name>, with one fixed dimension so
// that round trips compare a non-empty element.
XmlNode Categorization(std::string name, std::int64_t index) {
  XmlNode n{"Categorization", "categorization_" + name, index, {}};
  n.Element.Categorization.Name = name;
  n.Element.Categorization.Dimensions = {{{"Sales", "Number"}, "Percentage", {80, 15, 5}, "_ABC", 0}};
  return n;
}

// Builds a calculated-column node with a fixed formula string, so the encoded document carries
// formula text.
XmlNode Calculated(std::string name, std::int64_t index) {
  XmlNode n{"CalculatedColumn", "calculated_" + name, index, {}};
  n.Element.CalculatedColumn.Name = name;
  n.Element.CalculatedColumn.DefaultFormula.FormulaString = "[Sales] * 2";
  return n;
}

// ---- model document ----

TEST(ModelStore, InsertAndExtract) {
  StoreProject p;
  const XmlModel model = ModelWith({XmlNode{"Root", "RawData", 0, {}}, Categorization("ABC", 1)});
  // InsertModel returns an error value, so false means success, as with the other write calls
  // here.
  ASSERT_FALSE(p.project.InsertModel(model));
  // The stored text must equal EncodeModel of the model byte for byte.
  EXPECT_EQ(p.Text("SELECT `Value` FROM settings_Project WHERE `Key` = 'DataState'"), EncodeModel(model));
  auto back = p.project.ExtractModel();
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, model);
  // Two rows remain, so the write replaced the value in the existing DataState row rather than
  // adding another.
  EXPECT_EQ(p.Int("SELECT count(*) FROM settings_Project"), 2);
}

TEST(ModelStore, KeyLetterCaseAndMissingRow) {
  StoreProject p;
  // Renaming the key to DATASTATE shows that the key is matched without regard to letter case: the
  // count stays at two and the model reads back.
  p.Script("UPDATE settings_Project SET `Key` = 'DATASTATE' WHERE `Key` = 'DataState'");
  const XmlModel model = ModelWith({Calculated("Margin", 0)});
  ASSERT_FALSE(p.project.InsertModel(model));
  EXPECT_EQ(p.Int("SELECT count(*) FROM settings_Project"), 2);
  EXPECT_EQ(*p.project.ExtractModel(), model);

  // Without the row the write inserts it rather than storing nothing.
  p.Script("DELETE FROM settings_Project WHERE `Key` = 'DATASTATE'");
  auto missing = p.project.ExtractModel();
  ASSERT_FALSE(missing);
  // A missing row surfaces as the pool's no-rows error wrapped with the scanning prefix, and Is
  // lets callers test for that error by identity.
  EXPECT_EQ(missing.error().Message(), "error scanning query result :: sql: no rows in result set");
  EXPECT_TRUE(missing.error().Is(dbtools::ErrNoRows()));
  ASSERT_FALSE(p.project.InsertModel(model));
  EXPECT_EQ(*p.project.ExtractModel(), model);
}

TEST(ModelStore, UndecodableDocument) {
  StoreProject p;
  // A fresh project's DataState value does not decode as a model, so extraction fails with the
  // decoding prefix.
  auto empty = p.project.ExtractModel();
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error().Message(), HasSubstr("error decoding model :: "));
  p.Script(
      "UPDATE settings_Project SET `Value` = '<Nodes><Node><Index>x</Index></Node></Nodes>' WHERE `Key` = 'DataState'");
  auto bad = p.project.ExtractModel();
  ASSERT_FALSE(bad);
  // A non-numeric Index makes the integer parse fail, and the parser's own text follows the
  // prefix.
  EXPECT_THAT(bad.error().Message(), HasSubstr("error decoding model :: strconv.ParseInt: parsing \"x\""));
}

// ---- key/value settings ----

TEST(Settings, UpdateOrInsert) {
  StoreProject p;
  // Writing the same key twice leaves one row, because the second call updates rather than
  // inserts.
  ASSERT_FALSE(p.project.UpdateSetting("Currency", "EUR"));
  ASSERT_FALSE(p.project.UpdateSetting("Currency", "EUR"));  // same value: an update, no second row
  EXPECT_EQ(p.Int("SELECT count(*) FROM settings_ProjectSettingsTable"), 1);
  // The key match ignores letter case, so CURRENCY overwrites the Currency row, and the read below
  // still finds it under the spelling Currency.
  ASSERT_FALSE(p.project.UpdateSetting("CURRENCY", "USD"));  // other letter case updates the row
  // The ten-byte value holds a NUL after the quote; it is stored without the NUL and reads back as
  // it's fine.
  ASSERT_FALSE(p.project.UpdateSetting("Note", std::string("it's\0 fine", 10)));
  // A key made of quote and statement text is stored as a plain key and read back verbatim.
  ASSERT_FALSE(p.project.UpdateSetting("Quote'); DROP TABLE x; --", "v"));

  auto all = p.project.GetAllSettings();
  ASSERT_TRUE(all) << all.error().Message();
  // Three keys: Currency, Note and the quoted one.
  EXPECT_EQ(all->size(), 3u);
  EXPECT_EQ(all->at("Currency"), "USD");
  EXPECT_EQ(all->at("Note"), "it's fine");
  EXPECT_EQ(all->at("Quote'); DROP TABLE x; --"), "v");
}

TEST(Settings, AllSettingsEdgeRows) {
  StoreProject p;
  // Two rows share a key; the map keeps the value of the row read last, here second.
  p.Script("INSERT INTO settings_ProjectSettingsTable VALUES ('K', 'first'), ('K', 'second')");
  EXPECT_EQ(p.project.GetAllSettings()->at("K"), "second");
  // A NULL value cannot be scanned into a string, so the whole read fails rather than skipping
  // that row.
  p.Script("INSERT INTO settings_ProjectSettingsTable VALUES ('N', NULL)");
  auto bad = p.project.GetAllSettings();
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("error scanning query result :: "));
  p.Script("DROP TABLE settings_ProjectSettingsTable");
  auto gone = p.project.GetAllSettings();
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().Message(), HasSubstr("error performing query on settings table :: "));
  // With the table gone, UpdateSetting returns a non-empty error.
  EXPECT_TRUE(p.project.UpdateSetting("K", "v"));
}

TEST(ImportColumns, DocumentTextAndRoundTrip) {
  StoreProject p;
  // One ImportColumns row holds a DataTable document with an inline schema and a diffgram; each
  // row's id and rowOrder come from its position, so the first column gets importColumns1 and
  // rowOrder 0.
  ASSERT_FALSE(p.project.SetImportColumns({{"A", "ID"}, {"B", "Number"}}));
  EXPECT_EQ(
      p.Text("SELECT `Value` FROM settings_ProjectSettingsTable WHERE `Key` = 'ImportColumns'"),
      R"(<?xml version="1.0" encoding="utf-8"?><DataTable><xs:schema id="NewDataSet" xmlns="" )"
      R"(xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:msdata="urn:schemas-microsoft-com:xml-msdata">)"
      R"(<xs:element name="NewDataSet" msdata:IsDataSet="true" msdata:MainDataTable="importColumns" )"
      R"(msdata:UseCurrentLocale="true"><xs:complexType><xs:choice minOccurs="0" maxOccurs="unbounded">)"
      R"(<xs:element name="importColumns"><xs:complexType><xs:sequence><xs:element name="Name" type="xs:string" )"
      R"(minOccurs="0" /><xs:element name="Type" type="xs:string" minOccurs="0" /></xs:sequence></xs:complexType>)"
      R"(</xs:element></xs:choice></xs:complexType></xs:element></xs:schema><diffgr:diffgram )"
      R"(xmlns:msdata="urn:schemas-microsoft-com:xml-msdata" xmlns:diffgr="urn:schemas-microsoft-com:xml-diffgram-v1">)"
      R"(<DocumentElement><importColumns diffgr:id="importColumns1" msdata:rowOrder="0" diffgr:hasChanges="inserted">)"
      R"(<Name>A</Name><Type>ID</Type></importColumns><importColumns diffgr:id="importColumns2" msdata:rowOrder="1" )"
      R"(diffgr:hasChanges="inserted"><Name>B</Name><Type>Number</Type></importColumns></DocumentElement>)"
      R"(</diffgr:diffgram></DataTable>)");
  // Reading turns the Name and Type elements back into two parallel lists in document order.
  auto cols = p.project.ExtractImportColumns();
  ASSERT_TRUE(cols) << cols.error().Message();
  EXPECT_THAT(cols->Names, ElementsAre("A", "B"));
  EXPECT_THAT(cols->Types, ElementsAre("ID", "Number"));

  // Names holding markup survive.
  const std::vector<ImportColumn> odd = {{"R&D <x>", "Text"}, {"a</Name>b", "Number"}, {"\"q\" 's'", "Date"}};
  ASSERT_FALSE(p.project.SetImportColumns(odd));
  cols = p.project.ExtractImportColumns();
  ASSERT_TRUE(cols);
  EXPECT_THAT(cols->Names, ElementsAre("R&D <x>", "a</Name>b", "\"q\" 's'"));
  EXPECT_THAT(cols->Types, ElementsAre("Text", "Number", "Date"));

  // An empty list still writes a document that reads back as two empty lists, and the row is
  // replaced rather than added, leaving one row.
  ASSERT_FALSE(p.project.SetImportColumns({}));
  cols = p.project.ExtractImportColumns();
  ASSERT_TRUE(cols);
  EXPECT_THAT(cols->Names, IsEmpty());
  EXPECT_THAT(cols->Types, IsEmpty());
  EXPECT_EQ(p.Int("SELECT count(*) FROM settings_ProjectSettingsTable"), 1);
}

TEST(ImportColumns, Failures) {
  StoreProject p;
  auto missing = p.project.ExtractImportColumns();
  ASSERT_FALSE(missing);
  // Without an ImportColumns row, the read returns the same wrapped no-rows message as the model
  // read.
  EXPECT_EQ(missing.error().Message(), "error scanning query result :: sql: no rows in result set");
  // The key is inserted in lower case and is still found; its two names against one type fail the
  // length check.
  p.Script(
      "INSERT INTO settings_ProjectSettingsTable VALUES ('importcolumns', "
      "'<Name>A</Name><Name>B</Name><Type>ID</Type>')");
  auto mismatch = p.project.ExtractImportColumns();
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().Message(), "Length of names and types doesn't match");
  // Text written by hand without escaping reads back as it stands.
  p.Script("UPDATE settings_ProjectSettingsTable SET `Value` = '<Name>A & B</Name><Type>Text</Type>'");
  EXPECT_THAT(p.project.ExtractImportColumns()->Names, ElementsAre("A & B"));
}

// Each match is the text between a start marker and the nearest following end marker, and the
// search resumes after that end. Content may span lines, and the unterminated trailing <a>4 yields
// nothing.
TEST(FindAllBetween, ShortestNonOverlapping) {
  EXPECT_THAT(FindAllBetween("<a>1</a><a>2\n3</a><a>4", "<a>", "</a>"), ElementsAre("1", "2\n3"));
  // Markers are literal text, so .* matches just those two characters and leaves an empty string
  // before y.
  EXPECT_THAT(FindAllBetween("x.*y", ".*", "y"), ElementsAre(""));
  EXPECT_THAT(FindAllBetween("none", "<a>", "</a>"), IsEmpty());
}

}  // namespace
}  // namespace legacy
