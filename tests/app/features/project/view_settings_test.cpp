/*
 * Checks that renaming or removing a column reaches each view-settings document of an open
 * project. WriteAll stores every document with the given column in each slot it can fill, next to
 * entries that name other columns. Each test then runs renameColumnInSettings or
 * removeColumnFromSettings and reads the documents back through Settings or the single-document
 * getters. The expectations show that matching ignores letter case, that removal drops list
 * entries and blanks single fields, and that some transaction fields are left alone. Further cases
 * cover a column no document names, an unparseable document partway through, a case-only rename
 * and a call with no project loaded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/features/project/project.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Every view document naming the column "Sales" in each place a column can stand.
class ViewSettingsTest : public AppTest {
 protected:
  // Every test starts with a project open; the last test unloads it itself to reach the not-loaded
  // path.
  void SetUp() override {
    AppTest::SetUp();
    OpenProject();
  }

  // UpdateSetting returns an error that is empty on success, which is why each write is wrapped in
  // ASSERT_FALSE.
  void WriteAll(const std::string& col) {
    ASSERT_FALSE(UpdateSetting(*app_, "ActiveCategorizationSetting", col));
    std::vector<settings::KpiViewSettings> kpis(2);
    kpis[0].ColumnName = col;
    kpis[0].Aggregation = "SUM";
    // X is not a column reference, so the rename test can check that fields around the column
    // survive.
    kpis[0].X = 3;
    // A second tile names another column, so removal has to drop only the matching entry.
    kpis[1].ColumnName = "Other";
    ASSERT_FALSE(UpdateSetting(*app_, "MyAnalysisSettings", kpis));
    ASSERT_FALSE(
        UpdateSetting(*app_, "ShownColumnsSetting",
                      std::vector<settings::ShownColumnSetting>{{"A", "Text"}, {col, "Number"}, {"B", "Text"}}));
    ASSERT_FALSE(UpdateSetting(*app_, "ExpandColumnsSettings", std::vector<settings::ExpandColumnSetting>{{col}}));
    ASSERT_FALSE(
        UpdateSetting(*app_, "FixedColumnsSetting", std::vector<settings::FixedColumnSetting>{{col, "Number"}}));
    ASSERT_FALSE(UpdateSetting(*app_, "DataViewSettings", settings::DataViewSettings{true, col, "desc", true}));
    ASSERT_FALSE(UpdateSetting(*app_, "OverViewSettings", settings::OverviewSettings{col, "SUM", true, false, false}));
    ASSERT_FALSE(
        UpdateSetting(*app_, "CrossTableSettings", settings::CrossTableSettings{col, col, "Qty", "AVG", false, true}));
    ASSERT_FALSE(UpdateSetting(*app_, "FixedSlicerSettings",
                               std::vector<settings::FixedSlicerSetting>{{col, "text"}, {"ABC", "categorization"}}));
    std::vector<settings::CategorizationSettings> cats(2);
    cats[0].Categorization = col;
    cats[1].Categorization = "ABC";
    // This row names the column only as its master. Removal keeps the row and blanks the field,
    // while the first row, whose own categorization is the column, is dropped.
    cats[1].MasterCategorization = col;
    ASSERT_FALSE(UpdateSetting(*app_, "CategorizationSettings", cats));
    settings::E2ETransactionSettings e2e;
    e2e.ReferenceIDColumn = col;
    e2e.MasterDataUnitsColumn = col;
    e2e.MasterDataMaxColumn = col;
    e2e.SimulationColumn = col;
    e2e.SaleUnitsColumn = col;
    e2e.SimulationValueOptions = {"X", col};
    ASSERT_FALSE(UpdateSetting(*app_, "E2ETransactionSettings", e2e));
    ASSERT_FALSE(UpdateSetting(*app_, "InfoViewSettings", settings::InfoViewSettings{col, false, {"A", col}, {col}}));
    settings::SimulationSettings sim;
    sim.PrimaryAdjustmentColumnToEdit = col;
    settings::AdjustmentColumn adj;
    // The adjustment's display name contains the column text but is not a reference, and the
    // rename test expects it unchanged.
    adj.Name = "Sim " + col;
    adj.OrigName = col;
    adj.KPI.ColumnName = col;
    // keep refers to the column only through its KPI, so removal blanks that field but keeps the
    // entry.
    settings::AdjustmentColumn keep;
    keep.Name = "Other";
    keep.KPI.ColumnName = col;
    sim.AdjustmentColumns = {adj, keep};
    settings::SimulationKPISetup setup;
    settings::SimulationKPISettings tile;
    tile.ColumnName = col;
    settings::SimulationKPISettings other;
    other.ColumnName = "Qty";
    // This tile carries adj, so removing the column must also empty the tile's own adjustment
    // list.
    other.AdjustmentColumns = {adj};
    setup.KPIs = {tile, other};
    sim.KPISetups = {setup};
    ASSERT_FALSE(UpdateSetting(*app_, "SimulationSettings", sim));
  }

  // On a failed read this records a non-fatal failure and returns default-constructed settings, so
  // the test can carry on to its other checks.
  app::ProjectSettings Settings() {
    auto s = GetSettings(*app_);
    EXPECT_TRUE(s) << s.error().Message();
    return s ? *s : app::ProjectSettings{};
  }
};

// The old name is given as SALES while the stored text is Sales, so the match ignores case; the
// new name Revenue is written as given.
TEST_F(ViewSettingsTest, ARenameReachesEveryViewDocument) {
  WriteAll("Sales");
  ASSERT_FALSE(renameColumnInSettings(*app_, "SALES", "Revenue"));
  auto s = Settings();
  EXPECT_EQ(s.ActiveCategorizationSetting, "Revenue");
  EXPECT_EQ(s.KpiViewSettings->at(0).ColumnName, "Revenue");
  EXPECT_EQ(s.KpiViewSettings->at(0).X, 3);
  EXPECT_EQ(s.KpiViewSettings->at(1).ColumnName, "Other");
  EXPECT_THAT(*s.ShownColumnsSetting,
              ElementsAre(settings::ShownColumnSetting{"A", "Text"}, settings::ShownColumnSetting{"Revenue", "Number"},
                          settings::ShownColumnSetting{"B", "Text"}));
  EXPECT_EQ(s.ExpandColumnsSettings->at(0).Name, "Revenue");
  EXPECT_EQ(s.FixedColumnsSetting->at(0), (settings::FixedColumnSetting{"Revenue", "Number"}));
  EXPECT_EQ(s.DataViewSettings, (settings::DataViewSettings{true, "Revenue", "desc", true}));
  EXPECT_EQ(s.OverviewSettings.Content, "Revenue");
  EXPECT_EQ(s.CrossTableSettings, (settings::CrossTableSettings{"Revenue", "Revenue", "Qty", "AVG", false, true}));
  EXPECT_EQ(s.FixedSlicersSettings->at(0), (settings::FixedSlicerSetting{"Revenue", "text"}));
  EXPECT_EQ(s.CategorizationSettings->at(0).Categorization, "Revenue");
  EXPECT_EQ(s.CategorizationSettings->at(1).MasterCategorization, "Revenue");
  // Within the transaction document only some fields follow a rename: MasterDataMaxColumn and
  // SimulationValueOptions change, while ReferenceIDColumn and SaleUnitsColumn keep Sales.
  EXPECT_EQ(s.E2ETransactionSettings.ReferenceIDColumn, "Sales");  // a drill-down column: not followed
  EXPECT_EQ(s.E2ETransactionSettings.MasterDataMaxColumn, "Revenue");
  EXPECT_EQ(s.E2ETransactionSettings.SaleUnitsColumn, "Sales");  // not followed
  EXPECT_THAT(s.E2ETransactionSettings.SimulationValueOptions, ElementsAre("X", "Revenue"));
  EXPECT_EQ(s.InfoViewSettings, (settings::InfoViewSettings{"Revenue", false, {"A", "Revenue"}, {"Revenue"}}));
  EXPECT_EQ(s.SimulationSettings.PrimaryAdjustmentColumnToEdit, "Revenue");
  EXPECT_EQ(s.SimulationSettings.AdjustmentColumns[0].OrigName, "Revenue");
  // Only OrigName and KPI column references are rewritten; the name Sim Sales keeps its old text.
  EXPECT_EQ(s.SimulationSettings.AdjustmentColumns[0].Name, "Sim Sales");
  EXPECT_EQ(s.SimulationSettings.KPISetups[0].KPIs[0].ColumnName, "Revenue");
  EXPECT_EQ(s.SimulationSettings.KPISetups[0].KPIs[1].AdjustmentColumns[0].KPI.ColumnName, "Revenue");
}

// Removal is asked for with lower-case sales and still matches the stored Sales.
TEST_F(ViewSettingsTest, ARemovalReachesEveryViewDocument) {
  WriteAll("Sales");
  ASSERT_FALSE(removeColumnFromSettings(*app_, "sales"));
  auto s = Settings();
  EXPECT_EQ(s.ActiveCategorizationSetting, "");
  ASSERT_EQ(s.KpiViewSettings->size(), 1u);
  EXPECT_EQ(s.KpiViewSettings->at(0).ColumnName, "Other");
  EXPECT_THAT(*s.ShownColumnsSetting,
              ElementsAre(settings::ShownColumnSetting{"A", "Text"}, settings::ShownColumnSetting{"B", "Text"}));
  // The only expand row named the column, and a list left empty is stored as no value rather than
  // as an empty list.
  EXPECT_FALSE(s.ExpandColumnsSettings.has_value());  // every row gone
  EXPECT_FALSE(s.FixedColumnsSetting.has_value());
  EXPECT_EQ(s.DataViewSettings, (settings::DataViewSettings{true, "", "desc", true}));
  EXPECT_EQ(s.OverviewSettings.Content, "");
  EXPECT_EQ(s.CrossTableSettings, (settings::CrossTableSettings{"", "", "Qty", "AVG", false, true}));
  // The ABC slicer row survives because only the first row named the column.
  ASSERT_EQ(s.FixedSlicersSettings->size(), 1u);
  ASSERT_EQ(s.CategorizationSettings->size(), 1u);
  EXPECT_EQ(s.CategorizationSettings->at(0).Categorization, "ABC");
  EXPECT_EQ(s.CategorizationSettings->at(0).MasterCategorization, "");
  EXPECT_EQ(s.E2ETransactionSettings.ReferenceIDColumn, "Sales");  // renames only
  EXPECT_EQ(s.E2ETransactionSettings.MasterDataUnitsColumn, "");
  EXPECT_THAT(s.E2ETransactionSettings.SimulationValueOptions, ElementsAre("X"));
  // Both lists in the info view lose the column; the second list becomes empty but still compares
  // as present.
  EXPECT_EQ(s.InfoViewSettings, (settings::InfoViewSettings{"", false, {"A"}, {}}));
  EXPECT_EQ(s.SimulationSettings.PrimaryAdjustmentColumnToEdit, "");
  // adj is dropped because its OrigName matched, while keep survives with its KPI column blanked.
  ASSERT_EQ(s.SimulationSettings.AdjustmentColumns.size(), 1u);
  EXPECT_EQ(s.SimulationSettings.AdjustmentColumns[0].Name, "Other");
  EXPECT_EQ(s.SimulationSettings.AdjustmentColumns[0].KPI.ColumnName, "");
  // The tile whose column matched is gone, and the other tile's adjustment list is emptied because
  // its only entry was adj.
  ASSERT_EQ(s.SimulationSettings.KPISetups[0].KPIs.size(), 1u);
  EXPECT_TRUE(s.SimulationSettings.KPISetups[0].KPIs[0].AdjustmentColumns.empty());
}

// With nothing written, neither call creates a document; each key still reads back as absent.
TEST_F(ViewSettingsTest, NothingIsWrittenWhenNoDocumentNamesTheColumn) {
  ASSERT_FALSE(removeColumnFromSettings(*app_, "Nowhere"));
  ASSERT_FALSE(renameColumnInSettings(*app_, "Nowhere", "Else"));
  for (const char* key : {"ShownColumnsSetting", "CrossTableSettings", "InfoViewSettings", "SimulationSettings",
                          "ActiveCategorizationSetting"}) {
    EXPECT_EQ(StoredSetting(key), "<absent>") << key;
  }
  WriteAll("Sales");
  // Once the documents exist, removing a column none of them names must leave the stored text byte
  // for byte as it was.
  const std::string before = StoredSetting("MyAnalysisSettings");
  ASSERT_FALSE(removeColumnFromSettings(*app_, "Nowhere"));
  EXPECT_EQ(StoredSetting("MyAnalysisSettings"), before);
}

TEST_F(ViewSettingsTest, KpiTilesStoredWithoutIdentifiersKeepTheOnesTheRenameGaveThem) {
  auto open = app_->Current();
  std::vector<settings::KpiViewSettings> tiles(2);
  tiles[0].ColumnName = "Sales";
  tiles[1].ColumnName = "Qty";
  // The tiles are generated with identifiers, and the loop below cuts each tile's identifier text
  // out of the stored XML before it is saved.
  auto xml = settings::GenerateKpiViewSettingsXML(tiles);
  ASSERT_TRUE(xml);
  // Drop the identifiers from the stored text.
  std::string text = *xml;
  for (const auto& t : tiles) text.replace(text.find(t.ID), t.ID.size(), "");
  // The text is saved raw through the project so the stored document really lacks identifiers.
  ASSERT_FALSE(open.Project->UpdateSetting("MyAnalysisSettings", text));

  // After the rename both tiles must carry non-empty identifiers, and two separate reads must
  // return the same ones, so the identifiers were stored rather than made up on each read.
  ASSERT_FALSE(renameColumnInKPISettings(*app_, "sales", "Revenue"));
  auto first = GetKpiViewSettings(*app_);
  auto second = GetKpiViewSettings(*app_);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->at(0).ID.empty());
  EXPECT_FALSE(first->at(1).ID.empty());
  EXPECT_EQ(first->at(0).ID, second->at(0).ID);
  EXPECT_EQ(first->at(1).ID, second->at(1).ID);
}

TEST_F(ViewSettingsTest, AnUndecodableDocumentIsReportedAndTheOthersAreStillRenamed) {
  WriteAll("Sales");
  // The ninth step, the fixed slicers, cannot be parsed.
  ASSERT_FALSE(app_->Current().Project->UpdateSetting("FixedSlicerSettings", "<DataTable><oops"));
  // A failing step still leaves the returned error set, and the log carries the failing getter's
  // name.
  util::Error err = renameColumnInSettings(*app_, "Sales", "Revenue");
  ASSERT_TRUE(err);
  EXPECT_THAT(host_.LogText(), HasSubstr("error parsing fixed slicer settings in GetFixedSlicerSettings: "));

  // Cross table and data view come before the slicers and are renamed; info view and
  // categorizations come after and are renamed too, so the chain goes on past the failure.
  auto cross = GetCrossTableSettings(*app_);
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->Vertical, "Revenue");  // before the broken document
  EXPECT_EQ(GetDataViewSettings(*app_)->SortColumn, "Revenue");
  auto info = GetInfoViewSettings(*app_);  // after it
  EXPECT_EQ(info->DescriptionColumn, "Revenue");
  EXPECT_THAT(StoredSetting("CategorizationSettings"), Not(HasSubstr("Sales")));
}

// Case-insensitive matching does not turn a case-only rename into a no-op: each match takes the
// new spelling.
TEST_F(ViewSettingsTest, ARenameToAnotherLetterCaseRewritesTheMatches) {
  WriteAll("Sales");
  ASSERT_FALSE(renameColumnInSettings(*app_, "Sales", "SALES"));
  EXPECT_EQ(GetShownColumnsSettings(*app_)->at(1).Name, "SALES");
  EXPECT_EQ(GetCrossTableSettings(*app_)->Horizontal, "SALES");
}

// Both chains return the same not-loaded message, and the log shows that it was raised in
// GetKpiViewSettings.
TEST_F(ViewSettingsTest, WithoutAProjectTheChainsStopAtTheirSecondStep) {
  ASSERT_FALSE(app_->UnLoadProjectFile(false));
  EXPECT_EQ(renameColumnInSettings(*app_, "a", "b").Message(), "project not loaded");
  EXPECT_EQ(removeColumnFromSettings(*app_, "a").Message(), "project not loaded");
  EXPECT_THAT(host_.LogText(), HasSubstr("project not loaded in GetKpiViewSettings"));
}

}  // namespace
}  // namespace apptest
