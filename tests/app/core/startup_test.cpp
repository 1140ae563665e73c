/*
 * Drives the app through the AppTest fixture, whose Start runs start-up with a configuration and
 * command-line arguments while host_ records events, logs and menus. The cases cover a project on
 * the command line, the configurator hand-over, the log level, a load requested before start-up, a
 * fatal session error, shutdown cleanup and the Save menu. Further cases check TaskRunner's Join
 * and the start-up sweep of files left by a killed process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <set>

#include "app/core/task_runner.hpp"
#include "app/features/project/project.hpp"
#include "app/support/app_fixture.hpp"
#include "util/replace_file.hpp"
#include "util/stale_files.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class StartupTest : public AppTest {};

TEST_F(StartupTest, AProjectOnTheCommandLineIsOpenWhenStartupReturns) {
  auto path = Project("cli.tulx");
  // The first braces hold the configuration. As the checks show, its second field becomes the
  // version and its first the external API URL.
  Start({"", "v2.0.0", "", ""}, {path.string(), "--verbose"});

  EXPECT_EQ(app_->GetCurrentProjectFilePath(), path.string());
  auto names = host_.ForegroundEventNames();
  // The first three events come in a fixed order and load_done ends the sequence; load_project may
  // fall anywhere between them.
  ASSERT_GE(names.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 3),
              ElementsAre("add_load", "set_load_text", "startup_complete"));
  EXPECT_EQ(host_.Events()[1].data, host::EventData::array({"Starting up"}));
  EXPECT_EQ(names.back(), "load_done");
  EXPECT_THAT(names, ::testing::Contains("load_project"));
  EXPECT_THAT(GetSessionRecentProjectPaths(*app_), ElementsAre(path.string()));
  EXPECT_THAT(host_.LogText(), HasSubstr("starting app with args: [" + path.string() + " --verbose]"));
  EXPECT_FALSE(app_->IsOpenedFromConfigurator());
  EXPECT_EQ(app_->GetVersion(), "v2.0.0");
}

TEST_F(StartupTest, TheConfiguratorHandOverOpensInConfiguratorMode) {
  auto path = Project("handed.tulx");
  Start({}, {path.string(), "--from-configurator-temp"});

  EXPECT_EQ(app_->GetCurrentProjectFilePath(), path.string());
  EXPECT_TRUE(app_->IsOpenedFromConfigurator());
  EXPECT_TRUE(host_.Find("opened_from_configurator").has_value());
  EXPECT_THAT(host_.LogText(), HasSubstr("starting app from configurator temp: " + path.string()));
  EXPECT_THAT(GetSessionRecentProjectPaths(*app_), IsEmpty());

  // Saves leave the recent list alone; the slicer criteria are written but read as empty.
  ASSERT_FALSE(app_->SaveProjectFile());
  EXPECT_THAT(GetSessionRecentProjectPaths(*app_), IsEmpty());
  legacy::XmlCriterion c;
  c.LogicOperator = "AND";
  c.Column = {"Sales", "Number"};
  // The criteria are stored under the project's path in Sessions, but the app's session getter
  // returns none in configurator mode.
  ASSERT_FALSE(SetFixedSlicerCriteriaInSession(*app_, {c}));
  EXPECT_THAT(GetFixedSlicerCriteriaFromSession(*app_), IsEmpty());
  EXPECT_EQ(app_->Sessions()->GetFixedSlicerCriteria(path.string()).size(), 1u);
  // A path added directly to Sessions appears in the list; clearing through the app reports no
  // error yet leaves it there.
  ASSERT_FALSE(app_->Sessions()->AddRecentFilePath(path.string()));
  EXPECT_FALSE(ClearSessionRecentFiles(*app_));
  EXPECT_EQ(GetSessionRecentProjectPaths(*app_).size(), 1u);
}

TEST_F(StartupTest, AFailedHandOverKeepsConfiguratorModeWithoutAProject) {
  // The named file does not exist, so the load fails, but the mode is still set.
  Start({}, {(dir_ / "missing.tulx").string(), "--from-configurator-temp"});
  EXPECT_TRUE(app_->IsOpenedFromConfigurator());
  EXPECT_FALSE(app_->IsProjectLoaded());
  EXPECT_FALSE(host_.Find("opened_from_configurator").has_value());
  EXPECT_EQ(host_.EventNames().back(), "load_done");
}

TEST_F(StartupTest, TheLogLevelFollowsTheConfiguration) {
  struct Case {
    std::string level;
    host::LogLevel want;
  };
  // In these cases full level names match in any letter case, while an abbreviation or empty text
  // falls back to Info.
  const std::vector<Case> cases = {{"WARNING", host::LogLevel::Warning},
                                   {"warn", host::LogLevel::Info},
                                   {"", host::LogLevel::Info},
                                   {"Trace", host::LogLevel::Trace},
                                   {"error", host::LogLevel::Error}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    RecordingHost host;
    app::setLogLevelFromConfig(app::NewAppContext(host), app::Config{"", "", c.level, ""});
    EXPECT_EQ(host.GetLogLevel(), c.want);
  }
}

TEST_F(StartupTest, ALoadBeforeStartupIsRetriedUntilItSucceeds) {
  auto path = Project("early.tulx");
  EXPECT_EQ(app_->GetVersion(), "1.0.0");
  EXPECT_EQ(app_->GetExternalApiUrl(), "");
  // Before Start the load is refused, and the sleep gives any stray work time to show.
  util::Error err = app_->LoadProjectFile(path.string());
  EXPECT_EQ(err.Message(), "app not initialized");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(app_->IsProjectLoaded());
  EXPECT_TRUE(host_.EventNames().empty());

  // The version stays 1.0.0 when the configuration's version field is empty. The earlier load then
  // completes in the background, hence the waits.
  Start({"http://cloud.test", "", "", ""});
  EXPECT_EQ(app_->GetVersion(), "1.0.0");
  EXPECT_EQ(app_->GetExternalApiUrl(), "http://cloud.test");
  EXPECT_TRUE(host_.WaitUntil([&] { return app_->GetCurrentProjectFilePath() == path.string(); }));
  EXPECT_TRUE(host_.WaitUntil([&] { return GetSessionRecentProjectPaths(*app_).size() == 1; }));
}

TEST_F(StartupTest, AMissingSessionFolderStopsTheProgram) {
  testsupport::WriteFile(dir_ / "not-a-folder", "x");
  // HOME names a plain file, so no session folder can be made under it.
  setenv("HOME", (dir_ / "not-a-folder").c_str(), 1);
  Start();
  ASSERT_EQ(fatal_.size(), 1u);
  EXPECT_THAT(fatal_[0], HasSubstr("error initializing session manager: "));
  EXPECT_EQ(host_.EventNames().back(), "load_done");
}

TEST_F(StartupTest, ShutdownDeletesTheOpenProjectsTemporaryDatabase) {
  auto path = Project("s.tulx");
  Start({}, {path.string()});
  const std::string db = app_->Current().Project->DbFile;
  ASSERT_TRUE(fs::exists(db));
  app_->Shutdown();
  EXPECT_FALSE(fs::exists(db));
  // Shutdown removes the database and its -wal file but still reports the current project path.
  EXPECT_FALSE(fs::exists(db + "-wal"));
  EXPECT_FALSE(app_->IsProjectLoaded());
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), path.string());
  EXPECT_TRUE(TempDatabases(tmp_).empty());
}

TEST_F(StartupTest, MarkingUnsavedChangesEnablesSaveBeforeItReturns) {
  // Before start-up no bar is installed.
  app_->SetUnsavedChanges(true);
  EXPECT_TRUE(host_.Menus().empty());

  auto path = Project("m.tulx");
  Start({}, {path.string()});
  // The menu is rebuilt before the call returns, so the newest bar already shows Save enabled.
  app_->SetUnsavedChanges(true);
  auto menus = host_.Menus();
  ASSERT_FALSE(menus.empty());
  const host::MenuItem* save = MenuItemAt(menus.back(), {"File", "Save"});
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->disabled);

  app_->SetUnsavedChanges(false);
  save = MenuItemAt(host_.Menus().back(), {"File", "Save"});
  ASSERT_NE(save, nullptr);
  EXPECT_TRUE(save->disabled);
}

TEST(TaskRunnerTest, JoinWaitsForEveryTaskAndCutsSleepsShort) {
  app::TaskRunner runner;
  std::atomic<int> done{0};
  std::atomic<bool> slept_full{true};
  // Five short tasks, then one that sleeps 30 s. SleepFor returns false when Join cuts the sleep
  // short, so the test ends well before 30 s.
  for (int i = 0; i < 5; ++i) {
    runner.Post([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++done;
    });
  }
  runner.Post([&] {
    slept_full = runner.SleepFor(std::chrono::seconds(30));
    // Work posted while joining still runs before Join returns.
    runner.Post([&] { ++done; });
  });
  runner.Join();
  EXPECT_EQ(done.load(), 6);
  EXPECT_FALSE(slept_full.load());
  EXPECT_EQ(runner.Running(), 0u);
  // After the join, work runs on the caller's thread.
  runner.Post([&] { ++done; });
  EXPECT_EQ(done.load(), 7);
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// The names in folder that start with prefix or contain part.
std::set<std::string> NamesWith(const fs::path& folder, std::string_view part) {
  // Only a substring test is made, and the set sorts the names. directory_iterator throws if
  // folder does not exist.
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.find(part) != std::string::npos) out.insert(name);
  }
  return out;
}

TEST_F(StartupTest, StartupRemovesTheTemporaryFilesOfKilledInstancesOnly) {
  auto project = Project("p.tulx");
  Start();
  Load(project);  // a recent project: its folder is swept for unfinished saves
  app_->Shutdown();
  // This instance's own temporary files are gone, so any found later belong to the child or to the
  // handles opened below.
  ASSERT_TRUE(NamesWith(tmp_, "tul_legacy").empty());

  // An instance killed while a project was open and a save was being written.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child opens the project, which makes a database in tmp_, starts a save that leaves a
  // .saving- file, adds a -wal file and kills itself so that no cleanup runs. Exit code 3 marks a
  // failed setup, and WIFSIGNALED tells that apart from the kill.
  if (child == 0) {
    auto opened = legacy::Open(project);
    auto save = util::ReplacingFile::Create(project, "saving");
    if (!opened || !save || save->file().Write("half a project")) ::_exit(3);
    testsupport::WriteFile((*opened)->DbFile + "-wal", "log");
    ::raise(SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the stand-in instance failed: " << status;
  const auto killed_temps = NamesWith(tmp_, "tul_legacy");
  const auto killed_saves = NamesWith(dir_.path(), ".saving-");
  ASSERT_EQ(killed_temps.size(), 2u);  // the database and its log
  ASSERT_EQ(killed_saves.size(), 1u);

  // A running instance with a project open and a save under way.
  auto running = legacy::Open(project);
  ASSERT_TRUE(running);
  // This live process holds its database and the save's temporary file open, so the sweep must
  // leave both.
  auto running_save = util::ReplacingFile::Create(project, "saving");
  ASSERT_TRUE(running_save);
  // Files with similar names that are not ours.
  testsupport::WriteFile(tmp_ / "tul_legacy_notes.txt", "keep");
  testsupport::WriteFile(tmp_ / "tul_legacy12.bak", "keep");
  testsupport::WriteFile(dir_ / "p.tulx.saving-12", "keep");
  const auto before = NamesWith(tmp_, "tul_legacy");

  // A fresh App starts while the old handles stay open, and the fatal handler is set again on the
  // new object.
  app_ = std::make_unique<app::App>();
  app_->SetFatalHandler([this](const std::string& message) { fatal_.push_back(message); });
  Start();
  // The sweep runs in the background, so the test waits for the killed process's files to
  // disappear.
  EXPECT_TRUE(host_.WaitUntil([&] {
    for (const auto& name : killed_temps)
      if (fs::exists(tmp_ / name)) return false;
    return !fs::exists(dir_ / *killed_saves.begin());
  }));
  std::set<std::string> kept;
  for (const auto& name : before)
    if (!killed_temps.contains(name)) kept.insert(name);
  EXPECT_EQ(NamesWith(tmp_, "tul_legacy"), kept);
  EXPECT_TRUE(fs::exists((*running)->DbFile));
  EXPECT_TRUE(fs::exists(running_save->TempPath()));
  EXPECT_TRUE(fs::exists(dir_ / "p.tulx.saving-12"));
  EXPECT_FALSE((*running)->Delete());
}

TEST_F(StartupTest, StartupRemovesBucketDownloadsThatNoInstanceHolds) {
  testsupport::WriteFile(tmp_ / "bucket_import_123.csv", "left by a killed instance");
  testsupport::WriteFile(tmp_ / "bucket_import_notes.csv", "not ours");
  auto held = util::CreateLockedTemp(tmp_, "bucket_import_", ".csv");  // a running instance's
  ASSERT_TRUE(held) << held.error().Message();
  Start();
  // Only the numbered leftover goes; the other file with the same prefix and the locked file
  // remain.
  EXPECT_TRUE(host_.WaitUntil([&] { return !fs::exists(tmp_ / "bucket_import_123.csv"); }));
  EXPECT_TRUE(fs::exists(tmp_ / "bucket_import_notes.csv"));
  EXPECT_TRUE(fs::exists(held->Path()));
}

}  // namespace
}  // namespace apptest
