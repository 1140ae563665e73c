/*
 * Drives the host application through the bridge contract as the page would, calling each
 * operation by name through a Dispatcher. Before each test the fixture parses the contract JSON
 * from the fixtures folder, builds a HostApplication configured with version "v3" and binds its
 * operations. TearDown shuts the application down before the base fixture tears down. The single
 * test walks the lifecycle in order: calls before Startup, start-up and project load, settings,
 * session slicer criteria, validation, and unsaved-change tracking through save and unload. At
 * each stage it checks the state replayed to a newly connecting page.
 */
#include "app/core/bindings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

using ::testing::HasSubstr;
using Json = host::Json;

class BindingsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    auto contract =
        host::Contract::Parse(testsupport::ReadFile(fs::path(OV_FIXTURES_DIR) / "../../contract/bridge.json"));
    ASSERT_TRUE(contract) << contract.error().Message();
    dispatcher_ = std::make_unique<host::Dispatcher>(std::move(*contract));
    happ_ = std::make_unique<app::HostApplication>(app::Config{"", "v3", "", ""}, std::vector<std::string>{});
    util::Error err = happ_->BindOperations(*dispatcher_);
    ASSERT_FALSE(err) << err.Message();
  }
  void TearDown() override {
    // Shutdown runs only when SetUp got as far as creating the application.
    if (happ_) happ_->Shutdown();
    happ_.reset();
    AppTest::TearDown();
  }

  // Arguments are passed by position as a JSON array, which is empty by default.
  util::Result<Json> Call(std::string_view name, Json args = Json::array()) { return dispatcher_->Call(name, args); }

  std::unique_ptr<host::Dispatcher> dispatcher_;
  std::unique_ptr<app::HostApplication> happ_;
};

TEST_F(BindingsTest, ThePageDrivesTheLifecycleThroughTheContract) {
  auto path = Project("page.tulx");
  // Before Startup, GetVersion answers "1.0.0" rather than the configured "v3", and project
  // operations fail with "app not initialized".
  EXPECT_EQ(Call("GetVersion")->get<std::string>(), "1.0.0");
  EXPECT_EQ(Call("LoadProjectFile", {path.string()}).error().Message(), "app not initialized");
  // A page that connects while the backend starts is not told that start-up is over.
  auto starting = happ_->CurrentState();
  ASSERT_EQ(starting.size(), 1u);
  EXPECT_EQ(starting[0].name, "unsaved_changes_update");

  happ_->Startup(host_);
  EXPECT_EQ(Call("GetVersion")->get<std::string>(), "v3");
  // The project loads after Startup returns, so the test polls until a current path appears.
  ASSERT_TRUE(host_.WaitUntil([&] { return !Call("GetCurrentProjectFilePath")->get<std::string>().empty(); }));
  EXPECT_EQ(Call("GetCurrentProjectFilePath")->get<std::string>(), path.string());
  EXPECT_EQ(Call("GetSessionRecentProjectPaths").value(), Json::array({path.string()}));
  auto state = happ_->CurrentState();
  // After start-up the replayed state holds, in order, the project load, the unsaved flag (false)
  // and the end of start-up.
  ASSERT_EQ(state.size(), 3u);
  EXPECT_EQ(state[0].name, "load_project");
  EXPECT_EQ(state[1].name, "unsaved_changes_update");
  EXPECT_EQ(state[1].data, Json::array({false}));
  EXPECT_EQ(state[2].name, "startup_complete");

  // Settings: the record, a conversion and a refusal with its text.
  ASSERT_TRUE(Call("UpdateSetting", {"ShownColumnsSetting", Json::array({{{"name", "Sales"}, {"type", "Number"}}})}));
  auto settings = Call("GetSettings");
  ASSERT_TRUE(settings) << settings.error().Message();
  EXPECT_EQ((*settings)["ShownColumnsSetting"][0]["name"], "Sales");
  EXPECT_TRUE((*settings)["KpiViewSettings"].is_null());
  // A number given for ConnectedOrgID is refused, and the error text names both the key and the
  // value.
  auto refused = Call("UpdateSetting", {"ConnectedOrgID", 5});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "invalid value for key: ConnectedOrgID 5");

  // Slicer criteria travel through the session per project path.
  Json criterion = {{"LogicOperator", "AND"},
                    {"Column", {{"Name", "Group"}, {"ColumnType", "Text"}}},
                    {"CompareType", "Equal"},
                    {"Target", Json::array({"g"})}};
  // The criteria are stored for the current project path and read back from the session.
  ASSERT_TRUE(Call("SetFixedSlicerCriteriaInSession", {Json::array({criterion})}));
  auto criteria = Call("GetFixedSlicerCriteriaFromSession");
  ASSERT_TRUE(criteria);
  EXPECT_EQ((*criteria)[0]["Column"]["Name"], "Group");

  EXPECT_FALSE(Call("ValidateNewColumnName", {"sales"})->get<bool>());
  EXPECT_TRUE(Call("ValidateNewColumnName", {"Revenue"})->get<bool>());
  EXPECT_EQ(Call("GetCategorizations")->at(0)["Name"], "ABC");

  // A page that connects reads the backend's unsaved state; a save clears it.
  ASSERT_TRUE(Call("SetUnsavedChanges", {true}));
  EXPECT_TRUE(happ_->HasUnsavedChanges());
  EXPECT_EQ(happ_->CurrentState().at(1).data, Json::array({true}));
  // Saving clears the unsaved flag that the page set.
  ASSERT_TRUE(Call("SaveProjectFile"));
  EXPECT_FALSE(happ_->HasUnsavedChanges());
  ASSERT_TRUE(Call("SetUnsavedChanges", {true}));
  // Unloading after a fresh change still leaves no unsaved changes and an empty path. The replayed
  // state then drops load_project and keeps only the unsaved flag and the end of start-up.
  ASSERT_TRUE(Call("UnLoadProjectFile", {true}));
  EXPECT_FALSE(happ_->HasUnsavedChanges());
  EXPECT_EQ(Call("GetCurrentProjectFilePath")->get<std::string>(), "");
  state = happ_->CurrentState();
  ASSERT_EQ(state.size(), 2u);
  EXPECT_EQ(state[0].name, "unsaved_changes_update");
  EXPECT_EQ(state[1].name, "startup_complete");
}

}  // namespace
}  // namespace apptest
