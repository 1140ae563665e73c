/*
 * Builds the application's menu bar from an AppMenuState snapshot and a set of handlers. Items
 * tied to page events get a closure that calls emit with a fixed event name. An item whose handler
 * is empty, or that the state marks as unavailable, is added disabled. Nothing is kept between
 * calls, so the bar has to be rebuilt whenever the state changes.
 */
#include "host/app_menu.hpp"

namespace host {

namespace {

std::function<void()> Emitter(const AppMenuActions& a, std::string event) {
  // Without emit, the item gets an empty action, which Item turns into a disabled entry.
  if (!a.emit) return {};
  return [emit = a.emit, event = std::move(event)] { emit(event); };
}

// A text item whose action may be missing: then it is disabled.
void Item(Menu& m, std::string label, std::function<void()> action, std::optional<Accelerator> accel = std::nullopt,
          bool disabled = false) {
  // A state-based disable and a missing handler both lead to the same disabled flag.
  bool off = disabled || !action;
  m.Text(std::move(label), std::move(action), std::move(accel), off);
}

void AddFileMenu(Menu& bar, const AppMenuState& s, const AppMenuActions& a) {
  Menu file;
  // Configurator mode leaves out New, Open and both Skylo open items, and keeps only Save and
  // Quit.
  if (!s.configurator_mode) {
    Menu new_menu;
    Item(new_menu, "Import", a.import, CmdOrCtrl("I"));
    file.Sub("New", std::move(new_menu));
    file.Separator();
    Item(file, "Open", a.open, CmdOrCtrl("O"));
    Item(file, "Open from Skylo", Emitter(a, "show_open_from_skylo_modal"));
    file.Separator();
  }
  // Save is enabled only when a project is open and has unsaved changes.
  Item(file, "Save", a.save, CmdOrCtrl("S"), !s.project_open || !s.unsaved_changes);
  if (!s.configurator_mode) Item(file, "Save As", a.save_as, std::nullopt, !s.project_open);
  file.Separator();
  Item(file, "Quit", a.quit, CmdOrCtrl("Q"));
  bar.Sub("File", std::move(file));
}

void AddCurrentProjectMenu(Menu& bar, const AppMenuState& s, const AppMenuActions& a) {
  Menu project;
  Item(project, "Project Information", Emitter(a, "show_project_information"));
  if (!s.configurator_mode) {
    Menu data;
    Item(data, "Edit columns", Emitter(a, "show_edit_data_setup"));
    data.Separator();
    Item(data, "Update data from file", a.update_data_from_file);
    Item(data, "Change data file", a.change_data_file);
    // The Skylo data items exist only for a connected project. The End2End import also needs
    // lumex_available.
    if (s.connected) {
      data.Separator();
      Item(data, "Update data from Skylo", a.import_from_connected_bucket);
      if (s.lumex_available) Item(data, "Import End2End data from Skylo", a.import_lumex_data);
    }
    project.Sub("Data", std::move(data));
  }
  Item(project, "Advanced filter", Emitter(a, "show_edit_criterion"));
  if (!s.configurator_mode) {
    Item(project, "Export", Emitter(a, "show_file_export"));
    project.Separator();
    // The label shows the connection state, but both labels open the same dialog.
    Item(project, s.connected ? "Connected to Skylo" : "Connect to Skylo", Emitter(a, "show_connect_modal"));
  }
  bar.Sub("Current Project", std::move(project));
}

void AddFormulaMenu(Menu& bar, const AppMenuActions& a) {
  Menu formula;
  Item(formula, "Edit Formulas", Emitter(a, "show_calculated_columns_modal"));
  Item(formula, "Formula Templates", Emitter(a, "show_formula_templates_modal"));
  bar.Sub("Formula", std::move(formula));
}

void AddHelpMenu(Menu& bar, const AppMenuState& s, const AppMenuActions& a) {
  Menu help;
  // The version is shown as a label with no action. Before start-up, when version is empty,
  // "1.0.0" is shown.
  help.Text(s.version.empty() ? "1.0.0" : s.version);  // an item without action
  Item(help, "Get latest version", Emitter(a, "get_latest_version"));
  Item(help, "Skylo access key", Emitter(a, "show_access_key_dialog"));
  bar.Sub("Help", std::move(help));
}

}  // namespace

Menu BuildAppMenu(const AppMenuState& state, const AppMenuActions& actions) {
  Menu bar;
  AddFileMenu(bar, state, actions);
  // Without an open project, the bar holds only File and Help.
  if (state.project_open) {
    AddCurrentProjectMenu(bar, state, actions);
    AddFormulaMenu(bar, actions);
  }
  AddHelpMenu(bar, state, actions);
  return bar;
}

Menu BuildHelpOnlyMenu(const AppMenuState& state, const AppMenuActions& actions) {
  Menu bar;
  AddHelpMenu(bar, state, actions);
  return bar;
}

}  // namespace host
