#include "app/core/operation_binder.hpp"

#include <set>

namespace app {

namespace {

using Names = std::set<std::string, std::less<>>;

const Names& OutsideTheGate() {
  static const Names names = {
      // Save, load, close or open another project: they pass the gate themselves.
      "LoadProjectFile", "UnLoadProjectFile", "SaveProjectFile", "OpenTulxFile", "FileDropHandler", "OpenTulxFromSkylo",
      "SaveTulxFromImport",
      // Answer while a change waits.
      "SetUnsavedChanges", "CancelGetSimulationData",
      // A data update: refused at once while another runs, otherwise a change of its own.
      "SaveUpdatedDataSetup",
      // Ask for a file first, then read the project under a read pass of their own.
      "ExportCSV", "ExportCSVWithLimitSlicer", "ExportExcel", "ExportExcelWithLimitSlicer",
      // Dialogs and downloads that only hand a file to the page or to a background update,
      // which passes the gate itself.
      "OpenImportHandler", "ChangeDataFileMenuHandler", "UpdateDataFromFileMenuHandler", "TriggerOpenFromSkyloModal",
      "ImportFromConnectedBucket",
      // Cloud requests: a pass only to read the project, and to write what they fetched.
      "ImportLumexDataFromSkylo", "StartLumexImport", "GetItemsHistoryData",
      // The application's state, the session file, the cloud account and the updater.
      "GetCurrentProjectFilePath", "GetExternalApiUrl", "GetVersion", "GetLumexAccessible",
      "GetSessionRecentProjectPaths", "RemoveSessionRecentFile", "ClearSessionRecentFiles",
      "SetFixedSlicerCriteriaInSession", "SetOtherSlicerCriteriaInSession", "GetFixedSlicerCriteriaFromSession",
      "GetOtherSlicerCriteriaFromSession", "CheckForUpdate", "DownloadAndInstallUpdate", "RestartForUpdate",
      "HasAccessKey", "SetAccessKey", "GetCloudAccount", "GetCloudOrganizations", "GetCloudBuckets", "SendFeedback"};
  return names;
}

// Operations that only read the project. The simulation's reads are not among them: they
// make scratch tables, which a save sweeps away.
const Names& Reads() {
  static const Names names = {
      // Model
      "GetAllColumns", "GetImportColumns", "GetCalculatedColumns", "GetCalculatedColumnsByPerValueOfColumn",
      "TestFormula", "ValidateNewColumnName", "GetCategorizations", "GetCategorizationByName",
      "GetCategorizationData", "GetCategorizationDataWithLimitSlicer", "GetDimensionLimits",
      "GetActiveCategorizationSetting", "GetCategorizationSettings", "GetOverviewSettings",
      "GetPreCategorizationNames", "GetMatrixFormulas", "GetMatrixFormula", "GetMatrixFormulaNode",
      "GetNodeNameToIndexMap", "GetNodeDependencies", "GetNodeDependenciesMultiple", "GetNodeDependenciesNodes",
      "GetNodeIndex", "ValidateNodeDependencies", "GetMissingColumns",
      // Views
      "GetData", "GetDataWithLimitSlicer", "GetSelectedRowTotals", "ExtractStateTableColumnValue",
      "GetCriteriaWhereClause", "GetCrosstableData", "GetCrosstableDataWithLimitSlicer", "GetKpiData",
      "GetKpiDataWithLimitSlicer", "GetKpiDataFromPos", "GetKpiDataFromPosWithLimitSlicer", "GetFilter",
      "GetFilterPreviewData", "GetFilterPreviewDataCount", "GetRawPreviewData", "GetDistinctColumnValues",
      "GetRawDistinctColumnValues", "GetFilteredDistinctColumnValues", "GetColumnDistinctValueCount",
      "GetColumnAvgByGroup",
      // Project
      "GetSettings",
      // Transactions and the cloud's tables kept in the project
      "GetE2ETransactionData", "GetE2ETransactionSettings", "GetTransactionGraphData",
      "GetTransactionWhatIfAdjustmentColumns", "GetLumexDrilldownColumnsByTable", "GetLumexDrilldownColumnsForGraph",
      "GetLumexDrilldownDistinctColumnValues", "GetLumexBucketColumns", "GetLumexColumnDistinctValueCount",
      "GetLumexBucketDistinctColumnValues", "HasLumexData",
      // Import previews: files only
      "GetDataFromCSV", "GetXLSXSheets", "GetDataFromXLSX"};
  return names;
}

}  // namespace

OperationGateKind OperationGate(std::string_view operation) {
  if (OutsideTheGate().contains(operation)) return OperationGateKind::None;
  if (Reads().contains(operation)) return OperationGateKind::Read;
  return OperationGateKind::Change;
}

std::vector<std::string> ReadOperationNames() { return {Reads().begin(), Reads().end()}; }

}  // namespace app
