/*
 * Tests the application's project lifecycle: loading, reloading, unloading, saving, save-as,
 * opening through the file dialog and file drops. They check the outcome through the events the
 * recording host receives, the log text, the current project's database and the files on disk. A
 * loaded project runs on a temporary database under tmp_, and several tests check that exactly one
 * such database remains and that retired ones are deleted. Failed loads and saves are checked to
 * leave the previous project current and the previous file's bytes unchanged. The helpers in the
 * second namespace block pack database files into project files to build broken inputs. Each test
 * calls Start() before any load or save.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "app/features/project/project.hpp"
#include "app/support/app_fixture.hpp"
#include "legacy/container.hpp"
#include "support/temp_dir.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LifecycleTest : public AppTest {};

TEST_F(LifecycleTest, LoadEmitsItsEventsInOrderAndBecomesCurrent) {
  auto path = Project("stock.tulx");
  Start();
  // Cleared after Start so that only the load's own events are compared below.
  host_.ClearEvents();

  Load(path);

  // The title and the end-to-end access check arrive later, so they are waited for separately
  // instead of being listed here.
  EXPECT_THAT(host_.ForegroundEventNames(),
              ElementsAre("add_load", "set_load_text", "load_project", "datasource_updated", "load_done"));
  EXPECT_EQ(host_.Find("set_load_text")->data, host::EventData::array({"Loading Project"}));
  EXPECT_EQ(host_.Find("load_project")->data, host::EventData::array({path.string()}));
  EXPECT_TRUE(app_->IsProjectLoaded());
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), path.string());
  EXPECT_THAT(GetSessionRecentProjectPaths(*app_), ElementsAre(path.string()));
  // The rows were counted afresh and the count stored.
  EXPECT_EQ(StoredSetting("TotalRowCount"), "3");
  EXPECT_TRUE(host_.WaitUntil([&] {
    auto t = host_.Titles();
    return !t.empty() && t.back() == "Ombrel Vexlor - stock.tulx";
  }));
  // The end-to-end check reports that nothing is available without a cloud client.
  EXPECT_TRUE(host_.WaitUntil([&] { return host_.Find("lumex_access_checked").has_value(); }));
  EXPECT_EQ(host_.Find("lumex_access_checked")->data, host::EventData::array({false}));
  // The project's database runs in write-ahead-log mode.
  auto open = app_->Current();
  auto mode = open.Project->Db.QueryRow(util::Context::Background(), "PRAGMA journal_mode");
  ASSERT_TRUE(mode);
  EXPECT_EQ((*mode)[0].AsText(), "wal");
}

TEST_F(LifecycleTest, UnsavedChangesAreAnnouncedAndMarkTheTitleUntilSavedOrReplaced) {
  auto a = Project("a.tulx");
  auto b = Project("b.tulx");
  Start();
  Load(a);
  host_.ClearEvents();
  auto title_is = [&](const std::string& want) {
    return host_.WaitUntil([&] {
      auto t = host_.Titles();
      return !t.empty() && t.back() == want;
    });
  };

  // The second call with the same value tells nothing: only one unsaved_changes_update is counted
  // for the two calls in the trace below.
  app_->SetUnsavedChanges(true);
  app_->SetUnsavedChanges(true);
  EXPECT_TRUE(title_is("* Ombrel Vexlor - a.tulx"));
  ASSERT_FALSE(app_->SaveProjectFile());
  EXPECT_FALSE(app_->HasUnsavedChanges());
  EXPECT_TRUE(title_is("Ombrel Vexlor - a.tulx"));
  app_->SetUnsavedChanges(true);
  Load(b);
  EXPECT_FALSE(app_->HasUnsavedChanges());
  EXPECT_TRUE(title_is("Ombrel Vexlor - b.tulx"));
  // Each change is told once, a save's before its saved_project and a load's before its load_project.
  std::vector<std::string> told;
  // Keeps only the three event names whose relative order matters here.
  for (const auto& name : host_.ForegroundEventNames()) {
    if (name == "unsaved_changes_update" || name == "saved_project" || name == "load_project") told.push_back(name);
  }
  // Traced: mark (true), save clears it (false) before saved_project, mark again (true), then the
  // load of b clears it (false) before load_project.
  EXPECT_THAT(told, ElementsAre("unsaved_changes_update", "unsaved_changes_update", "saved_project",
                                "unsaved_changes_update", "unsaved_changes_update", "load_project"));
}

// A save clears only the changes its file holds. The pack is held at its last progress
// report, while its snapshot is still open, and the change is made there.
TEST_F(LifecycleTest, ChangesMadeWhileASaveRunsStayUnsaved) {
  // Each case combines writing a setting and marking the change, before or during a held save,
  // with the flag expected afterwards.
  struct Case {
    std::string name;
    bool mark_before;    // the page marks the change before the save starts
    bool write_during;   // a setting is written while the pack is held
    bool mark_during;    // the page marks the change while the pack is held
    bool unsaved_after;  // expected flag after the save
  };
  // For example, in the second case the setting is written and marked while the pack is held, so
  // the file lacks it and the flag must stay true; in the first case everything precedes the save,
  // so the save clears the flag.
  const std::vector<Case> cases = {
      {"a change made and marked before the save", true, false, false, false},
      {"a change written and then marked during the save", false, true, true, true},
      {"a change marked first and written during the save", true, true, false, true},
      {"a mark alone during the save", false, false, true, true},
  };
  auto a = Project("a.tulx");
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round loads afresh and saves "before" into the file, so every case starts from a saved
    // file with the same content.
    Load(a);
    ASSERT_FALSE(UpdateSetting(*app_, "ActiveTabSetting", std::string("before")));
    ASSERT_FALSE(app_->SaveProjectFile());
    if (c.mark_before) app_->SetUnsavedChanges(true);
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks the thread that emits the 100% progress text until release is set; held is captured
    // by reference and the shared future by value.
    host_.OnEmit([&held, released](const RecordedEvent& e) {
      if (e.name == "set_load_text" && e.data == host::EventData::array({"Saving Project (100%)"})) {
        held.set_value();
        released.wait();
      }
    });
    host_.ClearEvents();
    // Runs on another thread because that save stops inside the hook above.
    auto saved = std::async(std::launch::async, [&] { return app_->SaveProjectFile(); });
    held.get_future().wait();
    if (c.write_during) {
      ASSERT_FALSE(UpdateSetting(*app_, "ActiveTabSetting", std::string("during")));
    }
    if (c.mark_during) app_->SetUnsavedChanges(true);
    release.set_value();
    ASSERT_FALSE(saved.get());
    // The hook is removed before held and release go out of scope at the end of the round.
    host_.OnEmit(nullptr);

    EXPECT_EQ(app_->HasUnsavedChanges(), c.unsaved_after);
    std::optional<host::EventData> told;
    for (const auto& e : host_.Events()) {
      // Only the last unsaved_changes_update counts.
      if (e.name == "unsaved_changes_update") told = e.data;
    }
    if (told) {
      EXPECT_EQ(*told, host::EventData::array({c.unsaved_after}));
    }
    // An event is expected exactly when a mark came during the save or the save cleared the flag;
    // in the third case the flag is true before and after, so none is told.
    EXPECT_EQ(told.has_value(), c.mark_during || !c.unsaved_after);
    // The file holds what the snapshot saw.
    auto reopened = legacy::Open(a);
    ASSERT_TRUE(reopened) << reopened.error().Message();
    // The value written during the save must not be in the file.
    EXPECT_EQ((*reopened)->GetAllSettings()->at("ActiveTabSetting"), "before");
    EXPECT_FALSE((*reopened)->Delete());
    // Resets the flag so that the next case starts clean.
    app_->SetUnsavedChanges(false);
  }
}

// Each path is given as the dialog's answer; open_project_failed then carries the path, a
// non-empty message and the file's modification time.
TEST_F(LifecycleTest, OpeningAFileThatIsNoProjectTellsThePageAndOffersToImportDataFiles) {
  auto csv = dir_ / "orders.csv";
  auto other = dir_ / "notes.pdf";
  testsupport::WriteFile(csv, "Row ID,Sales\n1,2\n");
  testsupport::WriteFile(other, "%PDF");
  Start();
  for (const auto& path : {csv, other}) {
    host_.ClearEvents();
    host_.AnswerDialog(path.string());
    app_->OpenTulxFile();
    EXPECT_FALSE(app_->IsProjectLoaded());
    auto failed = host_.Find("open_project_failed");
    ASSERT_TRUE(failed.has_value()) << path;
    ASSERT_EQ(failed->data.size(), 3u);
    EXPECT_EQ(failed->data[0], path.string());
    EXPECT_FALSE(failed->data[1].get<std::string>().empty());
    // A data file comes with its modification time (month/day/year and a 24-hour time).
    const std::string modified = failed->data[2].get<std::string>();
    if (path == csv) {
      // Nineteen characters, the length of the "MM/DD/YYYY HH:MM:SS" text checked in the drop
      // test.
      EXPECT_EQ(modified.size(), 19u) << modified;
      EXPECT_EQ(modified[2], '/');
    } else {
      // A file that is not a data file gets an empty time.
      EXPECT_EQ(modified, "");
    }
  }
}

TEST_F(LifecycleTest, FailedLoadKeepsTheOpenProject) {
  auto a = Project("a.tulx");
  auto broken = dir_ / "broken.tulx";
  testsupport::WriteFile(broken, "not a project");
  Start();
  Load(a);
  host_.ClearEvents();

  // A truthy error means failure; no load_project event is sent and the previous path stays
  // current.
  util::Error err = app_->LoadProjectFile(broken.string());
  ASSERT_TRUE(err);
  EXPECT_THAT(host_.ForegroundEventNames(), ElementsAre("add_load", "set_load_text", "load_done"));
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), a.string());
  EXPECT_THAT(host_.LogText(),
              HasSubstr("error opening project file at path (" + broken.string() + ") in LoadProjectFile: "));
  // The previous project still answers queries.
  auto settings = GetSettings(*app_);
  EXPECT_TRUE(settings) << settings.error().Message();
  // The refused file's temporary copy is gone, leaving only the open project's database.
  EXPECT_EQ(TempDatabases(tmp_).size(), 1u);
}

TEST_F(LifecycleTest, LoadOverAnotherProjectRetiresTheOldTemporaryDatabase) {
  auto a = Project("a.tulx");
  auto b = Project("b.tulx");
  Start();
  Load(a);
  const std::string old_db = app_->Current().Project->DbFile;
  // Write something so that the side files exist.
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveTabSetting", std::string("x")));
  // The write creates the write-ahead log beside the database; its removal is checked later.
  ASSERT_TRUE(fs::exists(old_db + "-wal"));

  // A connection of the old project still in use holds the deletion back.
  auto old_pool = app_->Current().Project->Db;
  auto rows = old_pool.Query(util::Context::Background(), "SELECT 1");
  ASSERT_TRUE(rows);

  Load(b);
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), b.string());
  EXPECT_NE(app_->Current().Project->DbFile, old_db);
  // The pause gives any deletion time to run; the file must survive it while the rows are open.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(fs::exists(old_db));

  // Closing the rows releases the connection; then the database and both of its side files must
  // disappear.
  rows->Close();
  EXPECT_TRUE(host_.WaitUntil(
      [&] { return !fs::exists(old_db) && !fs::exists(old_db + "-wal") && !fs::exists(old_db + "-shm"); }));
  EXPECT_EQ(TempDatabases(tmp_).size(), 1u);
}

TEST_F(LifecycleTest, LoadingTheOpenFileAgainMakesASecondCopyCurrent) {
  auto a = Project("a.tulx");
  Start();
  Load(a);
  const std::string first = app_->Current().Project->DbFile;
  Load(a);
  // The same path gets a new temporary copy, and the first copy is then deleted.
  EXPECT_NE(app_->Current().Project->DbFile, first);
  EXPECT_TRUE(host_.WaitUntil([&] { return !fs::exists(first); }));
  EXPECT_TRUE(fs::exists(app_->Current().Project->DbFile));
}

TEST_F(LifecycleTest, ReadersNeverSeeOneProjectsHandleWithAnothersPath) {
  ProjectSpec a_spec, b_spec;
  // Each project's Marker setting equals its file name, so a settings read through one project's
  // handle can be compared with the path stored beside it.
  a_spec.settings = {{"Marker", "a.tulx"}};
  b_spec.settings = {{"Marker", "b.tulx"}};
  auto a = Project("a.tulx", a_spec);
  auto b = Project("b.tulx", b_spec);
  Start();
  Load(a);

  std::atomic<bool> stop{false};
  std::atomic<int> checked{0};
  std::atomic<int> mismatched{0};
  // Takes one snapshot from Current() per pass and reads settings through that snapshot's context,
  // so the handle and the path come from the same snapshot.
  std::thread reader([&] {
    while (!stop.load()) {
      auto open = app_->Current();
      if (!open.Project) continue;
      auto raw = open.Project->GetAllSettingsTx(open.projectCtx);
      if (!raw) continue;  // retired or cancelled meanwhile
      ++checked;
      if (fs::path(open.ProjectFilePath).filename().string() != raw->at("Marker")) ++mismatched;
    }
  });
  // Eight loads that alternate b, a, b, and so on, ending with a, while the reader keeps reading.
  for (int i = 0; i < 8; ++i) Load(i % 2 ? a : b);
  stop = true;
  reader.join();
  // Ensures the reader completed at least one comparison, so a zero mismatch count means
  // something.
  EXPECT_GT(checked.load(), 0);
  EXPECT_EQ(mismatched.load(), 0);
}

TEST_F(LifecycleTest, UnloadDropsTheProjectAndItsTemporaryDatabase) {
  auto a = Project("a.tulx");
  // Starts with the project path and the configurator flag on the command line, so the project is
  // loaded and marked as opened from the configurator.
  Start({"", "v1", "", ""}, {a.string(), "--from-configurator-temp"});
  ASSERT_TRUE(app_->IsOpenedFromConfigurator());
  const std::string db = app_->Current().Project->DbFile;
  host_.ClearEvents();

  // With true, the unload is wrapped in add_load and load_done; it also clears the configurator
  // mark and deletes the temporary database.
  EXPECT_FALSE(app_->UnLoadProjectFile(true));
  EXPECT_THAT(host_.ForegroundEventNames(), ElementsAre("add_load", "unload_project", "load_done"));
  EXPECT_FALSE(app_->IsProjectLoaded());
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), "");
  EXPECT_FALSE(app_->IsOpenedFromConfigurator());
  EXPECT_TRUE(host_.WaitUntil([&] { return !fs::exists(db); }));
  EXPECT_TRUE(host_.WaitUntil([&] {
    auto t = host_.Titles();
    return !t.empty() && t.back() == "Ombrel Vexlor";
  }));

  // Without a project and without the loading indicator only the unload event goes out.
  host_.ClearEvents();
  EXPECT_FALSE(app_->UnLoadProjectFile(false));
  EXPECT_THAT(host_.ForegroundEventNames(), ElementsAre("unload_project"));
  // Queries after the unload fail with this message.
  EXPECT_EQ(GetSettings(*app_).error().Message(), "project not loaded");
}

TEST_F(LifecycleTest, SaveWritesAFileThatReopensWithTheChanges) {
  auto a = Project("a.tulx");
  Start();
  Load(a);
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveTabSetting", std::string("grid")));
  ASSERT_TRUE(app_->HasUnsavedChanges());
  host_.ClearEvents();

  ASSERT_FALSE(app_->SaveProjectFile());
  // The overlay's text, then the share saved (one block here: 100%), and the change saved.
  EXPECT_THAT(host_.ForegroundEventNames(), ElementsAre("add_load", "set_load_text", "set_load_text",
                                                        "unsaved_changes_update", "saved_project", "load_done"));
  EXPECT_FALSE(app_->HasUnsavedChanges());
  std::vector<host::EventData> texts;
  for (const auto& e : host_.Events())
    if (e.name == "set_load_text") texts.push_back(e.data);
  EXPECT_THAT(texts, ElementsAre(host::EventData::array({"Saving Project"}),
                                 host::EventData::array({"Saving Project (100%)"})));

  auto reopened = legacy::Open(a);
  ASSERT_TRUE(reopened) << reopened.error().Message();
  auto raw = (*reopened)->GetAllSettings();
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->at("ActiveTabSetting"), "grid");
  EXPECT_FALSE((*reopened)->Delete());
  // No temporary file is left beside the target.
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    // No leftover file containing ".saving-" may remain in the project folder after a successful
    // save.
    EXPECT_EQ(e.path().filename().string().find(".saving-"), std::string::npos) << e.path();
  }
}

TEST_F(LifecycleTest, SaveAsWritesACopyAndKeepsTheProjectBoundToItsFile) {
  auto a = Project("a.tulx");
  Start();
  Load(a);
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveTabSetting", std::string("copy")));
  ASSERT_TRUE(app_->HasUnsavedChanges());
  const auto copy = dir_ / "copy.tulx";

  host_.ClearEvents();
  // The copy is written, but the project stays bound to a, so the flag stays set, no
  // unsaved_changes_update goes out, and the copy is appended to the recent paths after a.
  ASSERT_FALSE(app_->saveProjectFileAs(copy.string()));
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), a.string());
  // The bound file still lacks the change.
  EXPECT_TRUE(app_->HasUnsavedChanges());
  EXPECT_FALSE(host_.Find("unsaved_changes_update"));
  EXPECT_THAT(GetSessionRecentProjectPaths(*app_), ElementsAre(a.string(), copy.string()));
  auto reopened = legacy::Open(copy);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->GetAllSettings()->at("ActiveTabSetting"), "copy");
  EXPECT_FALSE((*reopened)->Delete());

  // The next save writes to the file the project came from.
  const std::string before = testsupport::ReadFile(a);
  ASSERT_FALSE(app_->SaveProjectFile());
  EXPECT_NE(testsupport::ReadFile(a), before);
  EXPECT_FALSE(app_->HasUnsavedChanges());
}

TEST_F(LifecycleTest, SaveWithoutProjectDoesNothing) {
  Start();
  host_.ClearEvents();
  // Without a project, the save returns no error and not a single event goes out, background
  // events included.
  EXPECT_FALSE(app_->SaveProjectFile());
  EXPECT_TRUE(host_.EventNames().empty());
}

TEST_F(LifecycleTest, FailedSavesLeaveThePreviousFile) {
  auto a = Project("a.tulx");
  Start();
  Load(a);
  const std::string original = testsupport::ReadFile(a);

  struct Case {
    std::string name;
    fs::path target;
    std::string log;
  };
  fs::create_directories(dir_ / "taken.tulx");
  // Both targets fail when the output file is created; load_done is still sent, and the directory
  // standing in the target's place stays a directory.
  const std::vector<Case> cases = {
      {"a directory in the target's place", dir_ / "taken.tulx", "error creating out file for path ("},
      {"a missing folder", dir_ / "missing" / "x.tulx", "error creating out file for path ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.ClearEvents();
    util::Error err = app_->saveProjectFileAs(c.target.string());
    EXPECT_TRUE(err);
    EXPECT_FALSE(host_.Find("saved_project").has_value());
    EXPECT_TRUE(host_.Find("load_done").has_value());
    EXPECT_THAT(host_.LogText(), HasSubstr(c.log + c.target.string() + ") in saveProjectFileAs: "));
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.tulx"));

  // Packing fails midway (the temporary database is gone): the old file keeps its bytes.
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveTabSetting", std::string("lost")));
  // Removing the temporary database makes packing fail after the save has started; the old file
  // keeps its bytes and no ".saving-" file remains.
  fs::remove(app_->Current().Project->DbFile);
  host_.ClearEvents();
  EXPECT_TRUE(app_->SaveProjectFile());
  EXPECT_FALSE(host_.Find("saved_project").has_value());
  EXPECT_THAT(host_.LogText(),
              HasSubstr("error saving project to file at path (" + a.string() + ") in SaveProjectFile: "));
  EXPECT_EQ(testsupport::ReadFile(a), original);
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".saving-"), std::string::npos) << e.path();
  }
}

TEST_F(LifecycleTest, FileDropsAreClassifiedByTheFirstPathsExtension) {
  auto project = Project("drop.tulx");
  auto upper = Project("UPPER.TULX");
  auto csv = dir_ / "data.csv";
  auto xlsx = dir_ / "sheet.xlsx";
  testsupport::WriteFile(csv, "a;b\n");
  testsupport::WriteFile(xlsx, "x");
  // 5 March 2024, 14:07:09 in the local time zone (UTC here).
  setenv("TZ", "UTC", 1);
  tzset();
  auto when = std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + std::chrono::hours(14) +
              std::chrono::minutes(7) + std::chrono::seconds(9);
  fs::last_write_time(xlsx, std::chrono::file_clock::from_sys(when));
  Start();

  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::vector<std::string> events;
  };
  // Each of these drops yields no foreground event and loads nothing; a missing data file is only
  // logged. The ".TULX" extension is ignored although upper-case data extensions are accepted
  // below.
  const std::vector<Case> ignored = {
      {"upper-case extension", {upper.string()}, {}},
      {"no extension", {(dir_ / "README").string()}, {}},
      {"full stop in a folder name", {(dir_ / "a.csv" / "file").string()}, {}},
      {"other extension", {(dir_ / "x.json").string()}, {}},
      {"nothing dropped", {}, {}},
      {"missing data file", {(dir_ / "gone.csv").string()}, {}},
  };
  for (const auto& c : ignored) {
    SCOPED_TRACE(c.name);
    host_.ClearEvents();
    app_->FileDropHandler(1, 2, c.paths);
    EXPECT_EQ(host_.ForegroundEventNames(), c.events);
    EXPECT_FALSE(app_->IsProjectLoaded());
  }
  EXPECT_THAT(host_.LogText(), HasSubstr("error getting file info for file (" + (dir_ / "gone.csv").string() +
                                         ") in FileDropHandler: "));

  host_.ClearEvents();
  // Only the first path counts: the spreadsheet comes first, so an import is offered with its path
  // and the time formatted month/day/year, and the project is not loaded.
  app_->FileDropHandler(0, 0, {xlsx.string(), project.string()});
  ASSERT_TRUE(host_.Find("open_import"));
  EXPECT_EQ(host_.Find("open_import")->data, host::EventData::array({xlsx.string(), "03/05/2024 14:07:09"}));
  EXPECT_FALSE(app_->IsProjectLoaded());

  // Delimited text files in any letter case.
  for (const char* name : {"data.csv", "DATA.CSV", "notes.txt", "Sheet.XLSX"}) {
    SCOPED_TRACE(name);
    testsupport::WriteFile(dir_ / name, "a;b\n");
    host_.ClearEvents();
    app_->FileDropHandler(0, 0, {(dir_ / name).string()});
    ASSERT_TRUE(host_.Find("open_import"));
    EXPECT_EQ(host_.Find("open_import")->data[0], (dir_ / name).string());
  }

  // The project comes first, so it loads and the csv is ignored.
  app_->FileDropHandler(0, 0, {project.string(), csv.string()});
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), project.string());

  // While a project is open, drops are ignored.
  host_.ClearEvents();
  // With a project open, neither a data file nor a project file dropped does anything.
  app_->FileDropHandler(0, 0, {csv.string()});
  app_->FileDropHandler(0, 0, {upper.string()});
  EXPECT_TRUE(host_.ForegroundEventNames().empty());
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), project.string());
  // Restores the time zone for later tests.
  unsetenv("TZ");
  tzset();
}

TEST_F(LifecycleTest, OpenCommandLoadsTheChosenFileAndRemembersItsFolder) {
  auto a = Project("a.tulx");
  Start();
  // An empty answer cancels the dialog; the first dialog starts in the home folder with two
  // filters, the first for "*.tulx".
  host_.AnswerDialog(std::string());  // cancelled
  app_->OpenTulxFile();
  EXPECT_FALSE(app_->IsProjectLoaded());
  auto first = host_.OpenDialogs().at(0);
  EXPECT_EQ(first.title, "Select a project file");
  EXPECT_EQ(first.default_directory, home_.string());
  ASSERT_EQ(first.filters.size(), 2u);
  EXPECT_EQ(first.filters[0].display_name, "Project File");
  EXPECT_EQ(first.filters[0].pattern, "*.tulx");

  host_.AnswerDialog(a.string());
  app_->OpenTulxFile();
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), a.string());
  // The chosen file's folder is stored in the session; the store is awaited, not read at once.
  ASSERT_TRUE(
      host_.WaitUntil([&] { return app_->Sessions()->GetProjectFileDirectoryFromSession() == dir_.path().string(); }));

  // The next dialog starts in the remembered folder; a dialog failure is logged.
  host_.AnswerDialog(util::Fail(util::Error("no display")));
  app_->OpenTulxFile();
  EXPECT_EQ(host_.OpenDialogs().at(2).default_directory, dir_.path().string());
  EXPECT_THAT(host_.LogText(), HasSubstr("error getting filepath in OpenTulxFile: no display"));
}

TEST_F(LifecycleTest, OlderSettingsTablesAreRebuiltWithTextValues) {
  ProjectSpec spec;
  // An older declaration of the Value column; the load rebuilds both settings tables so that Value
  // is TEXT, keeping Key and the collation.
  spec.value_declaration = "VarChar(255) COLLATE UTF8CI";
  spec.settings = {{"ActiveTabSetting", "kpi"}, {"ConnectedOrgID", "17"}};
  auto old = Project("old.tulx", spec);
  Start();
  // One logical processor: the inspection must not hold the pool's only connection.
  app_->SetProcessorCount(1);
  Load(old);

  auto open = app_->Current();
  for (std::string table : {"settings_Project", "settings_ProjectSettingsTable"}) {
    SCOPED_TRACE(table);
    auto rows = open.Project->Db.Query(util::Context::Background(), "PRAGMA table_info(" + table + ")");
    ASSERT_TRUE(rows);
    std::vector<std::string> columns;
    while (rows->Next()) columns.push_back(rows->Text(1) + " " + rows->Text(2) + " " + rows->Text(5));
    rows->Close();
    EXPECT_THAT(columns, ElementsAre("Key VarChar(255) 0", "Value TEXT 0"));
    auto sql =
        open.Project->Db.QueryRow(util::Context::Background(), "SELECT sql FROM sqlite_master WHERE name = ?", {table});
    ASSERT_TRUE(sql);
    EXPECT_THAT((*sql)[0].AsText(), HasSubstr("\"Value\" TEXT COLLATE UTF8CI"));
  }
  // Values survive the rebuild, and the model still extracts.
  EXPECT_EQ(StoredSetting("ActiveTabSetting"), "kpi");
  EXPECT_EQ(StoredSetting("ConnectedOrgID"), "17");
  auto model = open.Project->ExtractModel();
  ASSERT_TRUE(model) << model.error().Message();
  EXPECT_EQ(model->Nodes.size(), 4u);
}

TEST_F(LifecycleTest, SettingsTablesDeclaredTextInAnyCaseAreLeftAlone) {
  ProjectSpec spec;
  spec.value_declaration = "text";
  // Lower-case "text" already counts as text, so the declaration is left as written.
  auto p = Project("lower.tulx", spec);
  Start();
  Load(p);
  auto sql = app_->Current().Project->Db.QueryRow(util::Context::Background(),
                                                  "SELECT sql FROM sqlite_master WHERE name = 'settings_Project'");
  ASSERT_TRUE(sql);
  EXPECT_THAT((*sql)[0].AsText(), HasSubstr("Value text"));
}

TEST_F(LifecycleTest, AFailedConversionIsReturnedButTheProjectBecomesCurrent) {
  ProjectSpec spec;
  spec.value_declaration = "VarChar(255)";
  auto p = Project("blocked.tulx", spec);
  {
    // A leftover table in the way of the conversion.
    auto opened = legacy::Open(p);
    ASSERT_TRUE(opened);
    ASSERT_TRUE((*opened)->Db.Exec(util::Context::Background(), "CREATE TABLE settings_Project_new (x)"));
    ASSERT_FALSE((*opened)->Db.Close());
    auto out = util::File::Create(p, 0644);
    ASSERT_TRUE(out);
    ASSERT_FALSE(legacy::PackDatabase((*opened)->DbFile, *out));
    ASSERT_FALSE(out->Close());
    fs::remove((*opened)->DbFile);
  }
  Start();
  // The load returns the conversion error, yet the project becomes current and load_project is
  // sent; the settings table keeps its old declaration because the change was rolled back.
  util::Error err = app_->LoadProjectFile(p.string());
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("failed to create new table: "));
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), p.string());
  EXPECT_TRUE(host_.Find("load_project").has_value());
  EXPECT_THAT(host_.LogText(), HasSubstr("error converting settings tables column types in LoadProjectFile: "));
  // Rolled back: the old table is still there with its declaration.
  auto sql = app_->Current().Project->Db.QueryRow(util::Context::Background(),
                                                  "SELECT sql FROM sqlite_master WHERE name = 'settings_Project'");
  ASSERT_TRUE(sql);
  EXPECT_THAT((*sql)[0].AsText(), HasSubstr("VarChar(255)"));
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// Packs the database file at db into a project file at path.
void PackFile(const fs::path& db, const fs::path& path) {
  // A failing ASSERT here returns from this helper only, so the calling test goes on with whatever
  // file exists.
  auto out = util::File::Create(path, 0644);
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_FALSE(legacy::PackDatabase(db, *out));
  ASSERT_FALSE(out->Close());
}

// A project file whose database holds bytes.
void PackBytes(const fs::path& path, const std::string& bytes) {
  testsupport::TempDir work;
  // The raw bytes become the packed database, so the loader sees exactly these bytes.
  testsupport::WriteFile(work / "db", bytes);
  PackFile(work / "db", path);
}

// A good project file whose database is then changed by edit (given its path).
void ReworkProject(const fs::path& path, const std::function<void(const fs::path&)>& edit) {
  testsupport::TempDir work;
  // Writes a good project, unpacks its database, lets edit change it and packs the result back
  // over the same path.
  WriteProject(path);
  ASSERT_FALSE(legacy::Unpack(path, work / "db"));
  edit(work / "db");
  PackFile(work / "db", path);
}

void RunSql(const fs::path& db, const std::string& sql) {
  // Closes the pool after the script so the changes reach the file before it is packed.
  auto pool = dbtools::Pool::Open(db.string());
  ASSERT_TRUE(pool) << pool.error().Message();
  ASSERT_FALSE(pool->RunScript(util::Context::Background(), sql));
  ASSERT_FALSE(pool->Close());
}

// Returns -1 when no project is open or the count query fails; the fixture's project holds 3 rows.
std::int64_t StateRows(app::App& app) {
  auto open = app.Current();
  if (!open.Project) return -1;
  auto row = open.Project->Db.QueryRow(util::Context::Background(), "SELECT count(*) FROM StateTable");
  return row ? (*row)[0].AsInt() : -1;
}

TEST_F(LifecycleTest, BrokenProjectFilesNeverReplaceTheOpenProject) {
  auto a = Project("a.tulx");
  Start();
  Load(a);
  ASSERT_EQ(StateRows(*app_), 3);

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string error;  // a part of the load's error
  };
  // Each case writes broken.tulx in its own way and names a fragment the load's error must
  // contain.
  const std::vector<Case> cases = {
      {"not a database", [](const fs::path& p) { PackBytes(p, std::string(8192, 'z')); }, "not a project database"},
      {"an empty database", [](const fs::path& p) { PackBytes(p, ""); }, "the project database is empty"},
      {"a database without the project's tables",
       [](const fs::path& p) {
         testsupport::TempDir work;
         auto pool = dbtools::Pool::Create((work / "db").string());
         ASSERT_TRUE(pool);
         ASSERT_FALSE(pool->RunScript(util::Context::Background(), "CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
         ASSERT_FALSE(pool->Close());
         PackFile(work / "db", p);
       },
       "the project database has no table settings_Project"},
      {"a project without its state table",
       [](const fs::path& p) { ReworkProject(p, [](const fs::path& db) { RunSql(db, "DROP TABLE StateTable;"); }); },
       "lacks the data table StateTable"},
      {"a malformed model document",
       [](const fs::path& p) {
         ReworkProject(p, [](const fs::path& db) {
           RunSql(db, "UPDATE settings_Project SET Value = '<XmlModel><Nodes><broken' WHERE Key = 'DataState';");
         });
       },
       "the project's model cannot be read"},
      {"a damaged database",
       [](const fs::path& p) {
         ReworkProject(p, [](const fs::path& db) {
           std::string bytes = testsupport::ReadFile(db);
           // Requires more than four 4096-byte blocks so that damaged bytes follow the two kept
           // ones.
           ASSERT_GT(bytes.size(), 4u * 4096);
           // Every page after the first two turns to garbage.
           for (std::size_t i = 2 * 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i * 7));
           testsupport::WriteFile(db, bytes);
         });
       },
       "damaged"},
      {"a decompression bomb",
       [](const fs::path& p) {
         testsupport::TempDir work;
         {
           auto big = util::File::Create(work / "zeros", 0600);
           ASSERT_TRUE(big);
           // Sizes the file to kUnpackFloor plus 16 MiB of zeros; it packs to under 1 MiB, and the
           // load must refuse to unpack it.
           ASSERT_EQ(::ftruncate(big->Fd(), static_cast<off_t>(legacy::kUnpackFloor + (16u << 20))), 0);
           ASSERT_FALSE(big->Close());
         }
         PackFile(work / "zeros", p);
         ASSERT_LT(fs::file_size(p), 1u << 20);
       },
       "unpacks to more than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is reused, and each case's make overwrites it.
    const fs::path broken = dir_ / "broken.tulx";
    c.make(broken);
    host_.ClearEvents();
    util::Error err = app_->LoadProjectFile(broken.string());
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr(c.error));
    EXPECT_THAT(host_.ForegroundEventNames(), ElementsAre("add_load", "set_load_text", "load_done"));
    EXPECT_THAT(host_.LogText(),
                HasSubstr("error opening project file at path (" + broken.string() + ") in LoadProjectFile: "));
    // The previous project stays current with its data, and the refused copy is gone.
    EXPECT_EQ(app_->GetCurrentProjectFilePath(), a.string());
    EXPECT_EQ(StateRows(*app_), 3);
    EXPECT_EQ(TempDatabases(tmp_).size(), 1u);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(tmp_)) files += e.is_regular_file() ? 1 : 0;
    // The temporary folder may hold only the open database and its two side files.
    EXPECT_LE(files, 3u) << "the database and its two side files only";
  }
}

TEST_F(LifecycleTest, LoadRefusesAnythingButARegularFile) {
  auto a = Project("a.tulx");
  const fs::path fifo = dir_ / "pipe.tulx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Start();
  Load(a);

  struct Case {
    std::string name;
    fs::path path;
  };
  // None of these is a regular file, and reading /dev/zero would never end.
  const std::vector<Case> cases = {{"a named pipe", fifo}, {"a folder", dir_.path()}, {"a device", "/dev/zero"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs on another thread so that a load that blocks is caught within kHangBound.
    auto load = std::async(std::launch::async, [&] { return app_->LoadProjectFile(c.path.string()); });
    if (load.wait_for(testsupport::kHangBound) != std::future_status::ready) {
      // Release a reader stuck on the pipe so that the test can end.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      load.wait();
      FAIL() << "the load blocked";
    }
    util::Error err = load.get();
    ASSERT_TRUE(err);
    EXPECT_EQ(app_->GetCurrentProjectFilePath(), a.string());
    EXPECT_EQ(StateRows(*app_), 3);
  }
}

TEST_F(LifecycleTest, SaveRefusesADatabaseThatLostItsFileOrTables) {
  struct Case {
    std::string name;
    std::function<void(const std::string& db_file, dbtools::Pool& pool)> damage;
  };
  // Each case damages the loaded project's temporary database in a different way before the save.
  const std::vector<Case> cases = {
      {"the settings tables were dropped",
       [](const std::string&, dbtools::Pool& pool) {
         ASSERT_FALSE(pool.RunScript(util::Context::Background(),
                                     "DROP TABLE settings_Project; DROP TABLE settings_ProjectSettingsTable;"));
       }},
      {"the state table was dropped",
       [](const std::string&, dbtools::Pool& pool) {
         ASSERT_FALSE(pool.RunScript(util::Context::Background(), "DROP TABLE StateTable;"));
       }},
      {"the database file was replaced by an empty one",
       [](const std::string& db_file, dbtools::Pool&) {
         fs::remove(db_file);
         // The file is removed first so that an empty file replaces it.
         testsupport::WriteFile(db_file, "");
       }},
  };
  auto a = Project("a.tulx");
  Start();
  const std::string original = testsupport::ReadFile(a);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(a);
    auto open = app_->Current();
    c.damage(open.Project->DbFile, open.Project->Db);
    host_.ClearEvents();
    // The save must fail, send no saved_project and leave a's bytes as they were; the unload
    // between cases ignores its result.
    EXPECT_TRUE(app_->SaveProjectFile());
    EXPECT_FALSE(host_.Find("saved_project").has_value());
    EXPECT_EQ(testsupport::ReadFile(a), original);
    (void)app_->UnLoadProjectFile(false);
  }
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".saving-"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace apptest
