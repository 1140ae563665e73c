#pragma once

#include <chrono>
#include <vector>

#include "host/bridge.hpp"
#include "host/dispatcher.hpp"
#include "host/host_base.hpp"
#include "host/menu.hpp"
#include "host/window_host.hpp"

namespace host {

// What a host needs of the application object.
class Application {
 public:
  virtual ~Application() = default;
  // Binds the operations the page uses (never the life-cycle ones).
  virtual util::Error BindOperations(Dispatcher& dispatcher) = 0;
  // The menu bar shown before start-up.
  virtual Menu InitialMenu() = 0;
  // Runs once, when the first page is ready.
  virtual void Startup(WindowHost& host) = 0;
  // Runs once, when the host shuts down.
  virtual void Shutdown() = 0;
  virtual bool HasUnsavedChanges() = 0;
  virtual void ClearUnsavedChanges() = 0;
  // The state a reloaded page needs, as events (load_project with the open
  // project's path, for instance).
  virtual std::vector<Event> CurrentState() = 0;
};

// Connects the application to the host (operations, initial menu, start-up
// on the first ready, replay on reload, the close check, shutdown) and runs
// the host until it quits.
util::Error RunApplication(HostBase& host, Application& app,
                           std::chrono::milliseconds close_timeout = std::chrono::seconds(5));

}  // namespace host
