/*
 * Tests the project-settings operations. GetSettings builds one record from the stored setting
 * documents. UpdateSetting converts a value by key or refuses it, leaving the stored text as it
 * was. The total-row-count, revert and connection-check operations are tested alongside them. The
 * fixture writes p.tulx with two stored settings, starts the app and loads the file, so each test
 * begins with a loaded project. Without a project, every operation fails with "project not loaded"
 * and logs its own name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cache/cache.hpp"
#include "app/features/project/project.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

class ProjectSettingsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.settings = {{"ConnectedOrgID", "17"}, {"ActiveTabSetting", "data"}};
    // The file exists with ConnectedOrgID 17 and ActiveTabSetting data before Start and Load run,
    // so the tests read these as stored values.
    path_ = Project("p.tulx", spec);
    Start();
    Load(path_);
  }

  Json SettingsJson() {
    // A failed read records the error and yields an empty Json, so the caller's member lookups
    // give null instead of aborting the test.
    auto s = GetSettings(*app_);
    EXPECT_TRUE(s) << s.error().Message();
    return s ? Json(*s) : Json();
  }

  fs::path path_;
};

// Lists that were never stored read as null, while the shown columns and the info view get
// defaults built from the state table.
TEST_F(ProjectSettingsTest, TheRecordHoldsNullForAbsentListsAndDefaultsForTheShownColumnsAndTheInfoView) {
  Json j = SettingsJson();
  EXPECT_EQ(j["ConnectedOrgID"], "17");
  EXPECT_EQ(j["ActiveTabSetting"], "data");
  EXPECT_EQ(j["ConnectedBucket"], "");
  for (const char* member : {"CategorizationSettings", "KpiViewSettings", "ExpandColumnsSettings",
                             "FixedColumnsSetting", "FixedSlicersSettings"}) {
    EXPECT_TRUE(j[member].is_null()) << member;
  }
  // No shown columns stored: the state table's columns (fewer than 20, so all), and the
  // item view lays them out on its left.
  const Json columns = {"ItemID", "Sales", "Group", "Margin", "ABC", "Matrix"};
  // Compares only the names; the types of the shown columns are checked one by one.
  auto shown_names = [](const Json& list) {
    Json names = Json::array();
    for (const auto& c : list) names.push_back(c["name"]);
    return names;
  };
  EXPECT_EQ(shown_names(j["ShownColumnsSetting"]), columns);
  // Index 1 is Sales, stored as a Number column.
  EXPECT_EQ(j["ShownColumnsSetting"][1]["type"], "Number");
  EXPECT_EQ(j["InfoViewSettings"]["shown_columns_left"], columns);
  EXPECT_EQ(j["InfoViewSettings"]["shown_columns_right"], Json::array());
  EXPECT_EQ(j["ConnectedLumexSetup"]["id"], "");

  // Documents without rows: the KPI tiles and fixed slicers give [], the shown columns
  // their default, the info view what is stored.
  ASSERT_FALSE(UpdateSetting(*app_, "MyAnalysisSettings", std::vector<settings::KpiViewSettings>{}));
  ASSERT_FALSE(UpdateSetting(*app_, "FixedSlicerSettings", std::vector<settings::FixedSlicerSetting>{}));
  ASSERT_FALSE(UpdateSetting(*app_, "ShownColumnsSetting", std::vector<settings::ShownColumnSetting>{}));
  ASSERT_FALSE(UpdateSetting(*app_, "InfoViewSettings", settings::InfoViewSettings{}));
  // After these stores the KPI tiles, kept under the key MyAnalysisSettings, and the fixed slicers
  // read [] instead of null. An empty shown-column list still falls back to the state table's
  // columns.
  j = SettingsJson();
  EXPECT_EQ(j["KpiViewSettings"], Json::array());
  EXPECT_EQ(j["FixedSlicersSettings"], Json::array());
  EXPECT_EQ(shown_names(j["ShownColumnsSetting"]), columns);
  EXPECT_EQ(j["InfoViewSettings"]["shown_columns_left"], Json::array());
  EXPECT_EQ(j["InfoViewSettings"]["shown_columns_right"], Json::array());
}

TEST_F(ProjectSettingsTest, TheConnectedSetupIsDecodedOrReadsEmpty) {
  // Text that is not JSON is stored without error and reads back as a setup with empty members.
  ASSERT_FALSE(UpdateSetting(*app_, "ConnectedLumexSetup", std::string("{not json")));
  EXPECT_EQ(SettingsJson()["ConnectedLumexSetup"]["name"], "");

  ASSERT_FALSE(UpdateSetting(
      *app_, "ConnectedLumexSetup",
      std::string(
          R"({"id":"s1","name":"Setup","columns":[{"bucket":"b1","performance_multipliers":{"x":{"relations":2,"transactions":0.5}}}]})")));
  // The nested setup is decoded member by member, keeping the fractional multiplier 0.5 as a
  // number.
  Json setup = SettingsJson()["ConnectedLumexSetup"];
  EXPECT_EQ(setup["id"], "s1");
  EXPECT_EQ(setup["columns"][0]["bucket"], "b1");
  EXPECT_EQ(setup["columns"][0]["performance_multipliers"]["x"]["transactions"], 0.5);
}

TEST_F(ProjectSettingsTest, AnUnparsableDocumentFailsTheWholeRead) {
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveTabSetting", std::string("kept")));
  auto opened = app_->Current();
  // The broken document goes through the project directly, bypassing the app-level UpdateSetting
  // that would convert or refuse it.
  ASSERT_FALSE(opened.Project->UpdateSetting("CrossTableSettings", "<DataTable><broken"));
  auto s = GetSettings(*app_);
  ASSERT_FALSE(s);
  EXPECT_THAT(host_.LogText(), HasSubstr("error parsing crosstable settings in GetSettings: "));
  // Reads of other documents keep working.
  EXPECT_TRUE(GetDataViewSettings(*app_));
}

TEST_F(ProjectSettingsTest, UpdateSettingConvertsOrRefusesByKey) {
  struct Case {
    std::string name;
    std::string key;
    Json value;
    std::string error;  // empty: accepted
  };
  // An error of "?" accepts any message; an empty error means the value must be accepted.
  const std::vector<Case> cases = {
      {"number for a text key", "ConnectedOrgID", Json(5), "invalid value for key: ConnectedOrgID 5"},
      {"switch for a text key", "ActiveTabSetting", Json(true), "invalid value for key: ActiveTabSetting true"},
      {"text for a text key", "ConnectedOrgID", Json("42"), ""},
      {"text for a record", "CrossTableSettings", Json("vertical"), "?"},
      {"text where a switch belongs", "DataViewSettings", Json{{"decimals", "yes"}}, "?"},
      {"partial record", "CrossTableSettings", Json{{"Vertical", "Group"}, {"unknown", 1}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before each call so a refused update can be shown to leave the stored text unchanged.
    const std::string before = StoredSetting(c.key);
    util::Error err = UpdateSetting(*app_, c.key, c.value);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      if (c.error != "?") {
        EXPECT_EQ(err.Message(), c.error);
      }
      EXPECT_EQ(StoredSetting(c.key), before);
    }
  }
  // Only the text case changed ConnectedOrgID. The partial record set Vertical, dropped the
  // unknown member and left Content and Percentage at their empty defaults.
  EXPECT_EQ(StoredSetting("ConnectedOrgID"), "42");
  auto cross = GetCrossTableSettings(*app_);
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->Vertical, "Group");
  EXPECT_EQ(cross->Content, "");
  EXPECT_FALSE(cross->Percentage);

  // A typed list is stored as its document and reads back.
  std::vector<settings::ShownColumnSetting> shown = {{"Sales", "Number"}, {"Group", "Text"}};
  ASSERT_FALSE(UpdateSetting(*app_, "ShownColumnsSetting", shown));
  EXPECT_EQ(*GetShownColumnsSettings(*app_), shown);
  // null gives the empty record.
  ASSERT_FALSE(UpdateSetting(*app_, "CrossTableSettings", Json(nullptr)));
  // A null value stores the default record instead of being refused.
  EXPECT_EQ(*GetCrossTableSettings(*app_), settings::CrossTableSettings{});
}

TEST_F(ProjectSettingsTest, OnlyTheConnectedBucketStartsTheAvailabilityCheck) {
  // The probe reports access only for bucket b-42.
  app_->SetLumexProbe([](const std::string& bucket) -> util::Result<bool> { return bucket == "b-42"; });
  // Loading the project already started one check. The test waits for it, lets it settle and
  // clears the events so a late report cannot pass for a new one.
  ASSERT_TRUE(host_.WaitUntil([&] { return host_.Find("lumex_access_checked").has_value(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  host_.ClearEvents();

  ASSERT_FALSE(UpdateSetting(*app_, "ConnectedOrgID", std::string("9")));
  // The pause gives any check that was started time to report before its absence is asserted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(host_.Find("lumex_access_checked").has_value());

  ASSERT_FALSE(UpdateSetting(*app_, "ConnectedBucket", std::string("b-42")));
  ASSERT_TRUE(host_.WaitUntil([&] { return host_.Find("lumex_access_checked").has_value(); }));
  // The event carries the probe's answer, and the app keeps that answer for GetLumexAccessible and
  // isProjectConnected.
  EXPECT_EQ(host_.Find("lumex_access_checked")->data, host::EventData::array({true}));
  EXPECT_TRUE(app_->GetLumexAccessible());
  EXPECT_TRUE(isProjectConnected(*app_));

  // A failed store starts no check.
  host_.ClearEvents();
  // A number for this text key is refused, so nothing is stored and no check starts.
  EXPECT_TRUE(UpdateSetting(*app_, "ConnectedBucket", Json(1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(host_.Find("lumex_access_checked").has_value());
}

TEST_F(ProjectSettingsTest, TheTotalRowCountIsCachedStoredAndCleared) {
  // The fixture project has three rows, so "3" is stored on load.
  EXPECT_EQ(StoredSetting("TotalRowCount"), "3");
  ASSERT_FALSE(setTotalRowCount(*app_, 11));
  EXPECT_EQ(StoredSetting("TotalRowCount"), "11");
  EXPECT_EQ(*getTotalRowCountInternal(*app_, false), 11);

  // Without a cached value the stored setting answers.
  cache::ClearAllCache();
  // Written directly, with the cache already cleared, to show that the stored text is what answers
  // the read.
  ASSERT_FALSE(app_->Current().Project->UpdateSetting("TotalRowCount", "7"));
  EXPECT_EQ(*getTotalRowCountInternal(*app_, false), 7);

  // Cleared: "-1" is stored and each read counts the rows again without storing them; the
  // change that counts them (an evaluation) stores them.
  ASSERT_FALSE(clearSavedTotalRowCount(*app_));
  EXPECT_EQ(StoredSetting("TotalRowCount"), "-1");
  EXPECT_EQ(*getTotalRowCountInternal(*app_, false), 3);
  EXPECT_EQ(StoredSetting("TotalRowCount"), "-1");
  // Passing true stores the freshly counted 3 in place of "-1".
  EXPECT_EQ(*getTotalRowCountInternal(*app_, true), 3);
  EXPECT_EQ(StoredSetting("TotalRowCount"), "3");
}

TEST_F(ProjectSettingsTest, RevertWritesEveryListedKeyButTheSimulation) {
  settings::SimulationSettings sim;
  sim.PrimaryAdjustmentColumnToEdit = "Sales";
  ASSERT_FALSE(UpdateSetting(*app_, "SimulationSettings", sim));
  const std::string sim_before = StoredSetting("SimulationSettings");

  // The results show that keys missing from the list are written empty: ConnectedOrgID loses its
  // 17, and ImportFieldDelimiter, never stored before, is created. SimulationSettings keeps its
  // document although it is listed with an empty value.
  ASSERT_FALSE(revertSettings(*app_, {{"ActiveTabSetting", "kpi"}, {"SimulationSettings", ""}}));
  EXPECT_EQ(StoredSetting("ActiveTabSetting"), "kpi");
  EXPECT_EQ(StoredSetting("ConnectedOrgID"), "");
  EXPECT_EQ(StoredSetting("ImportFieldDelimiter"), "");  // created
  EXPECT_EQ(StoredSetting("SimulationSettings"), sim_before);
}

TEST_F(ProjectSettingsTest, WithoutAProjectEveryOperationRefuses) {
  // Unloads the project, which the fixture had loaded.
  ASSERT_FALSE(app_->UnLoadProjectFile(false));
  struct Case {
    std::string op;
    util::Error err;
  };
  // Each operation runs once here, and its error and log line are checked afterwards.
  const std::vector<Case> cases = {
      {"GetSettings", GetSettings(*app_).error()},
      {"UpdateSetting", UpdateSetting(*app_, "ActiveTabSetting", std::string("x"))},
      {"setTotalRowCount", setTotalRowCount(*app_, 1)},
      {"clearSavedTotalRowCount", clearSavedTotalRowCount(*app_)},
      {"revertSettings", revertSettings(*app_, {})},
      {"GetKpiViewSettings", GetKpiViewSettings(*app_).error()},
      {"getTotalRowCount", getTotalRowCountInternal(*app_, true).error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(c.err.Message(), "project not loaded");
    EXPECT_THAT(host_.LogText(), HasSubstr("project not loaded in " + c.op));
  }
  EXPECT_FALSE(isProjectConnected(*app_));
}

}  // namespace
}  // namespace apptest
