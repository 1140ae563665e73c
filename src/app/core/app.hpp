#pragma once

// The one application object: it holds the open project and everything the page's
// calls share, and runs the project lifecycle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/change_gate.hpp"
#include "app/core/columns.hpp"
#include "app/core/config.hpp"
#include "app/core/task_runner.hpp"
#include "app/core/unsaved_changes.hpp"
#include "app/update/controller.hpp"
#include "host/app_menu.hpp"
#include "host/menu.hpp"
#include "host/window_host.hpp"
#include "legacy/model.hpp"
#include "legacy/project_file.hpp"
#include "processing/manager.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace session {
class SessionManager;
class AccessKeyStore;
}  // namespace session

namespace app {

inline constexpr std::string_view kProductName = "Ombrel Vexlor";
inline constexpr std::string_view kDefaultVersion = "1.0.0";

// The application context: the window host, and a context that carries the host's
// logger for the log helpers.
struct AppContext {
  util::Context ctx = util::Context::Background();
  host::WindowHost* host = nullptr;
};

// An application context for a window host.
AppContext NewAppContext(host::WindowHost& host, const util::Context& parent = util::Context::Background());

// The open project: handle, path and context, always replaced together.
struct OpenProject {
  std::shared_ptr<legacy::ProjectFile> Project;
  std::string ProjectFilePath;
  util::Context projectCtx = util::Context::Background();
};

// The self-updater's state: the one update cycle, and the store of the user's
// cloud access key (opened on first use).
struct updateState {
  update::Controller cycle;
  std::mutex keys_mu;
  std::shared_ptr<session::AccessKeyStore> keys;
};

struct CategorizationData;
struct categorizationDataParams;

// The error of every operation that needs an open project when none is open.
const util::Error& ErrProjectNotLoaded();

namespace detail {
// What a model edit holds back on its thread until it is committed (features/model/edit.hpp).
struct HeldUntilCommit {
  std::vector<std::pair<std::string, host::EventData>> events;
  std::vector<std::function<void()>> steps;
};
// Holds this thread's events and steps in held (nullptr: no longer); returns the previous holder.
HeldUntilCommit* HoldUntilCommit(HeldUntilCommit* held);
}  // namespace detail

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- state and session operations ----
  bool IsProjectLoaded() const;
  void SetUnsavedChanges(bool unsaved);
  bool HasUnsavedChanges() const { return unsaved_changes_.Get(); }
  std::string GetCurrentProjectFilePath() const;
  bool IsOpenedFromConfigurator() const { return opened_from_configurator_.load(); }
  std::string GetSetupTulxName() const { return {}; }
  std::string GetExternalApiUrl() const;
  std::string GetVersion() const;
  // End-to-end data availability: the answer of the check begun last.
  bool GetLumexAccessible() const { return lumex_accessible_.load(); }
  // Numbers a check that begins now; a later check, or a close, outdates it.
  std::uint64_t BeginLumexCheck();
  // Stores and announces (lumex_access_checked) the answer of check, unless it is
  // outdated; true when stored.
  bool FinishLumexCheck(std::uint64_t check, bool accessible);

  // ---- project lifecycle ----
  util::Error LoadProjectFile(const std::string& path);
  // Opens a database the program built itself (already written to path) as the project
  // at path, without unpacking the file again.
  util::Error AdoptProjectFile(std::shared_ptr<legacy::ProjectFile> project, const std::string& path);
  util::Error UnLoadProjectFile(bool show_loading);
  util::Error SaveProjectFile();
  util::Error saveProjectFileAs(const std::string& path);
  void OpenTulxFile();
  void FileDropHandler(std::int64_t x, std::int64_t y, const std::vector<std::string>& paths);

