// One wrapper per bound operation of the application object: same name, same
// arguments in order, a promise of the decoded result.

import { getBridge } from "./transport";
import { app, data, update } from "./models";

function call<T>(method: string, ...args: unknown[]): Promise<T> {
  return getBridge().call<T>(method, args);
}

export function CancelGetSimulationData(...args: unknown[]): Promise<any> {
  return call<any>("CancelGetSimulationData", ...args);
}

export function ChangeDataFileMenuHandler(): Promise<void> {
  return call<void>("ChangeDataFileMenuHandler");
}

export function CheckForUpdate(): Promise<update.Available | null> {
  return call<unknown>("CheckForUpdate").then((r) => (r === null ? null : update.Available.createFrom(r as Record<string, unknown>)));
}

export function CleanupSimulation(...args: unknown[]): Promise<any> {
  return call<any>("CleanupSimulation", ...args);
}

export function ClearSessionRecentFiles(): Promise<void> {
  return call<void>("ClearSessionRecentFiles");
}

export function CreateCalculatedColumn(...args: unknown[]): Promise<any> {
  return call<any>("CreateCalculatedColumn", ...args);
}

export function CreateCategorization(...args: unknown[]): Promise<any> {
  return call<any>("CreateCategorization", ...args);
}

export function CreateCombinedCategorization(...args: unknown[]): Promise<any> {
  return call<any>("CreateCombinedCategorization", ...args);
}

export function CreateMatrixFormula(...args: unknown[]): Promise<any> {
  return call<any>("CreateMatrixFormula", ...args);
}

export function DeleteCalculatedColumn(...args: unknown[]): Promise<any> {
  return call<any>("DeleteCalculatedColumn", ...args);
}

export function DeleteCategorization(...args: unknown[]): Promise<any> {
  return call<any>("DeleteCategorization", ...args);
}

export function DeleteCategorizations(...args: unknown[]): Promise<any> {
  return call<any>("DeleteCategorizations", ...args);
}

export function DeleteMatrixFormula(...args: unknown[]): Promise<any> {
  return call<any>("DeleteMatrixFormula", ...args);
}

export function DownloadAndInstallUpdate(): Promise<void> {
  return call<void>("DownloadAndInstallUpdate");
}

export function DuplicateCalculatedColumn(...args: unknown[]): Promise<any> {
  return call<any>("DuplicateCalculatedColumn", ...args);
}

export function DuplicateCategorization(...args: unknown[]): Promise<any> {
  return call<any>("DuplicateCategorization", ...args);
}

export function DuplicateMatrixFormula(...args: unknown[]): Promise<any> {
  return call<any>("DuplicateMatrixFormula", ...args);
}

export function ExportCSV(...args: unknown[]): Promise<any> {
  return call<any>("ExportCSV", ...args);
}

export function ExportCSVWithLimitSlicer(...args: unknown[]): Promise<any> {
  return call<any>("ExportCSVWithLimitSlicer", ...args);
}

export function ExportExcel(...args: unknown[]): Promise<any> {
  return call<any>("ExportExcel", ...args);
}

export function ExportExcelWithLimitSlicer(...args: unknown[]): Promise<any> {
  return call<any>("ExportExcelWithLimitSlicer", ...args);
}

export function ExtractStateTableColumnValue(...args: unknown[]): Promise<any> {
  return call<any>("ExtractStateTableColumnValue", ...args);
}

export function FileDropHandler(x: number, y: number, paths: string[]): Promise<void> {
  return call<void>("FileDropHandler", x, y, paths);
}

export function GetAllColumns(): Promise<data.ColumnWithType[] | null> {
  return call<unknown>("GetAllColumns").then((r) => (r === null ? null : (r as object[]).map((c) => data.ColumnWithType.createFrom(c as Record<string, unknown>))));
}

export function GetCalculatedColumns(...args: unknown[]): Promise<any> {
  return call<any>("GetCalculatedColumns", ...args);
}

export function GetCalculatedColumnsByPerValueOfColumn(...args: unknown[]): Promise<any> {
  return call<any>("GetCalculatedColumnsByPerValueOfColumn", ...args);
}

export function GetCategorizationByName(...args: unknown[]): Promise<any> {
  return call<any>("GetCategorizationByName", ...args);
}

export function GetCategorizationData(...args: unknown[]): Promise<any> {
  return call<any>("GetCategorizationData", ...args);
}

