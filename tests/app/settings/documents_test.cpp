/*
 * Tests the settings documents in their three forms: the XML text stored in a project, the typed
 * records, and the JSON form a page sends and receives. Golden tests generate each kind of record,
 * compare the bytes with a fixture file and parse the text back to an equal record. Other tests
 * pin down several behaviours: the empty envelope, how numbers are written, lenient reading of
 * variant or sloppy XML, identifiers filled in on read and write, and the messages of failed XML
 * reads and JSON conversions. Two sample records are built once and shared by the XML and the JSON
 * tests.
 */
#include "app/settings/documents.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Reads a fixture below OV_FIXTURES_DIR/app/settings. An empty text is flagged with the fixture's
// name, so a failed byte comparison is not mistaken for a generator fault.
std::string Fixture(const std::string& name) {
  std::string text = testsupport::ReadFile(std::string(OV_FIXTURES_DIR) + "/app/settings/" + name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

// Matches a lowercase version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
// b. It checks the identifiers that reading and generating fill in.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Generates v, compares the bytes with the fixture and parses them back.
template <typename T, typename Gen, typename Parse>
void Golden(const std::string& fixture, T v, Gen gen, Parse parse) {
  SCOPED_TRACE(fixture);
  auto text = gen(v);
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(*text, Fixture(fixture));
  auto back = parse(*text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  // Some parsers return an optional inside the result, where an empty envelope reads as absent;
  // others return the record or list directly. The requires-expression picks the branch at compile
  // time, and for optionals it first demands a present value.
  if constexpr (requires { back->value(); }) {
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, v);
  } else {
    EXPECT_EQ(*back, v);
  }
}

// Record documents hold one element of each kind. The data view text carries &, ', <, " and >, so
// its fixture pins the escaping, and the parse must undo it. The info view mixes an empty text, a
// two-item list and an empty list.
TEST(SettingsGoldenTest, RecordDocuments) {
  Golden("overview.xml", settings::OverviewSettings{"Sales", "SUM", true, false, true},
         settings::GenerateOverviewSettingsXML, settings::ParseOverviewSettingsXML);
  Golden("crosstable.xml", settings::CrossTableSettings{"Region", "Class", "Sales", "SUM", false, true},
         settings::GenerateCrossTableSettingsXML, settings::ParseCrossTableSettingsXML);
  Golden("data_view.xml", settings::DataViewSettings{true, "Tom & Jerry's <\"x\">", "desc", false},
         settings::GenerateDataViewSettingsXML, settings::ParseDataViewSettingsXML);
  Golden("info_view.xml", settings::InfoViewSettings{"", false, {"A", "B"}, {}}, settings::GenerateInfoViewSettingsXML,
         settings::ParseInfoViewSettingsXML);
}

TEST(SettingsGoldenTest, ListDocuments) {
  // Both tiles already carry identifiers, so generating fills in nothing and the parsed list must
  // equal v exactly. The lambda hands the generator its own copy of the list. The second tile has
  // an empty column and the first a negative Y.
  Golden(
      "kpi_view.xml",
      std::vector<settings::KpiViewSettings>{{"t-1", 0, -2, "Sales", "AVG", false, true, false},
                                             {"t-2", 3, 4, "", "COUNT", true, false, true}},
      [](std::vector<settings::KpiViewSettings> v) { return settings::GenerateKpiViewSettingsXML(v); },
      settings::ParseKpiViewSettingsXML);
  Golden("shown_columns.xml", std::vector<settings::ShownColumnSetting>{{"Item", "Text"}, {"Sales", "Number"}},
         settings::GenerateShownColumnsSettingsXML, settings::ParseShownColumnsSettingsXML);
  Golden("expand_columns.xml", std::vector<settings::ExpandColumnSetting>{{"Notes"}},
         settings::GenerateExpandColumnsSettingsXML, settings::ParseExpandColumnsSettingsXML);
  Golden("fixed_columns.xml", std::vector<settings::FixedColumnSetting>{{"Item", "Text"}},
         settings::GenerateFixedColumnsSettingsXML, settings::ParseFixedColumnsSettingsXML);
  // The second categorization has no colors but a master name. This checks that an empty nested
  // list and a filled text both survive the round trip.
  Golden("categorization.xml",
         std::vector<settings::CategorizationSettings>{
             {"ABC", {{0, 1, legacy::XmlColor{255, 128, 0}}, {2, 0, legacy::XmlColor{0, 0, 255}}}, ""},
             {"XYZ", {}, "ABCXYZ"}},
         settings::GenerateCategorizationSettingsXML, settings::ParseCategorizationSettingsXML);
  Golden("fixed_slicers.xml", std::vector<settings::FixedSlicerSetting>{{"Region", "text"}, {"ABC", "categorization"}},
         settings::GenerateFixedSlicerSettingsXML, settings::ParseFixedSlicerSettingsXML);
}

// One adjustment column plus one setup holding one tile with its own adjustment columns covers
// every nesting level. Its step 1e-05 is written in exponent form, as NumberForms shows for
// 0.00001.
settings::SimulationSettings SampleSimulation() {
  settings::SimulationSettings s;
  s.AdjustmentColumns = {{"Sim_Sales", "Sales", {"Sales", "SUM", true}, {true, -50, 150, 0.5}}};
  settings::SimulationKPISettings tile;
  tile.ID = "k-1";
  tile.X = 1;
  tile.Y = 2;
  tile.Label = "Total";
  tile.ColumnName = "Sales";
  tile.Aggregation = "SUM";
  tile.Decimals = true;
  tile.IsSimulation = true;
  tile.UseCustomAdjustmentColumns = true;
  tile.AdjustmentColumns = {{"Sim_Cost", "Cost", {"Cost", "AVG", false}, {false, 0, 0, 1e-05}}};
  tile.SimpleViewCategory = "A";
  s.KPISetups = {{"s-1", "Main", {tile}}};
  s.PrimaryAdjustmentColumnToEdit = "Sim_Sales";
  return s;
}

// Every column name is set, along with a two-target graph filter and two shown columns.
// ShowActualGraph is left at false, which E2EWithoutActualGraph relies on when it reads the
// fixture back. A growth of 1000000 is written as 1e+06.
settings::E2ETransactionSettings SampleE2E() {
  settings::E2ETransactionSettings e;
  e.ReferenceIDColumn = "Item";
  e.ProcurementUnitsColumn = "Qty";
  e.ProcurementDateColumn = "Date";
  e.SaleUnitsColumn = "Qty";
  e.SaleDateColumn = "Date";
  e.MasterDataUnitsColumn = "Stock";
  e.MasterDataReorderColumn = "ROP";
  e.MasterDataROQColumn = "ROQ";
  e.MasterDataLeadTimeColumn = "LT";
  e.MasterDataSafetyColumn = "SS";
  e.FlipSaleSign = true;
  e.GraphFilter = {legacy::XmlCriterion{"AND", {"Type", "Text"}, "Equal", {"Sale", "Return"}}};
  e.ShowOptimalGraph = true;
  e.ShowReorderPointGraph = true;
  e.RemoveOutliers = true;
  e.ExpectedGrowthPercentage = 1000000;
  e.SimulationColumn = "ROQ";
  e.SimulationValueOptions = {"ROQ", "Stock"};
  e.SortColumn = "Date";
  e.SortDirection = "asc";
  e.ShownColumns = {{"Date", "Date"}, {"Qty", "Number"}};
  return e;
}

TEST(SettingsGoldenTest, NestedDocuments) {
  Golden(
      "simulation.xml", SampleSimulation(),
      [](settings::SimulationSettings v) { return settings::GenerateSimulationSettingsXML(v); },
      settings::ParseSimulationSettingsXML);
  Golden("e2e_transaction.xml", SampleE2E(), settings::GenerateE2ETransactionSettingsXML,
         settings::ParseE2ETransactionSettingsXML);
}

// The generators return the text inside a result, dereferenced here without a check because an
// empty list must not fail.
TEST(SettingsGoldenTest, EmptyDocuments) {
  const std::string empty =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<DataTable><diffgram><DocumentElement></DocumentElement></diffgram></DataTable>";
  EXPECT_EQ(*settings::GenerateShownColumnsSettingsXML({}), empty);
  std::vector<settings::KpiViewSettings> none;
  EXPECT_EQ(*settings::GenerateKpiViewSettingsXML(none), empty);

  // Empty lists write nothing, not even the graph filter's wrapper; texts write empty elements.
  auto e2e = settings::GenerateE2ETransactionSettingsXML({});
  ASSERT_TRUE(e2e.has_value());
  // Empty lists are left out entirely, whereas text fields are written as empty elements, switches
  // as false and numbers as 0.
  EXPECT_EQ(e2e->find("GraphFilter"), std::string::npos);
  EXPECT_EQ(e2e->find("ShownColumns"), std::string::npos);
  EXPECT_NE(e2e->find("<ReferenceIDColumn></ReferenceIDColumn>"), std::string::npos);
  EXPECT_NE(e2e->find("<ShowActualGraph>false</ShowActualGraph>"), std::string::npos);
  EXPECT_NE(e2e->find("<ExpectedGrowthPercentage>0</ExpectedGrowthPercentage>"), std::string::npos);

  // Empty envelopes: the KPI tiles and fixed slicers read as empty lists, the others as absent.
  auto kpi = settings::ParseKpiViewSettingsXML(empty);
  ASSERT_TRUE(kpi.has_value());
  EXPECT_TRUE(kpi->empty());
  auto slicers = settings::ParseFixedSlicerSettingsXML(empty);
  ASSERT_TRUE(slicers.has_value());
  EXPECT_TRUE(slicers->empty());
  // An empty tile list dumps as a JSON array, not as null.
  EXPECT_EQ(Json(*kpi).dump(), "[]");
  auto shown = settings::ParseShownColumnsSettingsXML(empty);
  ASSERT_TRUE(shown.has_value());
  EXPECT_FALSE(shown->has_value());
  // A DataTable without diffgram also reads as absent rather than as an error.
  auto cats = settings::ParseCategorizationSettingsXML("<DataTable></DataTable>");
  ASSERT_TRUE(cats.has_value());
  EXPECT_FALSE(cats->has_value());
  // A self-closing diffgram reads as the default record for record-shaped documents.
  auto overview = settings::ParseOverviewSettingsXML("<DataTable><diffgram/></DataTable>");
  ASSERT_TRUE(overview.has_value());
  EXPECT_EQ(*overview, settings::OverviewSettings{});
}

// Numbers take the shortest text that reads back exactly. Exponent form is used from 1e+06 upward
// and below 1e-04, so 123456 and 0.0001 stay plain while 1000000 becomes 1e+06 and 0.00001 becomes
// 1e-05. 1234567.5 keeps all its digits as 1.2345675e+06.
TEST(SettingsGoldenTest, NumberForms) {
  struct C {
    double v;
    const char* text;
  } cases[] = {{1000000, "1e+06"}, {123456, "123456"}, {1234567.5, "1.2345675e+06"},
               {2.5, "2.5"},       {0.0001, "0.0001"}, {0.00001, "1e-05"},
               {-3, "-3"},         {0.1, "0.1"}};
  for (const auto& c : cases) {
    settings::E2ETransactionSettings e;
    e.ExpectedGrowthPercentage = c.v;
    auto text = settings::GenerateE2ETransactionSettingsXML(e);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(std::string("<ExpectedGrowthPercentage>") + c.text + "</ExpectedGrowthPercentage>"),
              std::string::npos)
        << c.text;
    auto back = settings::ParseE2ETransactionSettingsXML(*text);
    ASSERT_TRUE(back.has_value());
    // Exact double equality, so each written form must parse back to the very same value, 0.1
    // included.
    EXPECT_EQ(back->ExpectedGrowthPercentage, c.v);
  }
}

// The variant fixture spells namespaces, schema attributes and the case of values differently. It
// must read to the same record as the plain fixture, and writing that record gives the plain
// fixture byte for byte.
TEST(SettingsLenientReadTest, NamespacesSchemaAttributesAndCase) {
  auto variant = settings::ParseCrossTableSettingsXML(Fixture("crosstable_variant.xml"));
  ASSERT_TRUE(variant.has_value()) << variant.error().Message();
  auto bare = settings::ParseCrossTableSettingsXML(Fixture("crosstable.xml"));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*variant, *bare);
  // The writer always writes true and false.
  EXPECT_EQ(*settings::GenerateCrossTableSettingsXML(*variant), Fixture("crosstable.xml"));
}

