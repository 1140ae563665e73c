import { useCallback, useEffect, useRef, useState } from "react";
import { useLatest } from "../shared/hooks";
import { listenAll, EventsEmit, PageEvent, Quit } from "../bridge/events";
import { GetXLSXSheets, OpenImportHandler, OpenTulxFile, SaveProjectFile, SetUnsavedChanges } from "../bridge/app";
import type { app, dataimport } from "../bridge/records";
import { useConfirm } from "../shared/components/useConfirm";
import { errorText, fileType } from "../shared/format";
import { toast } from "../shared/toast";
import { useUnsavedChanges } from "./providers/UnsavedChanges";
import { useSettings } from "./providers/Settings";
import { LoadingOverlay } from "./LoadingOverlay";
import { ProjectInformationDialog } from "./dialogs/ProjectInformation";
import { UpdateDialog } from "./dialogs/UpdateDialog";
import { OpenFailedNotice } from "./dialogs/OpenFailed";
import { AccessKeyDialogHost } from "../views/update/AccessKeyDialog";
import {
  AdvancedFilterDialog,
  ConnectBucketDialog,
  ExportDialog,
  FormulaColumnsDialog,
  FormulaTemplatesDialog,
  ImportDialog,
  LumexSetupChoiceDialog,
  OpenFromCloudDialog,
  type ImportKind,
} from "./dialogs/slots";
import { initialImportSettings } from "./importOptions";

export type HostDialog =
  | "projectInformation"
  | "import"
  | "export"
  | "advancedFilter"
  | "latestVersion"
  | "connectBucket"
  | "openFromCloud"
  | "formulaTemplates"
  | "formulaColumns";

interface ImportState {
  path: string;
  time: string;
  kind: ImportKind;
  settings: dataimport.ImportSettings;
  sheets: string[];
}

const SAVE_BEFORE_OPEN = "Do you want to save this project before opening another?";
const UNSAVED_ON_CLOSE = "You have unsaved changes. Are you sure you want to exit without saving project?";

function fail(what: string) {
  return (err: unknown) => {
    toast.error(errorText(err, what));
  };
}

