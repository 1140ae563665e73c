import { getBridge, type Listener } from "./transport";

/** Every event name the page listens to or emits. */
export enum PageEvent {
  ShowCloseAppConfirmation = "show_close_app_confirmation",
  LoadProject = "load_project",
  UnloadProject = "unload_project",
  SavedProject = "saved_project",
  ShowProjectInformation = "show_project_information",
  ShowEditDataSetup = "show_edit_data_setup",
  ShowUpdateDataFromFile = "show_update_data_from_file",
  ShowChangeDataFile = "show_change_data_file",
  ShowEditCriterion = "show_edit_criterion",
  ShowFileExport = "show_file_export",
  ShowCalculatedColumnsModal = "show_calculated_columns_modal",
  OpenImport = "open_import",
  ShowUnloadFileConfirmation = "show_unload_file_confirmation",
  DatasourceUpdated = "datasource_updated",
  AddLoad = "add_load",
  LoadDone = "load_done",
  SetLoadText = "set_load_text",
  UnsavedChangesUpdate = "unsaved_changes_update",
  ColumnTypeConversionFailed = "column_type_conversion_failed",
  IDColumnContainsDuplicateValues = "id_column_contains_duplicate_values",
  GetLatestVersion = "get_latest_version",
  CloseResponse = "close_response",
  UpdateDataFromFileDone = "update_data_from_file_done",
  UpdateDataFromFileFailed = "update_data_from_file_failed",
  ShowConnectModal = "show_connect_modal",
  ShowOpenFromSkyloModal = "show_open_from_skylo_modal",
  ShowFormulaTemplatesModal = "show_formula_templates_modal",
  OpenedFromConfigurator = "opened_from_configurator",
  ShowLumexSetupSelection = "show_lumex_setup_selection",
  LumexImportError = "lumex_import_error",
  LumexImportDone = "lumex_import_done",
  LumexAccessChecked = "lumex_access_checked",
  UpdateDownloadStarted = "update_download_started",
  UpdateProgress = "update_progress",
  UpdateVerifying = "update_verifying",
  UpdateReady = "update_ready",
  UpdateFailed = "update_failed",
  ShowAccessKeyDialog = "show_access_key_dialog",
}

/** Listens to an event with no count limit; returns the cancel function. */
export function EventsOn(name: PageEvent | string, callback: Listener): () => void {
  return getBridge().on(name, callback);
}

/** Emits to the page's own listeners and to the backend's. */
export function EventsEmit(name: PageEvent | string, ...data: unknown[]): void {
  getBridge().emit(name, ...data);
}

/** Writes a text to the backend's log at error level. */
export function LogError(text: string): void {
  getBridge()
    .call("HostLog", ["error", text])
    .catch((err: unknown) => console.error("could not write to the backend's log", err));
}

/** Asks the window to close; the backend's close check applies. */
export function Quit(): void {
  getBridge()
    .call("HostQuit")
    .catch((err: unknown) => console.error("quit request failed", err));
}

export type FileDropCallback = (x: number, y: number, paths: string[]) => void;

/** Name of the host event that carries native file drops (x, y, paths). */
export const FILE_DROP_EVENT = "host:file_drop";
/** Attribute that marks an element as accepting native file drops. */
export const DROP_TARGET_ATTRIBUTE = "data-file-drop-target";

let dropCancel: (() => void) | null = null;

/** Receives native file drops; with useDropTarget only drops on marked elements count. */
export function OnFileDrop(callback: FileDropCallback, useDropTarget: boolean): void {
  OnFileDropOff();
  dropCancel = getBridge().on(FILE_DROP_EVENT, (x, y, paths) => {
    const px = Number(x);
    const py = Number(y);
    const list = Array.isArray(paths) ? paths.map(String) : [];
    if (useDropTarget && !isDropTargetAt(px, py)) return;
    callback(px, py, list);
  });
}

export function OnFileDropOff(): void {
  dropCancel?.();
  dropCancel = null;
}

function isDropTargetAt(x: number, y: number): boolean {
  if (typeof document === "undefined" || typeof document.elementFromPoint !== "function") return false;
  const el = document.elementFromPoint(x, y);
  return el !== null && el.closest(`[${DROP_TARGET_ATTRIBUTE}]`) !== null;
}

/**
 * Listener group: registers several listeners and returns one clean-up
 * function that cancels each of them.
 */
export function listenAll(entries: Array<[PageEvent | string, Listener]>): () => void {
  const cancels = entries.map(([name, cb]) => EventsOn(name, cb));
  return () => {
    for (const cancel of cancels) cancel();
  };
}