TEST(SettingsLenientReadTest, EntitiesAndMissingEndTags) {
  auto dv = settings::ParseDataViewSettingsXML(Fixture("data_view_sloppy.xml"));
  ASSERT_TRUE(dv.has_value()) << dv.error().Message();
  // Unknown entity names and a malformed numeric reference stay as written, and a lone & passes
  // through, instead of failing the read.
  EXPECT_EQ(dv->SortColumn, "a &unknown; b &#xZZ; & c");
  EXPECT_TRUE(dv->Decimals);
  EXPECT_EQ(dv->SortDirection, "desc");
}

// A document without ShowActualGraph reads it as true while every other switch defaults to false.
// An element that is present, as in e2e_transaction.xml, keeps its stored false.
TEST(SettingsLenientReadTest, E2EWithoutActualGraph) {
  auto e = settings::ParseE2ETransactionSettingsXML(Fixture("e2e_without_actual.xml"));
  ASSERT_TRUE(e.has_value()) << e.error().Message();
  EXPECT_TRUE(e->ShowActualGraph);
  EXPECT_FALSE(e->ShowOptimalGraph || e->ShowForecastGraph || e->ShowReorderPointGraph || e->ShowSafetyStockGraph ||
               e->ShowMaxStockGraph || e->FlipSaleSign || e->FlipProcurementSign || e->RemoveOutliers);
  EXPECT_EQ(e->ReferenceIDColumn, "Item");
  EXPECT_EQ(e->ExpectedGrowthPercentage, 25);
  // A stored false stays false.
  auto stored = settings::ParseE2ETransactionSettingsXML(Fixture("e2e_transaction.xml"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->ShowActualGraph);
}

// A tile stored without an ID gets a fresh UUID on each read and the document is not rewritten, so
// two reads of the same text differ. A stored ID such as kept is left alone.
TEST(SettingsLenientReadTest, MissingIdentifiersAreFilled) {
  const std::string text = Fixture("kpi_without_id.xml");
  auto first = settings::ParseKpiViewSettingsXML(text);
  auto second = settings::ParseKpiViewSettingsXML(text);
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_EQ(first->size(), 2u);
  EXPECT_TRUE(std::regex_match((*first)[0].ID, kUuid)) << (*first)[0].ID;
  EXPECT_NE((*first)[0].ID, (*second)[0].ID);  // not stored: new on every read
  EXPECT_EQ((*first)[1].ID, "kept");
  EXPECT_EQ((*first)[0].X, 1);

  // Generating fills the caller's list and writes the identifiers it holds.
  settings::KpiViewSettings given;
  given.ID = "given";
  std::vector<settings::KpiViewSettings> tiles{settings::KpiViewSettings(), given};
  auto written = settings::GenerateKpiViewSettingsXML(tiles);
  ASSERT_TRUE(written.has_value());
  // The first tile came in with an empty ID and leaves with a UUID. Because the reread equals
  // tiles, the written text holds the filled identifiers.
  EXPECT_TRUE(std::regex_match(tiles[0].ID, kUuid));
  EXPECT_EQ(tiles[1].ID, "given");
  auto reread = settings::ParseKpiViewSettingsXML(*written);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(*reread, tiles);

  // Simulation: setups get identifiers, the tiles inside them are left alone.
  settings::SimulationSettings sim;
  sim.KPISetups = {{"", "Setup", {settings::SimulationKPISettings{}}}};
  ASSERT_TRUE(settings::GenerateSimulationSettingsXML(sim).has_value());
  EXPECT_TRUE(std::regex_match(sim.KPISetups[0].ID, kUuid));
  // Only the setup's empty ID is filled; the tile inside keeps its empty ID through generation.
  EXPECT_EQ(sim.KPISetups[0].KPIs[0].ID, "");
}

// Empty, blank and non-XML input all give a syntax error. A wrong root element gives a message
// naming both elements. A switch holding anything but a true or false spelling gives invalid
// syntax.
TEST(SettingsLenientReadTest, Failures) {
  struct C {
    const char* name;
    std::string text;
    const char* contains;
  } cases[] = {
      {"empty", "", "XML syntax error"},
      {"blank", "  \n ", "XML syntax error"},
      {"not XML", "hello", "XML syntax error"},
      {"other root", "<NewDataSet><diffgram/></NewDataSet>", "expected element type <DataTable> but have <NewDataSet>"},
      {"bad switch",
       "<DataTable><diffgram><DocumentElement><CrossTableSettings><Percentage>yes</Percentage></CrossTableSettings>"
       "</DocumentElement></diffgram></DataTable>",
       "invalid syntax"},
  };
  for (const auto& c : cases) {
    auto r = settings::ParseCrossTableSettingsXML(c.text);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().Message().find(c.contains), std::string::npos) << c.name << ": " << r.error().Message();
  }
  // A whole-number field holding a fraction fails the whole read.
  auto badInt = settings::ParseKpiViewSettingsXML(
      "<DataTable><diffgram><DocumentElement><MyAnalysisSettings><X>1.5</X></MyAnalysisSettings>"
      "</DocumentElement></diffgram></DataTable>");
  EXPECT_FALSE(badInt.has_value());
  // Whole numbers are read after trimming spaces, so " -7 " gives -7, and an empty element reads
  // as 0.
  auto blankInt = settings::ParseKpiViewSettingsXML(
      "<DataTable><diffgram><DocumentElement><MyAnalysisSettings><ID>a</ID><X> -7 </X><Y></Y></MyAnalysisSettings>"
      "</DocumentElement></diffgram></DataTable>");
  ASSERT_TRUE(blankInt.has_value());
  EXPECT_EQ((*blankInt)[0].X, -7);
  EXPECT_EQ((*blankInt)[0].Y, 0);
  // A color attribute that is not a number fails the read of the whole document.
  auto badColor = settings::ParseCategorizationSettingsXML(
      "<DataTable><diffgram><DocumentElement><categorizationSettings><ABCColors><Color Blue=\"x\"/></ABCColors>"
      "</categorizationSettings></DocumentElement></diffgram></DataTable>");
  EXPECT_FALSE(badColor.has_value());
}

