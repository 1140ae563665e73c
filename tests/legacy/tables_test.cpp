/*
 * Tests how the data-source table list is derived, encoded and turned into database tables.
 * BuildDataSourceTables merges the stored list with tables derived from the import columns and
 * model nodes, and EncodeTables and DecodeTables convert the list to and from XML, with JSON forms
 * alongside. The DataTables fixture stores import columns and a settings table entry, then checks
 * the Generate, Create and lookup calls against the DDL in sqlite_master and row counts. It covers
 * rollback on failure and the letter-case rules for table, type and key names.
 */
#include "legacy/tables.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "legacy/project_file.hpp"
#include "legacy/store_test_support.hpp"
#include "legacy/table_lookup.hpp"

namespace legacy {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::StoreProject;

// Sets the element name only for the four types that carry one; Root and other types keep an empty
// element.
XmlNode Node(std::string type, std::string table, std::string name) {
  XmlNode n{type, table, 0, {}};
  if (type == "Categorization") n.Element.Categorization.Name = name;
  if (type == "CalculatedColumn") n.Element.CalculatedColumn.Name = name;
  if (type == "MatrixFormula") n.Element.MatrixFormula.Name = name;
  if (type == "Report") n.Element.Report.Name = name;
  return n;
}

// Returns the first table with exactly this name, or null when there is none.
const XmlTable* Find(const std::vector<XmlTable>& tables, std::string_view name) {
  for (const auto& t : tables) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

std::vector<XmlColumn> Cols(std::initializer_list<XmlColumn> c) { return c; }

TEST(DataSourceTables, SingleIdColumn) {
  const XmlModel model{{Node("Root", "RawData", ""), Node("Categorization", "categorization_ABC", "ABC"),
                        Node("Report", "report_R", "R"), Node("CalculatedColumn", "calculated_M", "M")}};
  // Order: the two settings tables, then one table per model node in node order, then RawData,
  // FilteredData and StateTable; Root and Report nodes add no table.
  const auto tables = BuildDataSourceTables({{"ItemNo", "ID"}, {"Sales", "Number"}}, model, {});
  std::vector<std::string> names;
  for (const auto& t : tables) names.push_back(t.Name);
  EXPECT_THAT(names, ElementsAre("settings_Project", "settings_ProjectSettingsTable", "categorization_ABC",
                                 "calculated_M", "RawData", "FilteredData", "StateTable"));
  // With nothing stored, the settings tables have no columns.
  EXPECT_EQ(tables[0].Columns, Cols({}));
  // A single ID column becomes the key of each node table and is followed by the node's own
  // column: NewABC for categorizations, Number for calculated columns.
  EXPECT_EQ(Find(tables, "categorization_ABC")->Columns, Cols({{"ItemNo", "ID"}, {"ABC", "NewABC"}}));
  EXPECT_EQ(Find(tables, "calculated_M")->Columns, Cols({{"ItemNo", "ID"}, {"M", "Number"}}));
  EXPECT_EQ(Find(tables, "RawData")->Columns, Cols({{"ItemNo", "ID"}, {"Sales", "Number"}}));
  EXPECT_EQ(Find(tables, "FilteredData")->Columns, Find(tables, "RawData")->Columns);
  // StateTable is the raw columns followed by each node column in node order.
  EXPECT_EQ(Find(tables, "StateTable")->Columns,
            Cols({{"ItemNo", "ID"}, {"Sales", "Number"}, {"ABC", "NewABC"}, {"M", "Number"}}));
}

TEST(DataSourceTables, CompositeKeyOfTwoIdColumns) {
  const XmlModel model{{Node("MatrixFormula", "matrixformula_F", "F")}};
  const std::vector<XmlTable> stored = {{"settings_Project", {{"Key", "Text"}, {"Value", "Text"}}},
                                        {"RawData", {{"old", "Text"}}}};
  // With two ID columns, each keeps its name but becomes Text, and a combined ID column Shop_Item,
  // joined with _ in column order, is appended and serves as the key of node tables.
  const auto tables =
      BuildDataSourceTables({{"Shop", "ID"}, {"Qty", "Number"}, {"Item", "ID"}, {"Day", "Date"}}, model, stored);
  // A stored settings entry is kept as stored, while the stored RawData is replaced by the derived
  // one.
  EXPECT_EQ(tables[0], stored[0]);
  // A settings table missing from the stored list is added with no columns.
  EXPECT_EQ(tables[1], (XmlTable{"settings_ProjectSettingsTable", {}}));
  const auto raw = Cols({{"Shop", "Text"}, {"Qty", "Number"}, {"Item", "Text"}, {"Day", "Date"}, {"Shop_Item", "ID"}});
  EXPECT_EQ(Find(tables, "RawData")->Columns, raw);
  EXPECT_EQ(Find(tables, "FilteredData")->Columns, raw);
  auto state = raw;
  state.push_back({"F", "Number"});
  EXPECT_EQ(Find(tables, "StateTable")->Columns, state);
  EXPECT_EQ(Find(tables, "matrixformula_F")->Columns, Cols({{"Shop_Item", "ID"}, {"F", "Number"}}));

  // Without ID columns the key column has an empty name.
  const auto none = BuildDataSourceTables({{"Sales", "Number"}}, model, {});
  // With no ID column, node tables get a key with an empty name and RawData gets no key column.
  EXPECT_EQ(Find(none, "matrixformula_F")->Columns, Cols({{"", "ID"}, {"F", "Number"}}));
  EXPECT_EQ(Find(none, "RawData")->Columns, Cols({{"Sales", "Number"}}));
}

TEST(DataSourceTables, DocumentText) {
  const std::vector<XmlTable> tables = {{"settings_Project", {}}, {"R&D", {{"a\"b", "Text"}, {"N", "Number"}}}};
  // Names are escaped in the XML text: & becomes &amp; in an element and a double quote becomes
  // &#34; in an attribute.
  const std::string text = EncodeTables(tables);
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tables><Table><Name>settings_Project</Name><Columns></Columns>"
            "</Table><Table><Name>R&amp;D</Name><Columns><Column Name=\"a&#34;b\" ColumnType=\"Text\"></Column>"
            "<Column Name=\"N\" ColumnType=\"Number\"></Column></Columns></Table></Tables>");
  EXPECT_EQ(*DecodeTables(text), tables);
  // Decoding ignores the root element's name and any unknown elements, keeping only Table entries
  // with their Name.
  EXPECT_EQ(*DecodeTables("<Other><Table><Name>T</Name><X/></Table><Y/></Other>"), (std::vector<XmlTable>{{"T", {}}}));
  // Empty text is an error rather than an empty list.
  EXPECT_FALSE(DecodeTables(""));
}

TEST(DataSourceTables, JsonForms) {
  const XmlTable table{"T", {{"A", "ID"}, {"B", "Number"}}};
  // ordered_json keeps insertion order, so Name comes before Columns, and a column's type appears
  // under ColumnType.
  const nlohmann::ordered_json j = table;
  EXPECT_EQ(j.dump(), R"({"Name":"T","Columns":[{"Name":"A","ColumnType":"ID"},{"Name":"B","ColumnType":"Number"}]})");
  EXPECT_EQ(j.get<XmlTable>(), table);
  const nlohmann::ordered_json c = ImportColumn{"Qty", "Number"};
  EXPECT_EQ(c.dump(), R"({"Name":"Qty","ColumnType":"Number"})");
  // A missing ColumnType reads as an empty type rather than failing.
  EXPECT_EQ(nlohmann::ordered_json::parse(R"({"Name":"Qty"})").get<ImportColumn>(), (ImportColumn{"Qty", ""}));
}

class DataTables : public ::testing::Test {
 protected:
  // Every fixture test starts with two ID columns, so derived tables get the Shop_Item key, plus a
  // column name that needs sanitizing; the stored list holds only settings_Project.
  void SetUp() override {
    ASSERT_FALSE(p.project.SetImportColumns(
        {{"Shop", "ID"}, {"Item", "ID"}, {"Qty", "Number"}, {"Day", "Date"}, {"we'ird [x]", "Text"}}));
    ASSERT_FALSE(p.project.SetDataSourceTable({{"settings_Project", {{"Key", "Text"}, {"Value", "Text"}}}}));
  }

