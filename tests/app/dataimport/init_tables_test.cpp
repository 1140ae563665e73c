/*
 * Checks InitTables on a fresh NewProject database. InitTables writes ten default settings rows
 * and then twelve import settings rows. It builds view settings XML from the import columns,
 * records a model with a single RawData root, and creates empty data tables. It refuses a column
 * list with no ID column or with repeated names. The helper Settings from new_project.hpp fills in
 * the file name, modified time and CSV type. The Setting helper here reads one value back through
 * the project's settings API.
 */
#include "app/dataimport/init_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings/documents.hpp"
#include "dates/dates.hpp"
#include "new_project.hpp"

namespace dataimport {
namespace {

// The static is built once, so every test shares one Background context.
const util::Context& Ctx() {
  static const util::Context ctx = util::Context::Background();
  return ctx;
}

std::string Setting(NewProject& p, const std::string& key) {
  auto all = p.project.GetAllSettings();
  EXPECT_TRUE(all) << all.error().Message();
  // If reading the settings fails, the EXPECT records the failure and an empty string is returned,
  // so the calling comparison fails with a message instead of crashing. When a key has several
  // rows, the newest value is the one returned, as the last test shows.
  return all ? (*all)[key] : std::string();
}

TEST(InitTablesTest, CreatesTheSettingsOfANewProject) {
  NewProject p;
  ImportSettings s = Settings({{"Item", "ID"}, {"Qty", "Number"}, {"Name", "Text"}});
  s.encoding = "UTF-8";
  s.field_delimiter = ",";
  std::vector<std::string> texts;
  Progress progress;
  // The callback collects each status text in the order InitTables reports it.
  progress.load_text = [&](std::string_view t) { texts.emplace_back(t); };
  // InitTables returns a util::Error, and a false value means it succeeded.
  ASSERT_FALSE(InitTables(p.project, Ctx(), s, progress));
  EXPECT_EQ(texts, (std::vector<std::string>{"Processing import settings", "Creating database tables"}));

  // Keys in insertion order: the ten defaults, then the twelve import settings.
  std::vector<std::vector<std::string>> keys;
  // The order of this list matters, because it is compared with the rows ordered by rowid, which
  // is insertion order.
  for (const char* k : {"MyAnalysisSettings",
                        "OverViewSettings",
                        "ActiveCategorizationSetting",
                        "ChosenSlicersSettings",
                        "FixedSlicerSettings",
                        "ActiveTabSetting",
                        "ShownColumnsSetting",
                        "TotalRowCount",
                        "ImportColumns",
                        "DataViewSettings",
                        "ImportedFilename",
                        "ImportedFileModifiedDateTime",
                        "ImportedDateTime",
                        "ImportDateFormat",
                        "ImportDecimalSeparator",
                        "ImportEncoding",
                        "ImportFileType",
                        "ImportSheetName",
                        "ImportTextQualifier",
                        "ImportThousandSeparator",
                        "ImportFieldDelimiter",
                        "ImportFirstLineContainsNames"}) {
    keys.push_back({k});
  }
  EXPECT_EQ(p.Query("SELECT Key FROM settings_ProjectSettingsTable ORDER BY rowid"), keys);
  // settings_Project gets only these two keys, in this order.
  EXPECT_EQ(p.Query("SELECT Key FROM settings_Project ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"DataState"}, {"DataSource"}}));

  // The sort column is the ID column "Item", in ascending order, with Decimals and
  // WrapColumnHeaders off.
  EXPECT_EQ(Setting(p, "DataViewSettings"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DataTable><diffgram><DocumentElement><DataViewSettings>"
            "<Decimals>false</Decimals><SortColumn>Item</SortColumn><SortDirection>asc</SortDirection>"
            "<WrapColumnHeaders>false</WrapColumnHeaders></DataViewSettings></DocumentElement></diffgram></DataTable>");
  auto overview = settings::ParseOverviewSettingsXML(Setting(p, "OverViewSettings"));
  ASSERT_TRUE(overview);
  // The overview defaults to counting the ID column.
  EXPECT_EQ(*overview, (settings::OverviewSettings{"Item", "COUNT", false, false, false}));
  auto tiles = settings::ParseKpiViewSettingsXML(Setting(p, "MyAnalysisSettings"));
  ASSERT_TRUE(tiles);
  ASSERT_EQ(tiles->size(), 1U);
  // The tile id is generated, so the test checks only its 36-character length and that it appears
  // in the stored XML.
  EXPECT_EQ((*tiles)[0].ID.size(), 36U);
  EXPECT_NE(Setting(p, "MyAnalysisSettings").find("<ID>" + (*tiles)[0].ID + "</ID>"), std::string::npos);
  EXPECT_EQ((*tiles)[0].ColumnName, "Item");
  EXPECT_EQ((*tiles)[0].Aggregation, "COUNT");
  EXPECT_EQ((*tiles)[0].X, 0);
  auto shown = settings::ParseShownColumnsSettingsXML(Setting(p, "ShownColumnsSetting"));
  ASSERT_TRUE(shown && *shown);
  // The shown columns keep the import order and types.
  EXPECT_EQ(**shown, (std::vector<settings::ShownColumnSetting>{{"Item", "ID"}, {"Qty", "Number"}, {"Name", "Text"}}));

  EXPECT_EQ(Setting(p, "ImportedFilename"), "items.csv");
  // The modified time is stored exactly as Settings gave it. ImportedDateTime is the time of the
  // import, so the test only checks that it parses.
  EXPECT_EQ(Setting(p, "ImportedFileModifiedDateTime"), "05/17/2024 10:11:12");
  EXPECT_TRUE(dates::ParseSettingsDateTime(Setting(p, "ImportedDateTime")));
  // The date format, decimal separator, thousand separator, text qualifier and first-line flag
  // come from the ImportSettings defaults. The test set only the encoding and the field delimiter.
  EXPECT_EQ(Setting(p, "ImportDateFormat"), "dd-mm-yyyy");
  EXPECT_EQ(Setting(p, "ImportDecimalSeparator"), ".");
  EXPECT_EQ(Setting(p, "ImportEncoding"), "UTF-8");
  EXPECT_EQ(Setting(p, "ImportFileType"), "CSV");
  EXPECT_EQ(Setting(p, "ImportSheetName"), "");
  EXPECT_EQ(Setting(p, "ImportTextQualifier"), "\"");
  EXPECT_EQ(Setting(p, "ImportThousandSeparator"), ",");
  EXPECT_EQ(Setting(p, "ImportFieldDelimiter"), ",");
  EXPECT_EQ(Setting(p, "ImportFirstLineContainsNames"), "True");
  // TotalRowCount stays empty until data is loaded. A load sets it to -1, as raw_data_test shows.
  EXPECT_EQ(Setting(p, "TotalRowCount"), "");

  auto model = p.project.ExtractModel();
  ASSERT_TRUE(model);
  // The model has one Root node whose data and filtered table names are both RawData.
  ASSERT_EQ(model->Nodes.size(), 1U);
  EXPECT_EQ(model->Nodes[0].NodeType, "Root");
  EXPECT_EQ(model->Nodes[0].TableName, "RawData");
  EXPECT_EQ(model->Nodes[0].Element.DataTableName, "RawData");
  EXPECT_EQ(model->Nodes[0].Element.FilteredTableName, "RawData");
  auto raw = p.project.ExtractTableSetup("RawData");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->Names, (std::vector<std::string>{"Item", "Qty", "Name"}));
  // All three tables are created empty.
  for (const char* table : {"RawData", "FilteredData", "StateTable"}) {
    EXPECT_EQ(p.Query(std::string("SELECT count(*) FROM ") + table), (std::vector<std::vector<std::string>>{{"0"}}));
  }
}

TEST(InitTablesTest, SeveralIdColumnsNameTheCompositeColumn) {
  NewProject p;
  ASSERT_FALSE(InitTables(p.project, Ctx(), Settings({{"Shop", "ID"}, {"Item", "ID"}, {"Qty", "Number"}})));
  auto shown = settings::ParseShownColumnsSettingsXML(Setting(p, "ShownColumnsSetting"));
  ASSERT_TRUE(shown && *shown);
  // The two ID columns are joined with "_" into Shop_Item. That single column replaces both of
  // them in the shown list and becomes the sort column.
  EXPECT_EQ(**shown, (std::vector<settings::ShownColumnSetting>{{"Shop_Item", "ID"}, {"Qty", "Number"}}));
  EXPECT_NE(Setting(p, "DataViewSettings").find("<SortColumn>Shop_Item</SortColumn>"), std::string::npos);
  auto raw = p.project.ExtractTableSetup("RawData");
  ASSERT_TRUE(raw);
  // RawData keeps Shop and Item as Text columns and appends Shop_Item as the ID column.
  EXPECT_EQ(raw->Names, (std::vector<std::string>{"Shop", "Item", "Qty", "Shop_Item"}));
  EXPECT_EQ(raw->Types, (std::vector<std::string>{"Text", "Text", "Number", "ID"}));
}

TEST(InitTablesTest, ShowsAtMostFiftyColumns) {
  NewProject p;
  std::vector<std::pair<std::string, std::string>> columns;
  // This builds c0 to c79 with c3 set to Ignore, then inserts Item at position 40, giving 81
  // columns.
  for (int i = 0; i < 80; ++i) columns.emplace_back("c" + std::to_string(i), i == 3 ? "Ignore" : "Number");
  columns.insert(columns.begin() + 40, {"Item", "ID"});
  ASSERT_FALSE(InitTables(p.project, Ctx(), Settings(columns)));
  auto shown = settings::ParseShownColumnsSettingsXML(Setting(p, "ShownColumnsSetting"));
  ASSERT_TRUE(shown && *shown);
  // The shown list is capped at 50 and starts with the ID column. Worked through: Item is at 0 and
  // c0 to c2 are at 1 to 3, so c3 lands at 4 and is shown even though it is Ignore. Index 49 is
  // then c48.
  ASSERT_EQ((*shown)->size(), 50U);
  EXPECT_EQ((**shown)[0], (settings::ShownColumnSetting{"Item", "ID"}));
  EXPECT_EQ((**shown)[4], (settings::ShownColumnSetting{"c3", "Ignore"}));
  EXPECT_EQ((**shown)[49], (settings::ShownColumnSetting{"c48", "Number"}));
}

TEST(InitTablesTest, WithoutAnIdColumnStopsBeforeTheViewSettings) {
  NewProject p;
  util::Error err = InitTables(p.project, Ctx(), Settings({{"Qty", "Number"}}));
  ASSERT_TRUE(err);
  // The error comes before any import setting is written. Only the ten default rows exist, and
  // every one of their values is still empty.
  EXPECT_EQ(err.Message(), "no id column selected");
  EXPECT_EQ(p.Query("SELECT count(*), max(length(Value)) FROM settings_ProjectSettingsTable"),
            (std::vector<std::vector<std::string>>{{"10", "0"}}));
}

TEST(InitTablesTest, RefusesRepeatedColumnNamesBeforeWriting) {
  // The three cases are: names differing only in case; names that become equal once the backtick
  // and apostrophe are sanitised; and a column named like the composite of the two ID columns.
  for (const auto& columns : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"Item", "ID"}, {"Qty", "Number"}, {"QTY", "Text"}},
           {{"Item", "ID"}, {"Qty`", "Number"}, {"qty'", "Text"}},   // equal once sanitised
           {{"Shop", "ID"}, {"Item", "ID"}, {"Shop_Item", "Text"}},  // the composite column's name
       }) {
    NewProject p;
    util::Error err = InitTables(p.project, Ctx(), Settings(columns));
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Message().starts_with("duplicate column names: ")) << err.Message();
    // An empty sqlite_master shows that nothing was created, not even the settings tables.
    EXPECT_TRUE(p.Query("SELECT name FROM sqlite_master").empty());
  }
}

