/*
 * Tests that the stored simulation settings document follows column renames and removals, and that
 * the page operations of the simulation feature decode their records. Doc builds a document with
 * two adjustment columns whose KPI is Revenue, plus one KPI setup holding a Revenue tile and a Qty
 * tile. Store writes it under the simulation settings key and Read parses it back, recording a
 * failure if parsing fails. Each test stores a document, calls a rename or remove hook (directly
 * or through the project-wide hook), then reads it again to see which references changed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/settings_access.hpp"
#include "app/features/project/project.hpp"
#include "app/settings/documents.hpp"
#include "host/dispatcher.hpp"
#include "sim_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Takes the adjustment by value, so the caller's object is untouched and only the returned copy
// points its KPI at kpi_column.
settings::AdjustmentColumn WithKpi(settings::AdjustmentColumn a, const std::string& kpi_column) {
  a.KPI.ColumnName = kpi_column;
  return a;
}

class SimulationSettingsTest : public SimulationFixture {
 protected:
  static settings::SimulationSettings Doc() {
    settings::SimulationSettings doc;
    // The first original name is stored in lowercase, so the rename and removal tests can show
    // that matching ignores letter case.
    doc.AdjustmentColumns = {WithKpi(Adjustment("UnitPrice - New", "unitprice"), "Revenue"),
                             WithKpi(Adjustment("Qty - New", "Qty"), "Revenue")};
    // The edit targets hold adjustment Names, not OrigNames, which the removal test relies on.
    doc.PrimaryAdjustmentColumnToEdit = "UnitPrice - New";
    doc.SecondaryAdjustmentColumnToEdit = "Qty - New";
    settings::SimulationKPISetup setup;
    auto tile = Kpi("Revenue", {Adjustment("UnitPrice - New", "UnitPrice")});
    // A category label equal to a column name lets the rename test show that labels are not
    // rewritten.
    tile.SimpleViewCategory = "UnitPrice";
    auto other = Kpi("Qty", {});
    setup.KPIs = {tile, other};
    doc.KPISetups = {setup};
    return doc;
  }

  void Store(const settings::SimulationSettings& doc) {
    // A falsy return from UpdateSetting means the write succeeded; a failure stops the test before
    // anything is read.
    ASSERT_FALSE(app::UpdateSetting(*app_, settings::kSimulationSettingsKey, doc));
  }

  settings::SimulationSettings Read() {
    auto doc = app::GetSimulationSettings(*app_);
    EXPECT_TRUE(doc) << doc.error().Message();
    // On a failed read the failure is already recorded, and an empty document is returned instead
    // of dereferencing the error.
    return doc ? *doc : settings::SimulationSettings{};
  }
};

// With no setting stored, both hooks succeed and the key stays absent, so the hooks never create
// the document.
TEST_F(SimulationSettingsTest, WithoutTheSettingTheDocumentIsEmptyAndHooksWriteNothing) {
  EXPECT_EQ(Read(), settings::SimulationSettings{});
  EXPECT_FALSE(app::renameColumnInSimulationSettings(*app_, "UnitPrice", "Price2"));
  EXPECT_FALSE(app::removeColumnFromSimulationSettings(*app_, "UnitPrice"));
  EXPECT_EQ(StoredSetting(std::string(settings::kSimulationSettingsKey)), "<absent>");
}

TEST_F(SimulationSettingsTest, RenameFollowsEveryColumnReferenceInAnyLetterCase) {
  Store(Doc());
  // "UNITPRICE" matches the stored "unitprice" because letter case is ignored; the new name is
  // stored as given.
  ASSERT_FALSE(app::renameColumnInSimulationSettings(*app_, "UNITPRICE", "BasePrice"));
  const auto doc = Read();
  EXPECT_EQ(doc.AdjustmentColumns[0].OrigName, "BasePrice");
  // "UnitPrice - New" contains the old name but is not equal to it, so only whole names are
  // replaced.
  EXPECT_EQ(doc.AdjustmentColumns[0].Name, "UnitPrice - New");  // a longer name is another column
  const auto& tile = doc.KPISetups[0].KPIs[0];
  EXPECT_EQ(tile.AdjustmentColumns[0].OrigName, "BasePrice");
  EXPECT_EQ(tile.SimpleViewCategory, "UnitPrice");  // a label, not a column

  // Renaming the KPI column reaches both the adjustment's KPI reference and the tile's ColumnName.
  ASSERT_FALSE(app::renameColumnInSimulationSettings(*app_, "Revenue", "Turnover"));
  const auto renamed = Read();
  EXPECT_EQ(renamed.AdjustmentColumns[1].KPI.ColumnName, "Turnover");
  EXPECT_EQ(renamed.KPISetups[0].KPIs[0].ColumnName, "Turnover");

  // A rename that matches nothing must leave the stored text exactly as it was, which comparing
  // the raw strings checks.
  const std::string before = StoredSetting(std::string(settings::kSimulationSettingsKey));
  ASSERT_FALSE(app::renameColumnInSimulationSettings(*app_, "Nothing", "Else"));
  EXPECT_EQ(StoredSetting(std::string(settings::kSimulationSettingsKey)), before);
}

TEST_F(SimulationSettingsTest, RemovalDropsAdjustmentsOfTheColumnAndEmptiesKpiColumns) {
  Store(Doc());
  // Removing the column an adjustment replaces drops that adjustment from the document and from
  // the tile's adjustment list.
  ASSERT_FALSE(app::removeColumnFromSimulationSettings(*app_, "unitprice"));
  auto doc = Read();
  ASSERT_EQ(doc.AdjustmentColumns.size(), 1u);
  EXPECT_EQ(doc.AdjustmentColumns[0].Name, "Qty - New");
  EXPECT_EQ(doc.PrimaryAdjustmentColumnToEdit, "UnitPrice - New");  // names the adjustment, not the original
  EXPECT_THAT(doc.KPISetups[0].KPIs[0].AdjustmentColumns, IsEmpty());

  // Removing a KPI column drops its tile but keeps adjustments that reported to it, emptying their
  // KPI column instead.
  ASSERT_FALSE(app::removeColumnFromSimulationSettings(*app_, "Revenue"));
  doc = Read();
  ASSERT_EQ(doc.AdjustmentColumns.size(), 1u);
  EXPECT_EQ(doc.AdjustmentColumns[0].KPI.ColumnName, "");
  ASSERT_EQ(doc.KPISetups[0].KPIs.size(), 1u);
  EXPECT_EQ(doc.KPISetups[0].KPIs[0].ColumnName, "Qty");

  // Removing an adjustment by its own Name, in other letter case, deletes it and clears the
  // secondary edit target that named it.
  ASSERT_FALSE(app::removeColumnFromSimulationSettings(*app_, "qty - new"));
  doc = Read();
  EXPECT_THAT(doc.AdjustmentColumns, IsEmpty());
  EXPECT_EQ(doc.SecondaryAdjustmentColumnToEdit, "");
}

TEST_F(SimulationSettingsTest, ColumnRenameOfTheProjectReachesTheSimulationDocument) {
  Store(Doc());
  // The project-wide rename reaches this document: Qty is the second adjustment's OrigName.
  ASSERT_FALSE(app::renameColumnInSettings(*app_, "Qty", "Units"));
  EXPECT_EQ(Read().AdjustmentColumns[1].OrigName, "Units");
  ASSERT_FALSE(app::removeColumnFromSettings(*app_, "Units"));
  EXPECT_EQ(Read().AdjustmentColumns.size(), 1u);
}

TEST_F(SimulationSettingsTest, UnreadableDocumentFailsTheHooks) {
  // Raw text is written through the project, bypassing the typed UpdateSetting, so the stored
  // value cannot be parsed.
  ASSERT_FALSE(app_->Current().Project->UpdateSetting(std::string(settings::kSimulationSettingsKey), "<not xml"));
  EXPECT_TRUE(app::GetSimulationSettings(*app_).error());
  // Unlike an absent document, an unreadable one makes both hooks return an error.
  EXPECT_TRUE(app::renameColumnInSimulationSettings(*app_, "UnitPrice", "X"));
  EXPECT_TRUE(app::removeColumnFromSimulationSettings(*app_, "UnitPrice"));
}

TEST_F(SimulationSettingsTest, PageCallsDecodeTheirRecordsThroughTheContract) {
  // The dispatcher checks each call against the page contract read from the fixtures tree.
  auto contract =
      host::Contract::Parse(testsupport::ReadFile(fs::path(OV_FIXTURES_DIR) / "../../contract/bridge.json"));
  ASSERT_TRUE(contract) << contract.error().Message();
  host::Dispatcher dispatcher(std::move(*contract));
  ASSERT_FALSE(app::BindSimulationOperations(dispatcher, *app_));

  // The record uses the contract's snake_case field names, which decoding maps onto the KPI
  // settings type.
  const host::Json kpi = {{"column", "Revenue"},
                          {"aggregation", "SUM"},
                          {"is_simulation", true},
                          {"adjustment_columns", {{{"name", "UnitPrice - New"}, {"orig_name", "UnitPrice"}}}}};
  // Positional arguments are the KPI, the category column, the category value and the criteria; 72
  // and 2 are the category A figures the totals tests trace.
  auto total = dispatcher.Call("GetSimulationTotal", host::Json::array({kpi, "Class", "A", host::Json::array()}));
  ASSERT_TRUE(total) << total.error().Message();
  EXPECT_EQ((*total)["sum"], 72);
  EXPECT_EQ((*total)["count"], 2);
  EXPECT_GT((*total)["timestamp"].get<std::int64_t>(), 0);

  auto doc = Doc();
  // Formula references match in their own letter case, so the lowercase original from Doc would
  // not replace [UnitPrice] in the Revenue formula.
  doc.AdjustmentColumns[0].OrigName = "UnitPrice";  // formula references match in their own letter case
  Store(doc);
  const host::Json click = {
      {"adjustment_column_1", "UnitPrice - New"}, {"adjustment_column_2", ""}, {"simulation_kpi_columns", {"Revenue"}}};
  auto page = dispatcher.Call("GetSimulationGridData",
                              host::Json::array({200, 0, "Revenue", "desc", "", "", host::Json::array({"ItemID"}),
                                                 host::Json::array(), click}));
  ASSERT_TRUE(page) << page.error().Message();
  // i3 sorts first by simulated Revenue, 48, and its stored Revenue, 20, comes back under the
  // __orig__ prefixed key.
  EXPECT_EQ((*page)["rows"][0]["ItemID"], "i3");
  EXPECT_EQ((*page)["rows"][0]["Revenue"], 48);
  EXPECT_EQ((*page)["rows"][0]["__orig__Revenue"], 20);

  // Revenue is a plain KPI column, not an adjustment replacing another column, so the call is
  // refused with that message.
  auto refused = dispatcher.Call("ReplaceWithSimulationColumn", host::Json::array({"Revenue"}));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), HasSubstr("is not a simulation column replacing another column"));
}

}  // namespace
}  // namespace apptest