export function GetCategorizationDataWithLimitSlicer(...args: unknown[]): Promise<any> {
  return call<any>("GetCategorizationDataWithLimitSlicer", ...args);
}

export function GetCategorizations(...args: unknown[]): Promise<any> {
  return call<any>("GetCategorizations", ...args);
}

export function GetColumnAvgByGroup(...args: unknown[]): Promise<any> {
  return call<any>("GetColumnAvgByGroup", ...args);
}

export function GetColumnDistinctValueCount(...args: unknown[]): Promise<any> {
  return call<any>("GetColumnDistinctValueCount", ...args);
}

export function GetCriteriaWhereClause(...args: unknown[]): Promise<any> {
  return call<any>("GetCriteriaWhereClause", ...args);
}

export function GetCrosstableData(...args: unknown[]): Promise<any> {
  return call<any>("GetCrosstableData", ...args);
}

export function GetCrosstableDataWithLimitSlicer(...args: unknown[]): Promise<any> {
  return call<any>("GetCrosstableDataWithLimitSlicer", ...args);
}

export function GetCurrentProjectFilePath(): Promise<string> {
  return call<string>("GetCurrentProjectFilePath");
}

export function GetLumexAccessible(...args: unknown[]): Promise<any> {
  return call<any>("GetLumexAccessible", ...args);
}

export function GetLumexBucketColumns(...args: unknown[]): Promise<any> {
  return call<any>("GetLumexBucketColumns", ...args);
}

export function GetLumexBucketDistinctColumnValues(...args: unknown[]): Promise<any> {
  return call<any>("GetLumexBucketDistinctColumnValues", ...args);
}

export function GetLumexColumnDistinctValueCount(...args: unknown[]): Promise<any> {
  return call<any>("GetLumexColumnDistinctValueCount", ...args);
}

export function GetLumexDrilldownColumnsByTable(...args: unknown[]): Promise<any> {
  return call<any>("GetLumexDrilldownColumnsByTable", ...args);
}

export function GetLumexDrilldownDistinctColumnValues(...args: unknown[]): Promise<any> {
  return call<any>("GetLumexDrilldownDistinctColumnValues", ...args);
}

export function GetData(...args: unknown[]): Promise<any> {
  return call<any>("GetData", ...args);
}

export function GetDataFromCSV(...args: unknown[]): Promise<any> {
  return call<any>("GetDataFromCSV", ...args);
}

export function GetDataFromXLSX(...args: unknown[]): Promise<any> {
  return call<any>("GetDataFromXLSX", ...args);
}

export function GetDataWithLimitSlicer(...args: unknown[]): Promise<any> {
  return call<any>("GetDataWithLimitSlicer", ...args);
}

export function GetDimensionLimits(...args: unknown[]): Promise<any> {
  return call<any>("GetDimensionLimits", ...args);
}

export function GetDistinctColumnValues(columnName: string): Promise<unknown[] | null> {
  return call<unknown[] | null>("GetDistinctColumnValues", columnName);
}

export function GetE2ETransactionData(...args: unknown[]): Promise<any> {
  return call<any>("GetE2ETransactionData", ...args);
}

export function GetExternalApiUrl(): Promise<string> {
  return call<string>("GetExternalApiUrl");
}

export function GetFilter(...args: unknown[]): Promise<any> {
  return call<any>("GetFilter", ...args);
}

export function GetFilterPreviewData(...args: unknown[]): Promise<any> {
  return call<any>("GetFilterPreviewData", ...args);
}

export function GetFilterPreviewDataCount(...args: unknown[]): Promise<any> {
  return call<any>("GetFilterPreviewDataCount", ...args);
}

export function GetFilteredDistinctColumnValues(...args: unknown[]): Promise<any> {
  return call<any>("GetFilteredDistinctColumnValues", ...args);
}

export function GetFixedSlicerCriteriaFromSession(...args: unknown[]): Promise<any> {
  return call<any>("GetFixedSlicerCriteriaFromSession", ...args);
}

export function GetImportColumns(): Promise<data.ColumnWithType[] | null> {
  return call<unknown>("GetImportColumns").then((r) => (r === null ? null : (r as object[]).map((c) => data.ColumnWithType.createFrom(c as Record<string, unknown>))));
}

export function GetKpiData(...args: unknown[]): Promise<any> {
  return call<any>("GetKpiData", ...args);
}

export function GetKpiDataFromPos(...args: unknown[]): Promise<any> {
  return call<any>("GetKpiDataFromPos", ...args);
}

