#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "host/bridge.hpp"
#include "host/dispatcher.hpp"
#include "host/logger.hpp"
#include "host/window_host.hpp"

namespace host {

struct HostOptions {
  std::uint16_t port = 0;  // 0: a free port
  std::span<const Asset> assets;
  std::string title = "Ombrel Vexlor";
  LogLevel log_level = LogLevel::Info;
  bool handle_signals = true;  // Ctrl+C and SIGTERM run the close check
};

// What both hosts share: the bridge, the logger, the events, the before-close
// hook and the life-cycle callbacks.
class HostBase : public WindowHost {
 public:
  HostBase(HostOptions options, Dispatcher& dispatcher);
  ~HostBase() override;

  void Emit(std::string_view name, EventData data = EventData::array()) override;
  CancelFunc On(std::string name, Listener listener) override;
  void Log(LogLevel level, std::string_view line) override;
  void SetLogLevel(LogLevel level) override;
  LogLevel GetLogLevel() const override;
  // Installs the menu with the items the page cannot serve yet disabled.
  util::Error SetMenu(const Menu& menu) final;
  // The labels of the menu items whose screens the page cannot show yet (the page's
  // feature rule); the installed menu is installed again with them disabled.
  util::Error SetUnavailableMenuItems(std::vector<std::string> labels);

  // Answers whether a close may go ahead; without a hook every close may.
  void SetBeforeClose(std::function<bool()> allow_close);
  // Runs once on a worker after the first page is ready.
  void OnStartup(std::function<void()> callback);
  // The current state for a reloaded page.
  void OnReplay(std::function<std::vector<Event>()> callback);
  // Runs once on the host's thread when the host shuts down.
  void OnShutdown(std::function<void()> callback);

  // Shows the page and runs until the host quits.
  virtual util::Error Run() = 0;

  Bridge& bridge() { return bridge_; }
  Dispatcher& bridge_dispatcher() { return dispatcher_; }
  Logger& logger() { return logger_; }
  const HostOptions& options() const { return options_; }

 protected:
  bool RunBeforeClose();
  void RunShutdown();
  // Shows the menu as given.
  virtual util::Error InstallMenu(const Menu& menu) = 0;
  // Binds the host operations that both hosts offer (HostInfo, HostQuit, HostLog, HostMenuUnavailable).
  util::Error BindCommonOperations(std::string_view kind);

  HostOptions options_;
  Dispatcher& dispatcher_;
  Logger logger_;
  Bridge bridge_;

 private:
  std::mutex hooks_mu_;
  std::function<bool()> before_close_;
  std::function<void()> on_shutdown_;
  bool shut_down_ = false;

  // Held while a menu is installed, so that installs keep their order.
  std::mutex given_menu_mu_;
  std::optional<Menu> given_menu_;
  std::set<std::string, std::less<>> unavailable_;
};

}  // namespace host
