// Choosing a data file for a new project: the import dialog, then open_import for the page's wizard.

#include "app/features/io/import_steps.hpp"
#include "app/features/io/io.hpp"

namespace app {

void OpenImportHandler(App& app) {
  (void)ChooseImportFile(app, "open_import",
                         {"error getting import filename in OpenImportHandler: %v",
                          "error getting file info for file (%s) in OpenImportHandler: %v",
                          "error saving import file directory (%s) in session in OpenImportHandler: %v"});
}

}  // namespace app