// Page values are matched to fields without regard to key case. Unknown keys such as extra are
// ignored and null reads as the field's default. Fractions given for whole-number fields are cut
// toward zero, so 2.7 gives 2 and -1.9 gives -1.
TEST(SettingsConvertTest, FromPageValues) {
  auto tiles = settings::ConvertToKpiViewSettings(Json::parse(R"([{"id":"a","x":2.7,"y":-1.9,"column":"Sales"}])"));
  ASSERT_TRUE(tiles.has_value()) << tiles.error().Message();
  EXPECT_EQ((*tiles)[0].X, 2);
  EXPECT_EQ((*tiles)[0].Y, -1);
  EXPECT_EQ((*tiles)[0].ColumnName, "Sales");

  auto dv = settings::ConvertToDataViewSettings(
      Json::parse(R"({"SORT_COLUMN":"Sales","Sort_Direction":"desc","decimals":true,"extra":[1,2]})"));
  ASSERT_TRUE(dv.has_value());
  EXPECT_EQ(*dv, (settings::DataViewSettings{true, "Sales", "desc", false}));

  auto ct = settings::ConvertToCrossTableSettings(Json::parse(R"({"vertical":"Region","percentage":null})"));
  ASSERT_TRUE(ct.has_value());
  EXPECT_EQ(*ct, (settings::CrossTableSettings{"Region", "", "", "", false, false}));

  // A null page value gives the default record for record documents and an empty list for list
  // documents.
  EXPECT_EQ(*settings::ConvertToOverviewSettings(Json()), settings::OverviewSettings{});
  EXPECT_TRUE(settings::ConvertToFixedSlicerSettings(Json())->empty());

  auto sim = settings::ConvertToSimulationSettings(Json::parse(R"({
    "adjustment_columns":[{"name":"Sim","orig_name":"Sales","kpi":{"column":"Sales","aggregation":"SUM","decimals":true},
                           "slider_config":{"enabled":true,"min":-5,"max":5.9,"step":0.25}}],
    "kpi_setups":[{"id":"s","label":"L","kpis":[{"id":"k","is_simulation":true,"adjustment_columns":[]}]}],
    "primary_adjustment_column_to_edit":"Sim"})"));
  ASSERT_TRUE(sim.has_value()) << sim.error().Message();
  // Max 5.9 becomes 5, cut like the tile positions, while Step keeps 0.25, so only the step holds
  // a fraction.
  EXPECT_EQ(sim->AdjustmentColumns[0].SliderConfig.Max, 5);
  EXPECT_EQ(sim->AdjustmentColumns[0].SliderConfig.Step, 0.25);
  EXPECT_EQ(sim->AdjustmentColumns[0].KPI.Aggregation, "SUM");
  EXPECT_TRUE(sim->KPISetups[0].KPIs[0].IsSimulation);

  auto e2e = settings::ConvertToE2ETransactionSettings(Json::parse(R"({
    "graph_filter":[{"LogicOperator":"AND","Column":{"Name":"Type","ColumnType":"Text"},"CompareType":"Equal","Target":["Sale"]}],
    "shown_columns":[{"name":"Date","columntype":"Date"}],"expected_growth_percentage":3,"simulation_value_options":["A"]})"));
  ASSERT_TRUE(e2e.has_value()) << e2e.error().Message();
  // Graph filter and shown column items use the legacy member names, yet the lowercase name and
  // columntype keys still read because matching ignores case.
  EXPECT_EQ(e2e->GraphFilter[0], (legacy::XmlCriterion{"AND", {"Type", "Text"}, "Equal", {"Sale"}}));
  EXPECT_EQ(e2e->ShownColumns[0], (legacy::XmlColumn{"Date", "Date"}));
  EXPECT_EQ(e2e->ExpectedGrowthPercentage, 3);

  auto cats = settings::ConvertToCategorizationSettings(
      Json::parse(R"([{"categorization":"ABC","abc_colors":[{"x":1,"y":0,"color":{"blue":1,"Green":2,"RED":3}}]}])"));
  ASSERT_TRUE(cats.has_value());
  EXPECT_EQ((*cats)[0].ABCColors[0].Color, (legacy::XmlColor{1, 2, 3}));
}

