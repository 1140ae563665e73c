#include "app/core/project_pin.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/core/operation_binder.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/model/edit.hpp"
#include "app/features/model/model.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

class ProjectPinTest : public AppTest {
 protected:
  // The open project as a thread without a pin of its own sees it.
  app::OpenProject OpenNow() {
    return std::async(std::launch::async, [&] { return app_->Current(); }).get();
  }

  // Opens path on another thread, as a page call running beside the operation would.
  void LoadElsewhere(const fs::path& path) {
    util::Error err;
    std::thread([&] { err = app_->LoadProjectFile(path.string()); }).join();
    ASSERT_FALSE(err) << err.Message();
  }
};

// An operation that began on one project and goes on after another was opened reads
// and writes nothing of the new one: neither the model, nor the settings, nor the
// tables its evaluation writes.
TEST_F(ProjectPinTest, AnOperationNeverWritesIntoAProjectOpenedConcurrently) {
  const fs::path a = Project("a.tulx");
  const fs::path b = Project("b.tulx");
  Start();
  struct Case {
    std::string name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"a setting write", [&] { (void)app::UpdateSetting(*app_, "ActiveTabSetting", std::string("moved")); }},
      {"a new categorization", [&] { (void)app::ModelEdit<app::CreateCategorization>::Call(*app_); }},
      {"a node move", [&] { (void)app::ModelEdit<app::MoveNode>::Call(*app_, 1, 2); }},
      {"a matrix formula evaluation",
       [&] { (void)app::ModelLocked<app::ProcessMatrixFormula>::Call(*app_, std::string("Matrix")); }},
      {"a whole recalculation", [&] { (void)app::RecalculateAllData(*app_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(a);
    {
      const app::ProjectPin pin(*app_);
      const app::OpenProject began = app_->Current();
      LoadElsewhere(b);
      const app::OpenProject now = OpenNow();
      ASSERT_EQ(now.ProjectFilePath, b.string());
      const auto commits = now.Project->Db.MainCommits();
      const auto settings = now.Project->GetAllSettings();
      ASSERT_TRUE(settings);
      const auto nodes = now.Project->ExtractModel();
      ASSERT_TRUE(nodes);

      EXPECT_EQ(app_->Current().Project, began.Project);
      c.run();

      EXPECT_EQ(now.Project->Db.MainCommits(), commits);
      EXPECT_EQ(now.Project->GetAllSettings().value_or(std::map<std::string, std::string>{}), *settings);
      auto after = now.Project->ExtractModel();
      ASSERT_TRUE(after);
      ASSERT_EQ(after->Nodes.size(), nodes->Nodes.size());
      for (std::size_t i = 0; i < nodes->Nodes.size(); ++i) {
        EXPECT_EQ(after->Nodes[i].TableName, nodes->Nodes[i].TableName);
      }
    }
    // The open project's simulation is not tied to the replaced project's context.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return app_->SimulationContext().Done(); }).get());
  }
}

// A project the pinned thread opens or closes itself is the one its operation goes on with.
TEST_F(ProjectPinTest, TheOperationsOwnOpenAndCloseMoveItsPin) {
  const fs::path a = Project("a.tulx");
  const fs::path b = Project("b.tulx");
  Start();
  Load(a);
  {
    const app::ProjectPin outer(*app_);
    const app::ProjectPin inner(*app_);
    Load(b);
    EXPECT_EQ(app_->GetCurrentProjectFilePath(), b.string());
    EXPECT_EQ(OpenNow().Project, app_->Current().Project);
    ASSERT_FALSE(app_->UnLoadProjectFile(false));
    EXPECT_FALSE(app_->IsProjectLoaded());
  }
  Load(a);
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), a.string());
}

// An operation that let go of the gate asks, before it writes, whether the project it
// began on is still the open one: its own pins do not answer for the application.
TEST_F(ProjectPinTest, StillOpenLooksPastThePins) {
  const fs::path a = Project("a.tulx");
  const fs::path b = Project("b.tulx");
  Start();
  Load(a);
  const app::ProjectPin pin(*app_);
  const app::OpenProject began = app_->Current();
  EXPECT_TRUE(app::StillOpen(*app_, began));
  LoadElsewhere(b);
  EXPECT_FALSE(app::StillOpen(*app_, began));
  const app::OpenProject other = OpenNow();
  EXPECT_TRUE(app::StillOpen(*app_, other));
  // The pin still holds after the question.
  EXPECT_EQ(app_->Current().Project, began.Project);
  std::thread([&] { EXPECT_FALSE(app_->UnLoadProjectFile(false)); }).join();
  EXPECT_FALSE(app::StillOpen(*app_, other));
  EXPECT_FALSE(app::StillOpen(*app_, OpenNow()));
}

// What a page operation sees as the open project during its call.
std::string PinnedPath(app::App& app) {
  const app::OpenProject* pinned = app::PinnedProject(app);
  return pinned ? pinned->ProjectFilePath : std::string("<not pinned>");
}

// Every operation bound for the page, free or adapted, runs with the project open at its
// start pinned, and the pin ends with the call.
TEST_F(ProjectPinTest, PageOperationsRunWithTheirProjectPinned) {
  OpenProject();
  auto contract = host::Contract::Parse(R"({"operations": [
      {"name": "Free", "args": [], "result": "string"},
      {"name": "Adapted", "args": [{"name": "suffix", "type": "string"}], "result": "string"}]})");
  ASSERT_TRUE(contract) << contract.error().Message();
  host::Dispatcher d(std::move(*contract));
  app::OperationBinder bind(d, *app_);
  bind("Free", PinnedPath);
  bind("Adapted", [this](std::string suffix) { return PinnedPath(*app_) + suffix; });
  ASSERT_FALSE(bind.Error()) << bind.Error().Message();

  const std::string path = app_->GetCurrentProjectFilePath();
  auto free = d.Call("Free", host::Json::array());
  ASSERT_TRUE(free) << free.error().Message();
  EXPECT_EQ(*free, path);
  auto adapted = d.Call("Adapted", host::Json::array({"!"}));
  ASSERT_TRUE(adapted) << adapted.error().Message();
  EXPECT_EQ(*adapted, path + "!");
  EXPECT_EQ(app::PinnedProject(*app_), nullptr);
}

}  // namespace
}  // namespace apptest