TEST(InitTablesTest, RecordingTheOptionsAgainAddsRowsAndTheNewestWins) {
  NewProject p;
  ImportSettings s = Settings({{"Item", "ID"}});
  ASSERT_FALSE(InitTables(p.project, Ctx(), s));
  s.filename = "second.csv";
  s.encoding = "UTF-16 LE BOM";
  s.import_columns.push_back({"Qty", "Number"});
  // SetImportSettings adds new rows rather than updating the old ones, so ImportEncoding now has
  // two rows and readers see the newest.
  ASSERT_FALSE(SetImportSettings(Ctx(), p.project, s));
  EXPECT_EQ(Setting(p, "ImportedFilename"), "second.csv");
  EXPECT_EQ(Setting(p, "ImportEncoding"), "UTF-16 LE BOM");
  EXPECT_EQ(p.Query("SELECT count(*) FROM settings_ProjectSettingsTable WHERE Key = 'ImportEncoding'"),
            (std::vector<std::vector<std::string>>{{"2"}}));
  // The import columns read back from the project reflect the second list.
  auto columns = p.project.ExtractImportColumns();
  ASSERT_TRUE(columns);
  EXPECT_EQ(columns->Names, (std::vector<std::string>{"Item", "Qty"}));
}

}  // namespace
}  // namespace dataimport
