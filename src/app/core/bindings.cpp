// The page's operations: one call per feature, and the application as the window host runs it.

#include "app/core/bindings.hpp"

#include "app/features/cloud/cloud.hpp"
#include "app/features/io/io.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/features/views/views.hpp"

namespace app {

util::Error BindApplicationOperations(host::Dispatcher& dispatcher, App& app) {
  for (auto bind : {BindProjectOperations, BindModelOperations, BindViewsOperations, BindSimulationOperations,
                    BindIoOperations, BindCloudOperations}) {
    if (util::Error err = bind(dispatcher, app)) return err;
  }
  return {};
}

HostApplication::HostApplication(Config config, std::vector<std::string> args) : config_(std::move(config)) {
  app_.SetArgs(std::move(args));
}

util::Error HostApplication::BindOperations(host::Dispatcher& dispatcher) {
  return BindApplicationOperations(dispatcher, app_);
}

host::Menu HostApplication::InitialMenu() { return app_.InitialMenu(); }

void HostApplication::Startup(host::WindowHost& host) { app_.Startup(NewAppContext(host), config_); }

void HostApplication::Shutdown() { app_.Shutdown(); }

bool HostApplication::HasUnsavedChanges() { return app_.HasUnsavedChanges(); }

void HostApplication::ClearUnsavedChanges() { app_.SetUnsavedChanges(false); }

std::vector<host::Event> HostApplication::CurrentState() {
  std::vector<host::Event> events;
  const OpenProject open = app_.Current();
  if (open.Project) events.push_back({"load_project", host::EventData::array({open.ProjectFilePath})});
  // A page that connects takes the unsaved state from here; it never resets it.
  events.push_back({"unsaved_changes_update", host::EventData::array({app_.HasUnsavedChanges()})});
  // A page that connects after start-up learns that the backend is ready for it.
  if (app_.GetConfig()) events.push_back({"startup_complete", host::EventData::array()});
  return events;
}

}  // namespace app
