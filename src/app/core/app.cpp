/*
 * Implements the application object's shared state, its held-back events and steps, its
 * unsaved-changes bookkeeping, its seams and its window title. Readers of the open project, the
 * context, the configuration and the managers take mu_ shared and return copies, so a caller keeps
 * what it got while another thread replaces it. While a model edit is open on a thread, EmitEvent
 * and AfterCommit queue into that thread's HeldUntilCommit instead of acting. A change of the
 * unsaved flag is announced as an event, and the menu and title are rebuilt after it, the title
 * always through a posted background task.
 */
#include "app/core/app.hpp"

#include <cstdlib>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/core/project_pin.hpp"
#include "app/logger/logger.hpp"
#include "app/session/session.hpp"
#include "util/format.hpp"

namespace app {

namespace {

// The host's logger as the log helpers see it.
class WindowHostLogger final : public logger::HostLogger {
 public:
  // Holds only a reference, so host must outlive every context that carries this logger; each call
  // is forwarded to it unchanged.
  explicit WindowHostLogger(host::WindowHost& host) : host_(host) {}
  void Print(logger::Level level, std::string_view line) override { host_.Log(level, line); }
  void SetLevel(logger::Level level) override { host_.SetLogLevel(level); }
  logger::Level GetLevel() const override { return host_.GetLogLevel(); }