export function GetKpiDataFromPosWithLimitSlicer(...args: unknown[]): Promise<any> {
  return call<any>("GetKpiDataFromPosWithLimitSlicer", ...args);
}

export function GetKpiDataWithLimitSlicer(...args: unknown[]): Promise<any> {
  return call<any>("GetKpiDataWithLimitSlicer", ...args);
}

export function GetMatrixFormulas(...args: unknown[]): Promise<any> {
  return call<any>("GetMatrixFormulas", ...args);
}

export function GetMissingColumns(...args: unknown[]): Promise<any> {
  return call<any>("GetMissingColumns", ...args);
}

export function GetNodeDependencies(...args: unknown[]): Promise<any> {
  return call<any>("GetNodeDependencies", ...args);
}

export function GetNodeDependenciesMultiple(...args: unknown[]): Promise<any> {
  return call<any>("GetNodeDependenciesMultiple", ...args);
}

export function GetNodeNameToIndexMap(...args: unknown[]): Promise<any> {
  return call<any>("GetNodeNameToIndexMap", ...args);
}

export function GetOtherSlicerCriteriaFromSession(...args: unknown[]): Promise<any> {
  return call<any>("GetOtherSlicerCriteriaFromSession", ...args);
}

export function GetRawDistinctColumnValues(columnName: string): Promise<unknown[] | null> {
  return call<unknown[] | null>("GetRawDistinctColumnValues", columnName);
}

export function GetRawPreviewData(...args: unknown[]): Promise<any> {
  return call<any>("GetRawPreviewData", ...args);
}

export function GetSelectedRowTotals(...args: unknown[]): Promise<any> {
  return call<any>("GetSelectedRowTotals", ...args);
}

export function GetSessionRecentProjectPaths(): Promise<string[] | null> {
  return call<string[] | null>("GetSessionRecentProjectPaths");
}

export function GetSettings(): Promise<app.ProjectSettings> {
  return call<unknown>("GetSettings").then((r) => app.ProjectSettings.createFrom((r ?? {}) as Record<string, unknown>));
}

export function GetSimulationGridData(...args: unknown[]): Promise<any> {
  return call<any>("GetSimulationGridData", ...args);
}

export function GetSimulationGridDataWithLimitSlicer(...args: unknown[]): Promise<any> {
  return call<any>("GetSimulationGridDataWithLimitSlicer", ...args);
}

export function GetSimulationTotal(...args: unknown[]): Promise<any> {
  return call<any>("GetSimulationTotal", ...args);
}

export function GetSimulationTotalWithLimitSlicer(...args: unknown[]): Promise<any> {
  return call<any>("GetSimulationTotalWithLimitSlicer", ...args);
}

export function GetTransactionGraphData(...args: unknown[]): Promise<any> {
  return call<any>("GetTransactionGraphData", ...args);
}

export function GetTransactionWhatIfAdjustmentColumns(...args: unknown[]): Promise<any> {
  return call<any>("GetTransactionWhatIfAdjustmentColumns", ...args);
}

export function GetVersion(): Promise<string> {
  return call<string>("GetVersion");
}

export function GetXLSXSheets(path: string): Promise<string[] | null> {
  return call<string[] | null>("GetXLSXSheets", path);
}

export function HasLumexData(...args: unknown[]): Promise<any> {
  return call<any>("HasLumexData", ...args);
}

export function ImportLumexDataFromSkylo(...args: unknown[]): Promise<any> {
  return call<any>("ImportLumexDataFromSkylo", ...args);
}

export function ImportFromConnectedBucket(): Promise<void> {
  return call<void>("ImportFromConnectedBucket");
}

export function LoadProjectFile(path: string): Promise<void> {
  return call<void>("LoadProjectFile", path);
}

export function MoveNode(...args: unknown[]): Promise<any> {
  return call<any>("MoveNode", ...args);
}

export function OpenTulxFile(): Promise<void> {
  return call<void>("OpenTulxFile");
}

export function OpenTulxFromSkylo(...args: unknown[]): Promise<any> {
  return call<any>("OpenTulxFromSkylo", ...args);
}

export function OpenImportHandler(): Promise<void> {
  return call<void>("OpenImportHandler");
}

export function PrepareSimulation(...args: unknown[]): Promise<any> {
  return call<any>("PrepareSimulation", ...args);
}