/** Mounted beside the routes: opens dialogs on request, guards opening and closing, shows the overlay. */
export function DialogHost() {
  const { hasUnsavedChanges, setHasUnsavedChanges } = useUnsavedChanges();
  const { settings } = useSettings();
  const [open, setOpen] = useState<Set<HostDialog>>(new Set());
  const [formulaColumn, setFormulaColumn] = useState<string | undefined>(undefined);
  const [importState, setImportState] = useState<ImportState | null>(null);
  const [setups, setSetups] = useState<app.LumexSetupInfo[]>([]);
  const [showSetups, setShowSetups] = useState(false);

  const openOnly = useCallback((d: HostDialog) => setOpen(new Set([d])), []);
  const closeAll = useCallback(() => setOpen(new Set()), []);
  const closeImport = useCallback(() => {
    setImportState(null);
    setOpen(new Set());
  }, []);

  // Handlers read the current values through refs, so one registration serves the page's life.
  const unsavedRef = useLatest(hasUnsavedChanges);
  const settingsRef = useLatest(settings);

  const clearUnsaved = useCallback(async () => {
    setHasUnsavedChanges(false);
    unsavedRef.current = false;
    await SetUnsavedChanges(false).catch((err: unknown) => console.error(err));
  }, [setHasUnsavedChanges]);

  const saveThen = useCallback(async (next: () => Promise<void> | void) => {
    try {
      await SaveProjectFile();
    } catch (err) {
      toast.error(errorText(err, "Failed to save the project"));
      return;
    }
    await next();
  }, []);

  const openFor = (kind: string) => () =>
    (kind === "import" ? OpenImportHandler() : OpenTulxFile()).catch(fail("Failed to open the file"));

  const importGuard = useConfirm({
    title: "Save Project",
    confirmText: "Don't save",
    declineText: "Cancel",
    secondaryAction: { text: "Save", onClick: () => void saveThen(openFor("import")) },
  });
  const openGuard = useConfirm({
    title: "Save Project",
    confirmText: "Don't save",
    declineText: "Cancel",
    secondaryAction: { text: "Save", onClick: () => void saveThen(openFor("open")) },
  });
  const closeGuard = useConfirm({
    title: "Unsaved changes",
    confirmText: "Exit without saving",
    declineText: "Cancel",
    secondaryAction: {
      text: "Save & exit",
      onClick: () =>
        void saveThen(async () => {
          await clearUnsaved();
          Quit();
        }),
    },
  });
  const closeAsking = useRef(false);
  const guards = useRef({ importGuard, openGuard, closeGuard });
  guards.current = { importGuard, openGuard, closeGuard };

  const startImport = useCallback(
    async (path: string, time: string, kind: ImportKind) => {
      const s = settingsRef.current;
      if (kind !== "new" && s === null) {
        toast.error("The project's settings are not loaded");
        return;
      }
      let sheets: string[] = [];
      // The data-setup editor reads the project's own rows: the stored name is no file to open.
      if (kind !== "edit" && fileType(path) === "Excel") {
        try {
          sheets = (await GetXLSXSheets(path)) ?? [];
        } catch (err) {
          toast.error(errorText(err, "Failed to read the workbook's sheets"));
          return;
        }
      }
      const initial = initialImportSettings(path, time, kind, s);
      if (initial.file_type === "Excel" && !initial.sheet_name && sheets.length > 0) initial.sheet_name = sheets[0];
      setImportState({ path, time, kind, settings: initial, sheets });
      openOnly("import");
    },
    [openOnly],
  );

  useEffect(
    () =>
      listenAll([
        [
          PageEvent.ShowUnloadFileConfirmation,
          (kind) => {
            const k = kind === "import" ? "import" : "open";
            const run = openFor(k);
            if (!unsavedRef.current) {
              void run();
              return;
            }
            const guard = k === "import" ? guards.current.importGuard : guards.current.openGuard;
            void guard.confirm(SAVE_BEFORE_OPEN).then((dontSave) => {
              if (dontSave) void run();
            });
          },
        ],
        [
          PageEvent.ShowCloseAppConfirmation,
          () => {
            EventsEmit(PageEvent.CloseResponse);
            const guard = guards.current.closeGuard;
            // A second request while the question is showing leaves it to the user.
            if (closeAsking.current || guard.isOpen) return;
            if (!unsavedRef.current) {
              void SetUnsavedChanges(false)
                .catch((err: unknown) => console.error(err))
                .then(() => Quit());
              return;
            }
            closeAsking.current = true;
            void guard.confirm(UNSAVED_ON_CLOSE).then(async (exit) => {
              closeAsking.current = false;
              if (!exit) return;
              await clearUnsaved();
              Quit();
            });
          },
        ],
        [PageEvent.ShowProjectInformation, () => openOnly("projectInformation")],
        [
          PageEvent.ShowCalculatedColumnsModal,
          (column) => {
            setFormulaColumn(typeof column === "string" && column !== "" ? column : undefined);
            openOnly("formulaColumns");
          },
        ],
        [PageEvent.OpenImport, (path, time) => void startImport(String(path ?? ""), String(time ?? ""), "new")],
        [
          PageEvent.ShowChangeDataFile,
          (path, time) => void startImport(String(path ?? ""), String(time ?? ""), "change"),
        ],
        [
          PageEvent.ShowEditDataSetup,
          () => {
            const s = settingsRef.current;
            void startImport(s?.ImportedFilename ?? "", s?.ImportedFileModifiedDateTime ?? "", "edit");
          },
        ],
        [
          PageEvent.UpdateDataFromFileDone,
          () => {
            setImportState(null);
            closeAll();
            toast.success("Data updated successfully");
          },
        ],
        [PageEvent.UpdateDataFromFileFailed, (text) => void toast.error(errorText(text, "Failed to update the data"))],
        [PageEvent.ShowEditCriterion, () => openOnly("advancedFilter")],
        [PageEvent.ShowFileExport, () => openOnly("export")],
        [PageEvent.GetLatestVersion, () => openOnly("latestVersion")],
        [PageEvent.ShowConnectModal, () => openOnly("connectBucket")],
        [PageEvent.ShowOpenFromSkyloModal, () => openOnly("openFromCloud")],
        [PageEvent.ShowFormulaTemplatesModal, () => openOnly("formulaTemplates")],
        [
          PageEvent.ShowLumexSetupSelection,
          (list) => {
            const items = Array.isArray(list) ? (list as app.LumexSetupInfo[]) : [];
            setSetups(items);
            setShowSetups(items.length > 1);
          },
        ],
        [PageEvent.LumexImportError, (text) => void toast.error(errorText(text, "E2E import failed"))],
        [PageEvent.LumexImportDone, () => void toast.success("E2E data imported successfully")],
        [PageEvent.SavedProject, () => void toast.success("Project saved")],
      ]),
    [openOnly, closeAll, startImport, clearUnsaved],
  );

  const is = (d: HostDialog) => open.has(d);
  return (
    <>
      <ProjectInformationDialog open={is("projectInformation")} onClose={closeAll} />
      {is("import") && importState && (importState.kind === "edit" || (importState.path && importState.time)) && (
        <ImportDialog
          open
          onClose={closeImport}
          path={importState.path}
          time={importState.time}
          kind={importState.kind}
          initialSettings={importState.settings}
          sheets={importState.sheets}
        />
      )}
      {settings && <ExportDialog open={is("export")} onClose={closeAll} />}
      <AdvancedFilterDialog open={is("advancedFilter")} onClose={closeAll} />
      <UpdateDialog open={is("latestVersion")} onClose={closeAll} />
      <AccessKeyDialogHost />
      <ConnectBucketDialog open={is("connectBucket")} onClose={closeAll} />
      <OpenFromCloudDialog open={is("openFromCloud")} onClose={closeAll} />
      <FormulaTemplatesDialog
        open={is("formulaTemplates")}
        onClose={() =>
          setOpen((s) => {
            const next = new Set(s);
            next.delete("formulaTemplates");
            return next;
          })
        }
      />
      <FormulaColumnsDialog open={is("formulaColumns")} onClose={closeAll} column={formulaColumn} />
      <LumexSetupChoiceDialog open={showSetups} onClose={() => setShowSetups(false)} setups={setups} />
      {importGuard.dialog}
      {openGuard.dialog}
      {closeGuard.dialog}
      <OpenFailedNotice />
      <LoadingOverlay />
    </>
  );
}
