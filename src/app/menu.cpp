// The menu bar of the current state and the project-file dialog.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/app.hpp"
#include "app/logger/logger.hpp"
#include "app/session/session.hpp"
#include "util/format.hpp"

namespace app {

namespace {

// Uses a non-empty $HOME first, then the password entry for the real user id. It fails only when
// both are missing or empty.
util::Result<std::string> UserHomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return util::Fail(util::Error("$HOME is not defined"));
}

}  // namespace

// Takes a snapshot of the app state and builds the bar with the installed builder outside
// menu_mu_, then installs it under menu_mu_. On any exception it calls itself once with is_retry
// true. A second exception is swallowed without logging.
void App::refreshMenu(bool is_retry) {
  try {
    MenuState state;
    state.project_open = IsProjectLoaded();
    state.unsaved_changes = HasUnsavedChanges();
    state.configurator = IsOpenedFromConfigurator();
    state.version = GetVersion();
    MenuBuilder builder;
    {
      std::lock_guard lock(seams_mu_);
      // The builder is copied under seams_mu_ so it can be swapped during a refresh. It is then
      // called without that lock held.
      builder = menu_builder_;
    }
    host::Menu bar = builder(*this, state);

    std::lock_guard lock(menu_mu_);
    // Without a config or a host the built bar is dropped without logging.
    if (!GetConfig()) return;
    const AppContext actx = Ctx();
    if (!actx.host) return;
    if (util::Error err = actx.host->SetMenu(bar)) logger::LogErrorf(actx.ctx, "error installing menu: %v", err);
  } catch (...) {
    if (!is_retry) refreshMenu(true);
  }
}

// Holds only a Help submenu with the version text, and no File menu.
host::Menu App::InitialMenu() const {
  host::Menu bar;
  host::Menu help;
  help.Text(GetVersion());
  bar.Sub("Help", std::move(help));
  return bar;
}

// The dialog starts in the session's project folder, except when opened from the configurator.
// When that folder is empty or not a directory, it starts in home instead, or in home_for_test_
// when one is set. The error_code stops is_directory from throwing, and an error counts as not a
// directory.
util::Result<std::string> App::openTulxFileDialog() {
  const AppContext actx = Ctx();
  std::string start;
  if (auto s = Sessions(); s && !IsOpenedFromConfigurator()) start = s->GetProjectFileDirectoryFromSession();
  std::error_code ec;
  if (start.empty() || !std::filesystem::is_directory(start, ec)) {
    std::optional<std::string> test_home;
    {
      std::lock_guard lock(seams_mu_);
      test_home = home_for_test_;
    }
    auto home = test_home ? util::Result<std::string>(*test_home) : UserHomeDir();
    if (!home) {
      logger::LogErrorf(actx.ctx, "error getting user home directory in openTulxFileDialog: %v", home.error());
      return util::Fail(home.error());
    }
    start = *home;
  }
  // Checked after the home lookup, so a home failure is returned before a missing host.
  if (!actx.host) return util::Fail(util::Error("app not initialized"));
  host::DialogOptions options;
  options.title = "Select a project file";
  options.default_directory = start;
  options.filters = {{"Project File", "*.tulx"}};
  return actx.host->OpenFileDialog(options);
}

// In configurator mode the Open and Save As items are left out. The last Text argument is true for
// Save when no project is open or nothing is unsaved, and true for Save As when no project is
// open.
host::Menu DefaultMenu(App& app, const MenuState& state) {
  host::Menu bar;
  host::Menu file;
  if (!state.configurator) {
    file.Text(
        "Open",
        [&app] {
          if (app.IsProjectLoaded()) {
            // With a project loaded, the page is asked to confirm unloading, tagged "open", before
            // anything opens.
            app.EmitEvent("show_unload_file_confirmation", host::EventData::array({"open"}));
          } else {
            app.OpenTulxFile();
          }
        },
        host::CmdOrCtrl("O"));
    file.Separator();
  }
  file.Text(
      "Save",
      [&app] {
        if (!app.IsProjectLoaded()) return;
        // Saving is posted to the task queue, and a failure is only logged.
        app.Tasks().Post([&app] {
          if (util::Error err = app.SaveProjectFile()) {
            logger::LogErrorf(app.Ctx().ctx, "error saving project in addFileMenu: %v", err);
          }
        });
      },
      host::CmdOrCtrl("S"), !state.project_open || !state.unsaved_changes);
  if (!state.configurator) {
    file.Text(
        "Save As",
        [&app] {
          const AppContext actx = app.Ctx();
          std::string current = app.GetCurrentProjectFilePath();
          if (current.empty() || !actx.host) return;
          // Any backslash makes the path Windows-style. For "C:\a\p.tulx" the dialog gets
          // directory "C:\a" and name "copy - p.tulx". For a bare "p.tulx" it gets an empty
          // directory and "copy - p.tulx".
          char sep = current.find('\\') != std::string::npos ? '\\' : '/';
          auto pos = current.rfind(sep);
          host::DialogOptions options;
          options.title = "Save as";
          options.default_directory = pos == std::string::npos ? std::string() : current.substr(0, pos);
          options.default_filename =
              util::Format("copy - %s", pos == std::string::npos ? current : current.substr(pos + 1));
          options.filters = {{"Project File", "*.tulx"}};
          auto chosen = actx.host->SaveFileDialog(options);
          if (!chosen) {
            logger::LogErrorf(actx.ctx, "error getting save as filename in addFileMenu: %v", chosen.error());
            return;
          }
          // An empty choice counts as a cancel, and nothing is saved.
          if (chosen->empty()) return;
          // The chosen path is copied into the task because chosen goes out of scope before the
          // task runs.
          app.Tasks().Post([&app, path = *chosen] {
            if (util::Error err = app.saveProjectFileAs(path)) {
              logger::LogErrorf(app.Ctx().ctx, "error getting saving as for file (%s) in addFileMenu: %v", path, err);
            }
          });
        },
        std::nullopt, !state.project_open);
  }
  file.Separator();
  file.Text(
      "Quit",
      [&app] {
        if (host::WindowHost* host = app.Ctx().host) host->Quit();
      },
      host::CmdOrCtrl("Q"));
  bar.Sub("File", std::move(file));

  host::Menu help;
  // Falls back to kDefaultVersion when the state carries no version.
  help.Text(state.version.empty() ? std::string(kDefaultVersion) : state.version);
  bar.Sub("Help", std::move(help));
  return bar;
}

}  // namespace app
