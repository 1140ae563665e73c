// The data menu's commands that pick a new data file for the open project: change the
// data file in the import wizard, or update the project from it in the background.

#include "app/core/log.hpp"
#include "app/core/project_pin.hpp"
#include "app/features/io/data_update.hpp"
#include "app/features/io/import_steps.hpp"
#include "app/features/io/io.hpp"

namespace app {

util::Error ChangeDataFileMenuHandler(App& app) {
  (void)ChooseImportFile(
      app, "show_change_data_file",
      {"error getting import filename in change data file addCurrentProjectMenu: %v",
       "error getting file info for file (%s) in change data file in addCurrentProjectMenu: %v",
       "error saving import file directory (%s) in session in Change data file in addCurrentProjectMenu: %v"});
  return {};
}

util::Error UpdateDataFromFileMenuHandler(App& app) {
  auto chosen = ChooseImportFile(
      app, "show_change_data_file",
      {"error getting import filename in update data from file in addCurrentProjectMenu: %v",
       "error getting file info for file (%s) in update data from file in addCurrentProjectMenu: %v",
       "error saving import file directory (%s) in session in update data from file in addCurrentProjectMenu: %v"});
  if (!chosen) return {};
  // The file was chosen for the project open now: the update goes there or nowhere.
  app.Tasks().Post([&app, file = *chosen, open = app.Current()] {
    ProjectPin pin(app, open);
    util::Error err = updateDataFromFile(app, file.path, file.modified);
    if (!err) return;
    LogWarnf(app.Ctx().ctx, "error updating data from file in addCurrentProjectMenu: %v", err);
    if (err.Message() != kMissingColumnsRefusal) {
      app.EmitEvent("update_data_from_file_failed", host::EventData::array({err.Message()}));
    }
  });
  return {};
}

}  // namespace app