// The direct get<> conversion also ignores key case (ID) and cuts 1.9 to 1. Text given for a
// number throws nlohmann's type_error instead of returning an error result.
TEST(SettingsConvertTest, ArgumentDecoding) {
  auto tile = Json::parse(R"({"ID":"k","x":1.9,"adjustment_columns":[{"name":"a","slider_config":{"step":2}}]})")
                  .get<settings::SimulationKPISettings>();
  EXPECT_EQ(tile.ID, "k");
  EXPECT_EQ(tile.X, 1);
  EXPECT_EQ(tile.AdjustmentColumns[0].SliderConfig.Step, 2);
  EXPECT_THROW((void)Json::parse(R"({"x":"1"})").get<settings::SimulationKPISettings>(), nlohmann::json::type_error);
  // The page form reads back to the same record.
  settings::SimulationSettings sim = SampleSimulation();
  // The page form of the sample simulation reads back to an equal record.
  EXPECT_EQ(Json(sim).get<settings::SimulationSettings>(), sim);
}

// Failed conversions name the path to each bad field in quotes, such as [0].x or
// kpi_setups[0].kpis[0].x. Several bad fields are collected into one error with a count, as in 2
// error(s).
TEST(SettingsConvertTest, WrongKindsFailNamingTheFields) {
  struct C {
    const char* name;
    util::Result<bool> got;
    std::vector<const char*> mentions;
  };
  // Reduces each differently typed result to Result<bool> so the cases fit one table, keeping the
  // error.
  auto fails = [](auto r) -> util::Result<bool> {
    if (r.has_value()) return true;
    return util::Fail(r.error());
  };
  C cases[] = {
      {"text for a whole number",
       fails(settings::ConvertToKpiViewSettings(Json::parse(R"([{"x":"2"}])"))),
       {"'[0].x'"}},
      {"number for text and text for a switch",
       fails(settings::ConvertToDataViewSettings(Json::parse(R"({"sort_column":5,"decimals":"true"})"))),
       {"'sort_column'", "'decimals'", "2 error(s)"}},
      {"text for a record", fails(settings::ConvertToCrossTableSettings(Json("Region"))), {"map"}},
      {"single value for a list",
       fails(settings::ConvertToShownColumnsSettings(Json::parse(R"({"name":"a"})"))),
       {"list"}},
      {"item not a map", fails(settings::ConvertToExpandColumnsSettings(Json::parse(R"(["a"])"))), {"[0]"}},
      {"nested",
       fails(settings::ConvertToSimulationSettings(Json::parse(R"({"kpi_setups":[{"kpis":[{"x":true}]}]})"))),
       {"'kpi_setups[0].kpis[0].x'"}},
      {"text for a decimal",
       fails(settings::ConvertToE2ETransactionSettings(Json::parse(R"({"expected_growth_percentage":"5"})"))),
       {"'expected_growth_percentage'"}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.name;
    for (const char* m : c.mentions) {
      EXPECT_NE(c.got.error().Message().find(m), std::string::npos) << c.name << ": " << c.got.error().Message();
    }
  }
}

// The page form uses snake_case keys in declaration order. An empty setup list dumps as null,
// while the info view's empty column lists dump as []. nlohmann prints integers without and
// floating values with a decimal point, so the dump shows min and max are whole numbers while step
// and the growth are doubles.
TEST(SettingsJsonTest, PageForm) {
  settings::SimulationSettings sim;
  sim.AdjustmentColumns = {{"Sim", "Sales", {}, {}}};
  EXPECT_EQ(
      Json(sim).dump(),
      R"({"adjustment_columns":[{"name":"Sim","orig_name":"Sales","kpi":{"column":"","aggregation":"","decimals":false},)"
      R"("slider_config":{"enabled":false,"min":0,"max":0,"step":0.0}}],"kpi_setups":null,)"
      R"("primary_adjustment_column_to_edit":"","secondary_adjustment_column_to_edit":""})");
  EXPECT_EQ(Json(settings::InfoViewSettings{}).dump(),
            R"({"description_column":"","decimals":false,"shown_columns_left":[],"shown_columns_right":[]})");
  EXPECT_EQ(
      Json(std::vector<settings::KpiViewSettings>{{"a", 1, 2, "c", "SUM", true, false, true}}).dump(),
      R"([{"id":"a","x":1,"y":2,"column":"c","aggregation":"SUM","percentage":true,"decimals":false,"negatives":true}])");
  EXPECT_EQ(
      Json(std::vector<settings::CategorizationSettings>{{"ABC", {{1, 2, {3, 4, 5}}}, ""}}).dump(),
      R"([{"categorization":"ABC","abc_colors":[{"x":1,"y":2,"color":{"Blue":3,"Green":4,"Red":5}}],"master_categorization":""}])");
  Json e2e = SampleE2E();
  EXPECT_EQ(
      e2e["graph_filter"].dump(),
      R"([{"LogicOperator":"AND","Column":{"Name":"Type","ColumnType":"Text"},"CompareType":"Equal","Target":["Sale","Return"]}])");
  EXPECT_EQ(e2e["shown_columns"][1].dump(), R"({"Name":"Qty","ColumnType":"Number"})");
  EXPECT_EQ(e2e["expected_growth_percentage"].dump(), "1000000.0");
  // The page form of the E2E record has exactly 27 members.
  EXPECT_EQ(e2e.size(), 27u);
  // What the page receives converts back to the same record.
  auto back = settings::ConvertToE2ETransactionSettings(e2e);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, SampleE2E());
}

}  // namespace
