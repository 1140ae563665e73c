// The menu bar of the current state, its handlers, and the project-file dialog.

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/io/io.hpp"
#include "app/features/project/project.hpp"
#include "app/session/session.hpp"
#include "host/app_dialogs.hpp"

namespace app {

// Builds the bar from a snapshot of the current state and installs it on the host. Any exception
// triggers exactly one retry with is_retry set, and a failure on that retry is dropped without
// logging.
void App::refreshMenu(bool is_retry) {
  try {
    // The state is read and the bar installed under one lock: a refresh that read an older
    // state never installs its bar after a newer one.
    std::lock_guard menu_lock(menu_mu_);
    host::AppMenuState state;
    state.project_open = IsProjectLoaded();
    state.unsaved_changes = HasUnsavedChanges();
    state.configurator_mode = IsOpenedFromConfigurator();
    state.connected = state.project_open && isProjectConnected(*this);
    state.lumex_available = GetLumexAccessible();
    state.version = GetVersion();
    // The builder is copied under seams_mu_ and then called outside it, so the builder can run
    // while that lock is free.
    MenuBuilder builder;
    {
      std::lock_guard lock(seams_mu_);
      builder = menu_builder_;
    }
    host::Menu bar = builder(*this, state);

    // Before configuration, or without a host, the bar is built but never installed.
    if (!GetConfig()) return;
    const AppContext actx = Ctx();
    if (!actx.host) return;
    if (util::Error err = actx.host->SetMenu(bar)) LogErrorf(actx.ctx, "error installing menu: %v", err);
  } catch (...) {
    if (!is_retry) refreshMenu(true);
  }
}

// Only the version is filled in; every other state flag keeps its default when the help-only menu
// is built.
host::Menu App::InitialMenu() {
  host::AppMenuState state;
  state.version = GetVersion();
  return host::BuildHelpOnlyMenu(state, MenuActions(*this));
}

util::Result<std::string> App::openTulxFileDialog() {
  const AppContext actx = Ctx();
  std::string saved;
  // With no session, or no saved folder, the start folder is derived from an empty string.
  if (auto s = Sessions()) saved = s->GetProjectFileDirectoryFromSession();
  auto start = host::DialogStartFolder(saved);
  if (!start) {
    LogErrorf(actx.ctx, "error getting user home directory in openTulxFileDialog: %v", start.error());
    return util::Fail(start.error());
  }
  if (!actx.host) return util::Fail(util::Error("app not initialized"));
  // Callers treat an empty path as no choice: OpenTulxFile returns on it without loading.
  return actx.host->OpenFileDialog(host::ProjectOpenDialog(*start));
}

namespace {

// A save the menu ran is told to the page in the save's own words; the page's own saves
// show the error their call returns.
void TellSaveFailed(App& app, const util::Error& err) {
  app.EmitEvent("save_project_failed", host::EventData::array({err.Message()}));
}

}  // namespace

// The actions capture app by reference, so app must outlive the returned menu. Open and import ask
// the page to confirm unloading first when a project is loaded, naming the action to resume. Saves
// and the cloud imports are posted to the task queue so the menu callback returns at once.
host::AppMenuActions MenuActions(App& app) {
  host::AppMenuActions a;
  a.emit = [&app](std::string_view event) { app.EmitEvent(event); };
  a.open = [&app] {
    if (app.IsProjectLoaded()) {
      app.EmitEvent("show_unload_file_confirmation", host::EventData::array({"open"}));
    } else {
      app.OpenTulxFile();
    }
  };
  a.import = [&app] {
    if (app.IsProjectLoaded()) {
      app.EmitEvent("show_unload_file_confirmation", host::EventData::array({"import"}));
    } else {
      OpenImportHandler(app);
    }
  };
  a.import_from_connected_bucket = [&app] {
    app.Tasks().Post([&app] {
      if (util::Error err = ImportFromConnectedBucket(app)) {
        LogErrorf(app.Ctx().ctx, "error importing from connected bucket: %v", err);
      }
    });
  };
  a.import_lumex_data = [&app] { app.Tasks().Post([&app] { ImportLumexDataFromSkylo(app); }); };
  a.save = [&app] {
    if (!app.IsProjectLoaded()) return;
    // SaveProjectFile checks for a loaded project again, because the project may close before the
    // task runs.
    app.Tasks().Post([&app] {
      if (util::Error err = app.SaveProjectFile()) {
        LogErrorf(app.Ctx().ctx, "error saving project in addFileMenu: %v", err);
        TellSaveFailed(app, err);
      }
    });
  };
  a.save_as = [&app] {
    const AppContext actx = app.Ctx();
    const std::string current = app.GetCurrentProjectFilePath();
    // An empty current path means no project is bound to a file, so Save As does nothing.
    if (current.empty() || !actx.host) return;
    auto chosen = actx.host->SaveFileDialog(host::SaveAsDialog(current));
    if (!chosen) {
      LogErrorf(actx.ctx, "error getting save as filename in addFileMenu: %v", chosen.error());
      return;
    }
    if (chosen->empty()) return;
    // The chosen path is copied into the task because the dialog result goes out of scope before
    // the task runs.
    app.Tasks().Post([&app, path = *chosen] {
      if (util::Error err = app.saveProjectFileAs(path)) {
        LogErrorf(app.Ctx().ctx, "error getting saving as for file (%s) in addFileMenu: %v", path, err);
        TellSaveFailed(app, err);
      }
    });
  };
  // The handlers' errors are discarded here.
  a.update_data_from_file = [&app] { (void)UpdateDataFromFileMenuHandler(app); };
  a.change_data_file = [&app] { (void)ChangeDataFileMenuHandler(app); };
  a.quit = [&app] {
    if (host::WindowHost* host = app.Ctx().host) host->Quit();
  };
  return a;
}

host::Menu DefaultMenu(App& app, const host::AppMenuState& state) {
  return host::BuildAppMenu(state, MenuActions(app));
}

}  // namespace app