export function ProcessMatrixFormula(...args: unknown[]): Promise<any> {
  return call<any>("ProcessMatrixFormula", ...args);
}

export function RecalculateAllData(...args: unknown[]): Promise<any> {
  return call<any>("RecalculateAllData", ...args);
}

export function RecalculateCategorization(...args: unknown[]): Promise<any> {
  return call<any>("RecalculateCategorization", ...args);
}

export function RecalculateCategorizations(...args: unknown[]): Promise<any> {
  return call<any>("RecalculateCategorizations", ...args);
}

export function RecalculateColumn(...args: unknown[]): Promise<any> {
  return call<any>("RecalculateColumn", ...args);
}

export function RemoveSessionRecentFile(path: string): Promise<void> {
  return call<void>("RemoveSessionRecentFile", path);
}

export function RenameCalculatedColumn(...args: unknown[]): Promise<any> {
  return call<any>("RenameCalculatedColumn", ...args);
}

export function RenameCategorization(...args: unknown[]): Promise<any> {
  return call<any>("RenameCategorization", ...args);
}

export function RenameMatrixFormula(...args: unknown[]): Promise<any> {
  return call<any>("RenameMatrixFormula", ...args);
}

export function ReplaceCategorizationInModel(...args: unknown[]): Promise<any> {
  return call<any>("ReplaceCategorizationInModel", ...args);
}

export function ReplaceWithSimulationColumn(...args: unknown[]): Promise<any> {
  return call<any>("ReplaceWithSimulationColumn", ...args);
}

export function RestartForUpdate(): Promise<void> {
  return call<void>("RestartForUpdate");
}

export function SaveTulxFromImport(...args: unknown[]): Promise<any> {
  return call<any>("SaveTulxFromImport", ...args);
}

export function SaveProjectFile(): Promise<void> {
  return call<void>("SaveProjectFile");
}

export function SaveUpdatedDataSetup(...args: unknown[]): Promise<any> {
  return call<any>("SaveUpdatedDataSetup", ...args);
}

export function SetFixedSlicerCriteriaInSession(...args: unknown[]): Promise<any> {
  return call<any>("SetFixedSlicerCriteriaInSession", ...args);
}

export function SetOtherSlicerCriteriaInSession(...args: unknown[]): Promise<any> {
  return call<any>("SetOtherSlicerCriteriaInSession", ...args);
}

export function SetUnsavedChanges(unsaved: boolean): Promise<void> {
  return call<void>("SetUnsavedChanges", unsaved);
}

export function StartLumexImport(...args: unknown[]): Promise<any> {
  return call<any>("StartLumexImport", ...args);
}

export function TestFormula(...args: unknown[]): Promise<any> {
  return call<any>("TestFormula", ...args);
}

export function TriggerOpenFromSkyloModal(): Promise<void> {
  return call<void>("TriggerOpenFromSkyloModal");
}

export function UnLoadProjectFile(showLoading: boolean): Promise<void> {
  return call<void>("UnLoadProjectFile", showLoading);
}

export function UpdateCalculatedColumn(...args: unknown[]): Promise<any> {
  return call<any>("UpdateCalculatedColumn", ...args);
}

export function UpdateCategorization(...args: unknown[]): Promise<any> {
  return call<any>("UpdateCategorization", ...args);
}

export function UpdateCombinedCategorization(...args: unknown[]): Promise<any> {
  return call<any>("UpdateCombinedCategorization", ...args);
}

export function UpdateDataFromFileMenuHandler(): Promise<void> {
  return call<void>("UpdateDataFromFileMenuHandler");
}

export function UpdateFilter(...args: unknown[]): Promise<any> {
  return call<any>("UpdateFilter", ...args);
}

export function UpdateMatrixFormula(...args: unknown[]): Promise<any> {
  return call<any>("UpdateMatrixFormula", ...args);
}

export function UpdateSetting(key: string, value: unknown): Promise<void> {
  return call<void>("UpdateSetting", key, value);
}

export function ValidateNewColumnName(...args: unknown[]): Promise<any> {
  return call<any>("ValidateNewColumnName", ...args);
}

export function ValidateNodeDependencies(...args: unknown[]): Promise<any> {
  return call<any>("ValidateNodeDependencies", ...args);
}