  // ---- simulation state ----
  void CancelGetSimulationData();
  void invalidateSimSlicedTable();
  // The simulation context (a child of the project context), made when there is none.
  util::Context SimulationContext();
  void SetSimActiveTable(std::string name, std::string slicer_hash);
  std::pair<std::string, std::string> SimActiveTable() const;
  // Runs fn with the active sliced table's name and fingerprint under the write lock.
  void WithSimActiveTable(const std::function<void(std::string& name, std::string& slicer_hash)>& fn);
  // Drops every simulation scratch table left in the project's database.
  void sweepSimScratchTables(const OpenProject& open);

  // ---- menu and dialogs ----
  void refreshMenu(bool is_retry);
  // The bar before start-up: Help only.
  host::Menu InitialMenu();
  util::Result<std::string> openTulxFileDialog();

  // ---- start-up and shutdown ----
  void Startup(const AppContext& ctx, const Config& config);
  void Shutdown();
  void loadTulxFromConfigurator(const std::string& path);
  void loadDone();

  // ---- seams ----
  // The program's arguments without the program path.
  void SetArgs(std::vector<std::string> args);
  // Builds the menu bar for a state; the default is the application's bar with its handlers.
  using MenuBuilder = std::function<host::Menu(App& app, const host::AppMenuState& state)>;
  void SetMenuBuilder(MenuBuilder builder);
  // Asks the cloud service whether a bucket offers end-to-end setups. Without one the
  // answer is always no.
  using LumexProbe = std::function<util::Result<bool>(const std::string& bucket)>;
  void SetLumexProbe(LumexProbe probe);
  LumexProbe GetLumexProbe() const;
  // Stops the program with a message (start-up failures).
  using FatalHandler = std::function<void(const std::string& message)>;
  void SetFatalHandler(FatalHandler handler);
  // Where the views take the values per category from; the default computes them from
  // the project.
  using CategorizationValuesSource =
      std::function<util::Result<CategorizationData>(App& app, const categorizationDataParams& params)>;
  void SetCategorizationValuesSource(CategorizationValuesSource source);
  CategorizationValuesSource GetCategorizationValuesSource() const;
  // Logical processors used to size the project's pool (0: the machine's count).
  void SetProcessorCount(int n) { processor_count_.store(n); }
  // Delay before a refused early load is tried again.
  void SetRetryDelay(std::chrono::milliseconds d) { retry_delay_ms_.store(d.count()); }

  // ---- state for the features ----
  OpenProject Current() const;
  AppContext Ctx() const;
  // The context of background work that may outlive the project it began on (an export's
  // writing): ended at shutdown.
  util::Context BackgroundCtx() const;
  std::optional<Config> GetConfig() const;
  std::shared_ptr<session::SessionManager> Sessions() const;
  std::shared_ptr<processing::ProcessingManager> ProcessingManager() const;
  TaskRunner& Tasks() { return tasks_; }
  // The gate that changes of the open project pass, and saves and project switches wait at.
  ChangeGate& Changes() { return changes_; }
  updateState updates;

  // The open project. Without one, a warning "project not loaded in <op>" is logged and
  // the error is ErrProjectNotLoaded().
  util::Result<OpenProject> RequireProject(std::string_view op) const;
  // The warning and the error of RequireProject, for callers that checked themselves.
  util::Error ProjectNotLoaded(std::string_view op) const;

  // Emits an event through the window host (nothing before start-up).
  void EmitEvent(std::string_view name, host::EventData data = host::EventData::array());
  // Runs step now; inside a model edit on this thread, once the edit is committed, and
  // never when it fails: for work that must see what the edit writes.
  void AfterCommit(std::function<void()> step);

