#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/menu.hpp"

namespace host {

// The state the application's menu bar is built from.
struct AppMenuState {
  bool project_open = false;
  bool unsaved_changes = false;
  bool configurator_mode = false;
  bool connected = false;        // the open project is connected to the cloud
  bool lumex_available = false;  // end-to-end data is available for it
  std::string version;           // the configuration's version; "" before start-up
};

// The actions behind the items. Items whose event is emitted use `emit`
// (without payload); an empty handler leaves its item disabled.
struct AppMenuActions {
  std::function<void(std::string_view event)> emit;
  std::function<void()> import;                 // importMenuHandler
  std::function<void()> open;                   // openMenuHandler
  std::function<void()> save;                   // saveMenuHandler
  std::function<void()> save_as;                // saveAsMenuHandler
  std::function<void()> quit;                   // the host's quit (close check applies)
  std::function<void()> update_data_from_file;  // UpdateDataFromFileMenuHandler
  std::function<void()> change_data_file;       // ChangeDataFileMenuHandler
  std::function<void()> import_from_connected_bucket;
  std::function<void()> import_lumex_data;
};

// The bar for the state: File and Help without a project; File, Current
// Project, Formula and Help with one; the configurator's reduced File menu.
Menu BuildAppMenu(const AppMenuState& state, const AppMenuActions& actions);
// The bar before start-up: Help only.
Menu BuildHelpOnlyMenu(const AppMenuState& state, const AppMenuActions& actions);

}  // namespace host