  // Reads the CREATE statement that SQLite keeps in sqlite_master for the named table.
  std::string Ddl(const std::string& table) {
    return p.Text("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'");
  }

  StoreProject p;
};

TEST_F(DataTables, GenerateStoresTheDocument) {
  const XmlModel model{{Node("Categorization", "categorization_ABC", "ABC")}};
  ASSERT_FALSE(p.project.InsertModel(model));
  // The generated list is built from the stored import columns and the model and is written under
  // the DataSource key, as the last check shows.
  ASSERT_FALSE(p.project.GenerateDataSourceTableNew());
  auto tables = p.project.GetDataSourceTable();
  ASSERT_TRUE(tables) << tables.error().Message();
  // Six tables: the two settings tables, categorization_ABC, RawData, FilteredData and StateTable.
  ASSERT_EQ(tables->size(), 6u);
  // The settings_Project columns stored in SetUp are kept.
  EXPECT_EQ((*tables)[0], (XmlTable{"settings_Project", {{"Key", "Text"}, {"Value", "Text"}}}));
  EXPECT_EQ((*tables)[2], (XmlTable{"categorization_ABC", {{"Shop_Item", "ID"}, {"ABC", "NewABC"}}}));
  EXPECT_EQ(p.Text("SELECT `Value` FROM settings_Project WHERE `Key` = 'DataSource'"), EncodeTables(*tables));
}

TEST_F(DataTables, CreateDeclaresColumnsAndTheCompositeKey) {
  ASSERT_FALSE(p.project.GenerateDataSourceTableNewFromModel(
      XmlModel{{Node("CalculatedColumn", "calculated_M", "M"), Node("Categorization", "categorization_C", "C")}}));
  // In the DDL, Text and NewABC become VarChar(255) COLLATE UTF8CI, the combined ID key becomes
  // plain VarChar(255), Number becomes Decimal and Date becomes Timestamp. Shop and Item are Text
  // because there are two ID columns, and we'ird [x] appears sanitized inside backticks.
  ASSERT_FALSE(p.project.CreateDatabaseTables());
  EXPECT_EQ(Ddl("RawData"),
            "CREATE TABLE `RawData` (`Shop` VarChar(255) COLLATE UTF8CI, `Item` VarChar(255) COLLATE UTF8CI, "
            "`Qty` Decimal, `Day` Timestamp, `we´ird _x_` VarChar(255) COLLATE UTF8CI, `Shop_Item` VarChar(255))");
  EXPECT_EQ(Ddl("StateTable"),
            "CREATE TABLE `StateTable` (`Shop` VarChar(255) COLLATE UTF8CI, `Item` VarChar(255) COLLATE UTF8CI, "
            "`Qty` Decimal, `Day` Timestamp, `we´ird _x_` VarChar(255) COLLATE UTF8CI, `Shop_Item` VarChar(255), "
            "`M` Decimal, `C` VarChar(255) COLLATE UTF8CI)");
  EXPECT_EQ(Ddl("calculated_M"), "CREATE TABLE `calculated_M` (`Shop_Item` VarChar(255), `M` Decimal)");
  EXPECT_EQ(Ddl("FilteredData").substr(0, 30), "CREATE TABLE `FilteredData` (`");
  // The settings tables are left alone.
  EXPECT_EQ(p.Int("SELECT count(*) FROM settings_Project"), 2);

  // Re-creating empties the data tables; the variant without raw data keeps RawData.
  p.Script("INSERT INTO RawData (Shop) VALUES ('s'); INSERT INTO StateTable (Shop) VALUES ('s')");
  ASSERT_FALSE(p.project.CreateDatabaseTablesExcludingRawData());
  EXPECT_EQ(p.Int("SELECT count(*) FROM RawData"), 1);
  EXPECT_EQ(p.Int("SELECT count(*) FROM StateTable"), 0);
  // The full variant also empties RawData.
  ASSERT_FALSE(p.project.CreateDatabaseTables());
  EXPECT_EQ(p.Int("SELECT count(*) FROM RawData"), 0);
}

TEST_F(DataTables, CreateSkipsSettingsTablesAndSanitisesNames) {
  // Create skips names starting with settings_ in exactly that case but creates Settings_X. The
  // excluding variant also skips rawdata as RawData regardless of case, and a name with a backtick
  // and a bracket is created under its sanitized form.
  ASSERT_FALSE(p.project.SetDataSourceTable({{"settings_X", {{"a", "Text"}}},
                                             {"Settings_X", {{"a", "Text"}}},
                                             {"rawdata", {{"a", "Text"}}},
                                             {"bad`name]; DROP TABLE settings_Project; --", {{"a", "Text"}}}}));
  ASSERT_FALSE(p.project.CreateDatabaseTablesExcludingRawData());
  EXPECT_EQ(p.Int("SELECT count(*) FROM sqlite_master WHERE name = 'settings_X'"), 0);
  EXPECT_EQ(p.Int("SELECT count(*) FROM sqlite_master WHERE name = 'Settings_X'"), 1);
  EXPECT_EQ(p.Int("SELECT count(*) FROM sqlite_master WHERE name = 'rawdata'"), 0);
  EXPECT_EQ(p.Int("SELECT count(*) FROM sqlite_master WHERE name = 'bad´name_; DROP TABLE settings_Project; --'"), 1);
  // settings_Project still has its two rows, so the text in the odd name stayed inside its quotes.
  EXPECT_EQ(p.Int("SELECT count(*) FROM settings_Project"), 2);
  ASSERT_FALSE(p.project.CreateDatabaseTables());
  EXPECT_EQ(p.Int("SELECT count(*) FROM sqlite_master WHERE name = 'rawdata'"), 1);
}

TEST_F(DataTables, FailingCreateRollsBack) {
  ASSERT_FALSE(p.project.SetDataSourceTable({{"A", {{"a", "Text"}}}}));
  ASSERT_FALSE(p.project.CreateDatabaseTables());
  p.Script("INSERT INTO A VALUES ('kept')");
  // The second list changes A's column and adds a table with no columns, and SQLite rejects a
  // CREATE TABLE without columns.
  ASSERT_FALSE(p.project.SetDataSourceTable({{"A", {{"b", "Text"}}}, {"Empty", {}}}));
  util::Error err = p.project.CreateDatabaseTables();
  ASSERT_TRUE(err);
  // A keeps its row and Empty does not exist, so the failed create undid all its table changes
  // together.
  EXPECT_EQ(p.Int("SELECT count(*) FROM A"), 1);
  EXPECT_EQ(p.Int("SELECT count(*) FROM sqlite_master WHERE name = 'Empty'"), 0);
  // Duplicate column names also fail the create and leave A as it was.
  ASSERT_FALSE(p.project.SetDataSourceTable({{"A", {{"b", "Text"}, {"b", "Number"}}}}));
  EXPECT_TRUE(p.project.CreateDatabaseTables());
  EXPECT_EQ(p.Int("SELECT count(*) FROM A"), 1);
}

TEST_F(DataTables, Lookups) {
  ASSERT_FALSE(p.project.SetDataSourceTable(
      {{"StateTable", {{"Id", "ID"}, {"we'ird [x]", "Text"}, {"Sales", "Number"}, {"Id2", "ID"}}},
       {"StateTable", {{"Later", "ID"}}},
       {"T", {{"Id", "ID"}, {"we'ird [x]", "Text"}}}}));
  // The setup lists the stored names unsanitized, with their types, for the named table.
  auto setup = p.project.ExtractTableSetup("T");
  ASSERT_TRUE(setup) << setup.error().Message();
  EXPECT_THAT(setup->Names, ElementsAre("Id", "we'ird [x]"));
  EXPECT_THAT(setup->Types, ElementsAre("ID", "Text"));
  // The list is read from the given settings table under the lower-case key datasource. The select
  // list sanitizes each name and turns NULL into an empty string.
  auto data = ExtractTableDataTx(util::Context::Background(), p.project.Db, "settings_Project", "datasource", "T");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->ColumnCount, 2);
  EXPECT_EQ(data->SelectList, "COALESCE(`Id`, '') AS `Id`, COALESCE(`we´ird _x_`, '') AS `we´ird _x_`");

