/*
 * Forwards events, listeners, logging and the startup and replay callbacks to the bridge and
 * logger, and keeps the close and shutdown hooks and the menu state itself. SetMenu keeps the menu
 * as given, so SetUnavailableMenuItems can rebuild the installed copy from it. The concrete host
 * supplies InstallMenu and Quit and calls RunBeforeClose and RunShutdown.
 */
#include "host/host_base.hpp"

namespace host {

// bridge_ is handed logger_, which is declared before it and so is already constructed.
HostBase::HostBase(HostOptions options, Dispatcher& dispatcher)
    : options_(options),
      dispatcher_(dispatcher),
      logger_(options.log_level),
      bridge_(BridgeOptions{options.port, options.assets}, dispatcher, logger_) {}

// Runs before any member is destroyed, so the bridge stops while logger_ is still alive.
HostBase::~HostBase() { bridge_.Stop(); }

void HostBase::Emit(std::string_view name, EventData data) { bridge_.Emit(name, std::move(data)); }
CancelFunc HostBase::On(std::string name, Listener listener) {
  return bridge_.On(std::move(name), std::move(listener));
}
void HostBase::Log(LogLevel level, std::string_view line) { logger_.Log(level, line); }
void HostBase::SetLogLevel(LogLevel level) { logger_.SetLevel(level); }
LogLevel HostBase::GetLogLevel() const { return logger_.Level(); }

void HostBase::SetBeforeClose(std::function<bool()> allow_close) {
  std::lock_guard lock(hooks_mu_);
  before_close_ = std::move(allow_close);
}
void HostBase::OnStartup(std::function<void()> callback) { bridge_.OnFirstReady(std::move(callback)); }
void HostBase::OnReplay(std::function<std::vector<Event>()> callback) { bridge_.OnReplay(std::move(callback)); }
void HostBase::OnShutdown(std::function<void()> callback) {
  std::lock_guard lock(hooks_mu_);
  on_shutdown_ = std::move(callback);
}

util::Error HostBase::SetMenu(const Menu& menu) {
  std::lock_guard lock(given_menu_mu_);
  given_menu_ = menu;
  return InstallMenu(DisableItems(menu, unavailable_));
}

util::Error HostBase::SetUnavailableMenuItems(std::vector<std::string> labels) {
  std::lock_guard lock(given_menu_mu_);
  std::set<std::string, std::less<>> next(labels.begin(), labels.end());
  // An unchanged set installs nothing. Before any SetMenu the labels are only stored, and they
  // take effect on the next SetMenu.
  if (next == unavailable_) return {};
  unavailable_ = std::move(next);
  if (!given_menu_) return {};
  return InstallMenu(DisableItems(*given_menu_, unavailable_));
}

bool HostBase::RunBeforeClose() {
  std::function<bool()> hook;
  {
    std::lock_guard lock(hooks_mu_);
    // Copied under the lock and called outside it, so the hook may itself call SetBeforeClose.
    hook = before_close_;
  }
  return !hook || hook();
}

void HostBase::RunShutdown() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hooks_mu_);
    // The flag is set before the hook runs, so a second call, even a concurrent one, returns
    // without running it.
    if (shut_down_) return;
    shut_down_ = true;
    hook = on_shutdown_;
  }
  if (hook) hook();
}

util::Error HostBase::BindCommonOperations(std::string_view kind) {
  std::string k(kind);
  // Stops at the first binding that fails; the operations after it stay unbound.
  if (auto err = dispatcher_.Bind("HostInfo", [k] { return Json{{"kind", k}}; })) return err;
  if (auto err = dispatcher_.Bind("HostQuit", [this] { Quit(); })) return err;
  if (auto err = dispatcher_.Bind("HostMenuUnavailable",
                                  [this](std::vector<std::string> labels) { return SetUnavailableMenuItems(labels); }))
    return err;
  return dispatcher_.Bind("HostLog",
                          [this](std::string level, std::string text) { logger_.Log(ParseLogLevel(level), text); });
}

}  // namespace host
