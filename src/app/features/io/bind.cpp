// The import and export feature's page operations.

#include "app/core/operation_binder.hpp"
#include "app/features/io/io.hpp"
#include "legacy/model_json.hpp"

namespace app {

// Each call registers a handler under the operation name the page uses. All binds are attempted
// before bind.Error() gives the result.
util::Error BindIoOperations(host::Dispatcher& dispatcher, App& app) {
  OperationBinder bind(dispatcher, app);

  bind("ExportCSV", ExportCSV);
  bind("ExportCSVWithLimitSlicer", ExportCSVWithLimitSlicer);
  bind("ExportExcel", ExportExcel);
  bind("ExportExcelWithLimitSlicer", ExportExcelWithLimitSlicer);

  bind("GetDataFromCSV", GetDataFromCSV);
  bind("GetXLSXSheets", GetXLSXSheets);
  bind("GetDataFromXLSX", GetDataFromXLSX);
  bind("SaveTulxFromImport", SaveTulxFromImport);
  bind("OpenImportHandler", OpenImportHandler);

  bind("SaveUpdatedDataSetup", SaveUpdatedDataSetup);
  bind("ChangeDataFileMenuHandler", ChangeDataFileMenuHandler);
  bind("UpdateDataFromFileMenuHandler", UpdateDataFromFileMenuHandler);

  // Returns what the binder reports after every registration has been tried.
  return bind.Error();
}

}  // namespace app