 private:
  host::WindowHost& host_;
};

void DefaultFatal(const std::string& message) {
  // std::endl flushes the message before std::_Exit ends the process without running destructors
  // or exit handlers.
  std::cerr << message << std::endl;
  std::_Exit(1);
}

}  // namespace

AppContext NewAppContext(host::WindowHost& host, const util::Context& parent) {
  AppContext out;
  out.host = &host;
  out.ctx = logger::WithHostLogger(parent, std::make_shared<WindowHostLogger>(host));
  return out;
}

// Both seams start at the same defaults that SetMenuBuilder and SetFatalHandler fall back to when
// given an empty function.
App::App() : menu_builder_(DefaultMenu), fatal_(DefaultFatal) {}

// Joining in the body runs before any member is destroyed, so posted menu and title refreshes
// still see a whole App.
App::~App() { tasks_.Join(); }

// ---- state ----

OpenProject App::Current() const {
  // A pinned project wins over open_ and is returned without taking mu_.
  if (const OpenProject* pinned = PinnedProject(*this)) return *pinned;
  std::shared_lock lock(mu_);
  return open_;
}

AppContext App::Ctx() const {
  std::shared_lock lock(mu_);
  return ctx_;
}

util::Context App::BackgroundCtx() const {
  std::shared_lock lock(mu_);
  return background_ctx_;
}

std::optional<Config> App::GetConfig() const {
  std::shared_lock lock(mu_);
  return config_;
}

std::shared_ptr<session::SessionManager> App::Sessions() const {
  std::shared_lock lock(mu_);
  return session_manager_;
}

std::shared_ptr<processing::ProcessingManager> App::ProcessingManager() const {
  std::shared_lock lock(mu_);
  return processing_manager_;
}

const util::Error& ErrProjectNotLoaded() {
  static const util::Error err("project not loaded");
  return err;
}

util::Result<OpenProject> App::RequireProject(std::string_view op) const {
  OpenProject open = Current();
  // A null Project handle means no project is open.
  if (open.Project) return open;
  return util::Fail(ProjectNotLoaded(op));
}

util::Error App::ProjectNotLoaded(std::string_view op) const {
  logger::LogWarnf(Ctx().ctx, "project not loaded in %s", op);
  return ErrProjectNotLoaded();
}

namespace {
// What this thread holds back while a model edit is open (see features/model/edit.hpp).
thread_local detail::HeldUntilCommit* t_held = nullptr;
}  // namespace

namespace detail {
// Returns the previous holder so a nested edit can restore it when it ends.
HeldUntilCommit* HoldUntilCommit(HeldUntilCommit* held) { return std::exchange(t_held, held); }
}  // namespace detail

void App::EmitEvent(std::string_view name, host::EventData data) {
  if (t_held != nullptr) {
    // The name is copied because it is a view that may not outlive this call.
    t_held->events.emplace_back(std::string(name), std::move(data));
    return;
  }
  // Before Startup stores a context the host is null and the event is dropped.
  host::WindowHost* host = Ctx().host;
  if (host) host->Emit(name, std::move(data));
}

void App::AfterCommit(std::function<void()> step) {
  if (t_held != nullptr) {
    t_held->steps.push_back(std::move(step));
    return;
  }
  step();
}

std::uint64_t App::BeginLumexCheck() {
  std::lock_guard lock(lumex_mu_);
  // Numbers start at 1 and rise by one per call; only the highest is accepted by FinishLumexCheck.
  return ++lumex_check_;
}

bool App::FinishLumexCheck(std::uint64_t check, bool accessible) {
  // Under the lock, so that the page hears the answers in the order they are stored.
  std::lock_guard lock(lumex_mu_);
  // A later check has raised lumex_check_: with checks 1 and 2 begun, check 1 finishing afterwards
  // is dropped and returns false.
  if (check != lumex_check_) return false;
  lumex_accessible_.store(accessible);
  EmitEvent("lumex_access_checked", host::EventData::array({accessible}));
  return true;
}

bool App::IsProjectLoaded() const { return Current().Project != nullptr; }

namespace {

// Tells the page every change of the unsaved-changes flag.
UnsavedChanges::Announce AnnounceUnsavedChanges(App& app) {
  // Captures app by reference, so the announcer must not outlive it.
  return [&app](bool now) { app.EmitEvent("unsaved_changes_update", host::EventData::array({now})); };
}

}  // namespace

void App::SetUnsavedChanges(bool unsaved) {
  // Set reports whether the flag changed; the menu is rebuilt either way, but a title task is
  // posted only on a change.
  const bool changed = unsaved_changes_.Set(unsaved, AnnounceUnsavedChanges(*this));
  refreshMenu(false);
  if (changed) tasks_.Post([this] { refreshWindowTitle(); });
}

void App::clearUnsavedChanges() {
  // Skipping an already clear flag avoids an event-free but needless menu rebuild.
  if (HasUnsavedChanges()) SetUnsavedChanges(false);
}

void App::markUnsavedChanges() {
  // Runs on the thread that wrote, which may hold the pool's connections and the model's
  // locks: the menu and the title follow in the background.
  if (!unsaved_changes_.Set(true, AnnounceUnsavedChanges(*this))) return;
  tasks_.Post([this] { refreshMenu(false); });
  tasks_.Post([this] { refreshWindowTitle(); });
}

void App::watchProjectWrites(legacy::ProjectFile& project) {
  // What opening cleared is no change of the project.
  cache::SettleClears();
  // The raw pointer is only compared with the open project, so writes to a project that is no
  // longer open mark nothing.
  project.Db.SetMainWriteListener([this, written = &project] {
    if (Current().Project.get() != written) return;
    // Reads that began before the commit keep what they read out of the caches.
    cache::NoteChangeCommitted();
    markUnsavedChanges();
  });
}

App::SavePoint App::savePoint(const legacy::ProjectFile& project) const {
  // Captures the mark counter and the commit count together so a later comparison sees anything
  // done after the save began.
  return {unsaved_changes_.Marks(), project.Db.MainCommits()};
}

void App::clearUnsavedChangesSavedAt(const SavePoint& point, const legacy::ProjectFile& project) {
  // Any commit since point means the file misses a change: commits 7 at the start and 8 now leave
  // the flag set.
  if (project.Db.MainCommits() != point.commits) return;
  // Clears only when nothing was marked after point.marks, and reports whether it cleared.
  if (!unsaved_changes_.ClearIfNoMarkSince(point.marks, AnnounceUnsavedChanges(*this))) return;
  refreshMenu(false);
  tasks_.Post([this] { refreshWindowTitle(); });
}

std::string App::GetCurrentProjectFilePath() const { return Current().ProjectFilePath; }

std::string App::GetExternalApiUrl() const {
  auto config = GetConfig();
  // Before Startup there is no configuration and the URL is empty.
  return config ? config->ExternalApiUrl : std::string();
}

std::string App::GetVersion() const {
  auto config = GetConfig();
  // A missing configuration and an empty version both give kDefaultVersion.
  if (!config || config->Version.empty()) return std::string(kDefaultVersion);
  return config->Version;
}

namespace {
util::Error NoSession() { return util::Error("app not initialized"); }
}  // namespace

util::Error App::addRecentFile(const std::string& path) {
  auto s = Sessions();
  // Before the session manager exists the recent list is left alone and the error says the app is
  // not initialized.
  if (!s) return NoSession();
  return s->AddRecentFilePath(path);
}

// ---- seams ----

void App::SetArgs(std::vector<std::string> args) {
  std::lock_guard lock(seams_mu_);
  args_ = std::move(args);
}

void App::SetMenuBuilder(MenuBuilder builder) {
  std::lock_guard lock(seams_mu_);
  // An empty builder restores DefaultMenu, so this setter never leaves the builder empty.
  menu_builder_ = builder ? std::move(builder) : MenuBuilder(DefaultMenu);
}

void App::SetLumexProbe(LumexProbe probe) {
  std::lock_guard lock(seams_mu_);
  lumex_probe_ = std::move(probe);
}

void App::SetCategorizationValuesSource(CategorizationValuesSource source) {
  std::lock_guard lock(seams_mu_);
  categorization_values_ = std::move(source);
}

App::CategorizationValuesSource App::GetCategorizationValuesSource() const {
  std::lock_guard lock(seams_mu_);
  return categorization_values_;
}

App::LumexProbe App::GetLumexProbe() const {
  std::lock_guard lock(seams_mu_);
  return lumex_probe_;
}

void App::SetFatalHandler(FatalHandler handler) {
  std::lock_guard lock(seams_mu_);
  fatal_ = handler ? std::move(handler) : FatalHandler(DefaultFatal);
}

int App::processorCount() const {
  int n = processor_count_.load();
  // A positive SetProcessorCount value wins; otherwise the machine's count, and 1 when the
  // standard library reports 0 for unknown.
  if (n > 0) return n;
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

void App::setWindowTitle(std::string title) {
  host::WindowHost* host = Ctx().host;
  if (host) host->SetTitle(title);
}

namespace {

std::string WindowTitle(const OpenProject& open, bool unsaved) {
  if (!open.Project) return std::string(kProductName);
  std::string_view path = open.ProjectFilePath;
  // The file name follows the last slash or backslash: dir/a.tulx with unsaved changes gives "* "
  // then kProductName then " - a.tulx".
  auto sep = path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  return util::Format("%s%s - %s", unsaved ? "* " : "", kProductName, name);
}

}  // namespace

void App::refreshWindowTitle() {
  // Title updates run as background tasks in any order; each writes the title of the state
  // it reads under this lock, so the last one shows the state after the last change.
  static std::mutex mu;
  std::lock_guard lock(mu);
  setWindowTitle(WindowTitle(Current(), HasUnsavedChanges()));
}

}  // namespace app