/** The names of every bound operation the page calls. */
export const BOUND_OPERATIONS: readonly string[] = [
  "CancelGetSimulationData",
  "ChangeDataFileMenuHandler",
  "CheckForUpdate",
  "CleanupSimulation",
  "ClearSessionRecentFiles",
  "CreateCalculatedColumn",
  "CreateCategorization",
  "CreateCombinedCategorization",
  "CreateMatrixFormula",
  "DeleteCalculatedColumn",
  "DeleteCategorization",
  "DeleteCategorizations",
  "DeleteMatrixFormula",
  "DownloadAndInstallUpdate",
  "DuplicateCalculatedColumn",
  "DuplicateCategorization",
  "DuplicateMatrixFormula",
  "ExportCSV",
  "ExportCSVWithLimitSlicer",
  "ExportExcel",
  "ExportExcelWithLimitSlicer",
  "ExtractStateTableColumnValue",
  "FileDropHandler",
  "GetAllColumns",
  "GetCalculatedColumns",
  "GetCalculatedColumnsByPerValueOfColumn",
  "GetCategorizationByName",
  "GetCategorizationData",
  "GetCategorizationDataWithLimitSlicer",
  "GetCategorizations",
  "GetColumnAvgByGroup",
  "GetColumnDistinctValueCount",
  "GetCriteriaWhereClause",
  "GetCrosstableData",
  "GetCrosstableDataWithLimitSlicer",
  "GetCurrentProjectFilePath",
  "GetLumexAccessible",
  "GetLumexBucketColumns",
  "GetLumexBucketDistinctColumnValues",
  "GetLumexColumnDistinctValueCount",
  "GetLumexDrilldownColumnsByTable",
  "GetLumexDrilldownDistinctColumnValues",
  "GetData",
  "GetDataFromCSV",
  "GetDataFromXLSX",
  "GetDataWithLimitSlicer",
  "GetDimensionLimits",
  "GetDistinctColumnValues",
  "GetE2ETransactionData",
  "GetExternalApiUrl",
  "GetFilter",
  "GetFilterPreviewData",
  "GetFilterPreviewDataCount",
  "GetFilteredDistinctColumnValues",
  "GetFixedSlicerCriteriaFromSession",
  "GetImportColumns",
  "GetKpiData",
  "GetKpiDataFromPos",
  "GetKpiDataFromPosWithLimitSlicer",
  "GetKpiDataWithLimitSlicer",
  "GetMatrixFormulas",
  "GetMissingColumns",
  "GetNodeDependencies",
  "GetNodeDependenciesMultiple",
  "GetNodeNameToIndexMap",
  "GetOtherSlicerCriteriaFromSession",
  "GetRawDistinctColumnValues",
  "GetRawPreviewData",
  "GetSelectedRowTotals",
  "GetSessionRecentProjectPaths",
  "GetSettings",
  "GetSimulationGridData",
  "GetSimulationGridDataWithLimitSlicer",
  "GetSimulationTotal",
  "GetSimulationTotalWithLimitSlicer",
  "GetTransactionGraphData",
  "GetTransactionWhatIfAdjustmentColumns",
  "GetVersion",
  "GetXLSXSheets",
  "HasLumexData",
  "ImportLumexDataFromSkylo",
  "ImportFromConnectedBucket",
  "LoadProjectFile",
  "MoveNode",
  "OpenTulxFile",
  "OpenTulxFromSkylo",
  "OpenImportHandler",
  "PrepareSimulation",
  "ProcessMatrixFormula",
  "RecalculateAllData",
  "RecalculateCategorization",
  "RecalculateCategorizations",
  "RecalculateColumn",
  "RemoveSessionRecentFile",
  "RenameCalculatedColumn",
  "RenameCategorization",
  "RenameMatrixFormula",
  "ReplaceCategorizationInModel",
  "ReplaceWithSimulationColumn",
  "RestartForUpdate",
  "SaveTulxFromImport",
  "SaveProjectFile",
  "SaveUpdatedDataSetup",
  "SetFixedSlicerCriteriaInSession",
  "SetOtherSlicerCriteriaInSession",
  "SetUnsavedChanges",
  "StartLumexImport",
  "TestFormula",
  "TriggerOpenFromSkyloModal",
  "UnLoadProjectFile",
  "UpdateCalculatedColumn",
  "UpdateCategorization",
  "UpdateCombinedCategorization",
  "UpdateDataFromFileMenuHandler",
  "UpdateFilter",
  "UpdateMatrixFormula",
  "UpdateSetting",
  "ValidateNewColumnName",
  "ValidateNodeDependencies",
];