 private:
  util::Error loadProjectFile(const std::string& path);
  // Makes project the open one and retires the previous.
  util::Error enterProject(std::shared_ptr<legacy::ProjectFile> project, const std::string& path);
  // Packs the open project into path; a save to the bound file clears the unsaved changes
  // that the file now holds, a copy elsewhere leaves them.
  util::Error saveTo(const std::string& path, std::string_view op, bool to_bound_file);
  util::Error addRecentFile(const std::string& path);
  bool projectCtxStillCurrent(const std::shared_ptr<legacy::ProjectFile>& project) const;
  int processorCount() const;
  void setWindowTitle(std::string title);
  // A project loaded or closed has no unsaved changes.
  void clearUnsavedChanges();
  // Marks the open project unsaved: its database was written.
  void markUnsavedChanges();
  // Every write to project's database from now on marks it unsaved while it is the open one,
  // and keeps what reads begun before it saw out of the caches.
  void watchProjectWrites(legacy::ProjectFile& project);
  // What a save's file holds: the changes marked and committed before it began.
  struct SavePoint {
    std::uint64_t marks = 0;
    std::int64_t commits = 0;
  };
  SavePoint savePoint(const legacy::ProjectFile& project) const;
  // A save clears only the changes its file holds: nothing marked or committed since point.
  void clearUnsavedChangesSavedAt(const SavePoint& point, const legacy::ProjectFile& project);
  // Sets the title of the open project, marked while it has unsaved changes.
  void refreshWindowTitle();

  // Guards the open project, the application context, the configuration and the
  // managers created at start-up.
  mutable std::shared_mutex mu_;
  AppContext ctx_;
  OpenProject open_;
  util::Context::CancelFunc project_cancel_;
  util::Context background_ctx_ = util::Context::Background();
  util::Context::CancelFunc background_cancel_;
  std::shared_ptr<processing::ProcessingManager> processing_manager_;
  std::shared_ptr<session::SessionManager> session_manager_;
  std::optional<Config> config_;

  UnsavedChanges unsaved_changes_;
  ChangeGate changes_;
  std::atomic<bool> opened_from_configurator_{false};
  std::mutex lumex_mu_;
  std::uint64_t lumex_check_ = 0;  // the last check begun
  std::atomic<bool> lumex_accessible_{false};

  mutable std::shared_mutex sim_all_mu_;
  std::optional<util::Context> sim_all_ctx_;
  util::Context::CancelFunc sim_all_cancel_;

  mutable std::shared_mutex sim_active_mu_;
  std::string sim_active_table_name_;
  std::string sim_active_slicer_hash_;

  std::mutex menu_mu_;
  mutable std::mutex seams_mu_;
  MenuBuilder menu_builder_;
  LumexProbe lumex_probe_;
  CategorizationValuesSource categorization_values_;
  FatalHandler fatal_;
  std::vector<std::string> args_;
  std::atomic<int> processor_count_{0};
  std::atomic<std::int64_t> retry_delay_ms_{1000};

  TaskRunner tasks_;  // last: joined before the members above go
};

// Ends the page's busy overlay ("load_done") when it goes out of scope.
class LoadDoneOnExit {
 public:
  explicit LoadDoneOnExit(App& app) : app_(app) {}
  ~LoadDoneOnExit() { app_.loadDone(); }
  LoadDoneOnExit(const LoadDoneOnExit&) = delete;
  LoadDoneOnExit& operator=(const LoadDoneOnExit&) = delete;

 private:
  App& app_;
};

// The menu bar for a state, its items wired to the application's handlers.
host::Menu DefaultMenu(App& app, const host::AppMenuState& state);
// The handlers behind the menu items.
host::AppMenuActions MenuActions(App& app);

// The extension of a path: from its last full stop after the last slash or backslash.
std::string PathExtension(std::string_view path);

}  // namespace app

namespace app {

// Rebuilds the two settings tables of an older project with their Value column declared
// TEXT COLLATE UTF8CI; does nothing when settings_Project's Value column already is TEXT.
util::Error convertSettingsTablesColumnTypes(const util::Context& ctx, legacy::ProjectFile& project);

// Waits up to 5 seconds for the project's pool to have no connection in use, then
// deletes its temporary database.
util::Error RetireProjectHandle(legacy::ProjectFile& project);

}  // namespace app

namespace app {
// Sets the window host's log level from the configuration's log_level.
void setLogLevelFromConfig(const AppContext& ctx, const Config& config);
}  // namespace app
