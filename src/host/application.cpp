/*
 * Wires an Application to a HostBase and runs the host until it quits.
 */
#include "host/application.hpp"

#include "host/close_guard.hpp"

namespace host {

util::Error RunApplication(HostBase& host, Application& app, std::chrono::milliseconds close_timeout) {
  // If binding fails, the error is returned before any callback or menu is installed.
  if (auto err = app.BindOperations(host.bridge_dispatcher())) return err;
  CloseGuard guard(
      host, [&app] { return app.HasUnsavedChanges(); }, [&app] { app.ClearUnsavedChanges(); }, close_timeout);
  // The guard lives on this stack frame, and the before-close callback holds it by reference. So
  // the callback is cleared once Run returns, before the guard is destroyed.
  host.SetBeforeClose([&guard] { return guard.AllowClose(); });
  host.OnStartup([&host, &app] { app.Startup(host); });
  host.OnReplay([&app] { return app.CurrentState(); });
  host.OnShutdown([&app] { app.Shutdown(); });
  // A menu that cannot be installed is only logged; the host still runs.
  if (auto err = host.SetMenu(app.InitialMenu()))
    host.Log(LogLevel::Error, "error installing the menu: " + err.Message());
  util::Error err = host.Run();
  host.SetBeforeClose({});
  return err;
}

}  // namespace host
