#pragma once

#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "host/application.hpp"
#include "host/dispatcher.hpp"

namespace app {

// Binds the page operations of every feature; app must outlive the dispatcher.
util::Error BindApplicationOperations(host::Dispatcher& dispatcher, App& app);

// The application object as the window host runs it: operations, the initial menu,
// start-up with the configuration and the program's arguments, the close check,
// the state a reloaded page needs, and shutdown.
class HostApplication : public host::Application {
 public:
  HostApplication(Config config, std::vector<std::string> args);

  util::Error BindOperations(host::Dispatcher& dispatcher) override;
  host::Menu InitialMenu() override;
  void Startup(host::WindowHost& host) override;
  void Shutdown() override;
  bool HasUnsavedChanges() override;
  void ClearUnsavedChanges() override;
  std::vector<host::Event> CurrentState() override;

  App& app() { return app_; }

 private:
  Config config_;
  App app_;
};

}  // namespace app