  EXPECT_THAT(*p.project.GetAllColumns("StateTable"), ElementsAre("Later"));  // the last of one name wins
  EXPECT_THAT(*p.project.GetColumnsOfType("T", "ID"), ElementsAre("Id"));
  // Type names match exactly, so id finds nothing.
  EXPECT_THAT(*p.project.GetColumnsOfType("T", "id"), IsEmpty());
  // Table names match case-sensitively; an unknown name gives an empty setup, not an error.
  auto missing = p.project.ExtractTableSetup("t");
  ASSERT_TRUE(missing);
  EXPECT_THAT(missing->Names, IsEmpty());
}

TEST_F(DataTables, UnreadableDocumentAndMissingRow) {
  // An empty DataSource value does not decode, so each reader fails with its own prefix and Create
  // fails too.
  p.Script("UPDATE settings_Project SET `Value` = '' WHERE `Key` = 'DataSource'");
  auto lookup = p.project.ExtractTableSetup("StateTable");
  ASSERT_FALSE(lookup);
  EXPECT_THAT(lookup.error().Message(), HasSubstr("error decoding tables XML: settings_Project :: "));
  auto all = p.project.GetDataSourceTable();
  ASSERT_FALSE(all);
  EXPECT_THAT(all.error().Message(), HasSubstr("error decoding tables XML :: "));
  EXPECT_TRUE(p.project.CreateDatabaseTables());

  // Writing without the row inserts it.
  p.Script("DELETE FROM settings_Project WHERE `Key` = 'DataSource'");
  ASSERT_FALSE(p.project.SetDataSourceTable({{"T", {{"a", "Text"}}}}));
  EXPECT_THAT(p.project.GetAllColumns("T").value(), ElementsAre("a"));
}

}  // namespace
}  // namespace legacy
