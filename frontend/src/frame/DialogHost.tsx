import { useCallback, useEffect, useRef, useState } from "react";
import { useLatest } from "../shared/hooks";
import { listenAll, EventsEmit, PageEvent, Quit } from "../bridge/events";
import { GetXLSXSheets, OpenImportHandler, OpenTulxFile, SetUnsavedChanges } from "../bridge/app";
import type { app, dataimport } from "../bridge/records";
import { useConfirm } from "../shared/components/useConfirm";
import { errorText, fileType } from "../format/format";
import { toast } from "../shared/toast";
import { useUnsavedChanges } from "../state/UnsavedChanges";
import { useSettings } from "../state/Settings";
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
} from "./dialogs/slots";
import { initialImportSettings, type ImportKind } from "../domain/importOptions";
import { useSaveProject } from "./saveProject";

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

/**
 * The question before another project replaces the open one: without unsaved changes
 * ask() opens at once; otherwise "Don't save" opens, "Save" saves and opens once the
 * file holds every change (asking again when it does not), "Cancel" keeps the project.
 */
function useSaveFirst(open: () => unknown) {
  const { isUnsaved } = useUnsavedChanges();
  const saveProject = useSaveProject();
  const openRef = useLatest(open);
  const ask = useRef(async () => {});
  const guard = useConfirm({
    title: "Save Project",
    confirmText: "Don't save",
    declineText: "Cancel",
    secondaryAction: {
      text: "Save",
      onClick: () =>
        void saveProject().then((outcome) => {
          if (outcome === "saved") void openRef.current();
          else if (outcome === "unsaved") void ask.current();
        }),
    },
  });
  ask.current = async () => {
    if (!isUnsaved() || (await guard.confirm(SAVE_BEFORE_OPEN))) void openRef.current();
  };
  return { ask: () => ask.current(), dialog: guard.dialog };
}

/** Mounted beside the routes: opens dialogs on request, guards opening and closing, shows the overlay. */
export function DialogHost() {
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
  const settingsRef = useLatest(settings);
  const saveProject = useSaveProject();

  const openFor = (kind: "import" | "open") => () =>
    (kind === "import" ? OpenImportHandler() : OpenTulxFile()).catch(fail("Failed to open the file"));
  const importGuard = useSaveFirst(openFor("import"));
  const openGuard = useSaveFirst(openFor("open"));
  const cloudGuard = useSaveFirst(() => openOnly("openFromCloud"));

  // The close question is showing ("asking"), or its "Save & exit" is saving.
  const closePhase = useRef<"idle" | "asking" | "saving">("idle");
  const askClose = useRef(() => {});
  const closeGuard = useConfirm({
    title: "Unsaved changes",
    confirmText: "Exit without saving",
    declineText: "Cancel",
    secondaryAction: {
      text: "Save & exit",
      onClick: () => {
        closePhase.current = "saving";
        void saveProject().then((outcome) => {
          closePhase.current = "idle";
          // A change committed after the save's snapshot is in no file: ask again rather than quit.
          if (outcome === "saved") Quit();
          else if (outcome === "unsaved") askClose.current();
        });
      },
    },
  });
  askClose.current = () => {
    closePhase.current = "asking";
    void closeGuard.confirm(UNSAVED_ON_CLOSE).then(async (exit) => {
      if (closePhase.current === "asking") closePhase.current = "idle";
      if (!exit) return;
      // The user gives the changes up; the backend tells the page its cleared flag.
      await SetUnsavedChanges(false).catch((err: unknown) => console.error(err));
      Quit();
    });
  };
  const guards = useRef({ importGuard, openGuard, cloudGuard });
  guards.current = { importGuard, openGuard, cloudGuard };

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
          (kind) => void (kind === "import" ? guards.current.importGuard : guards.current.openGuard).ask(),
        ],
        [
          PageEvent.ShowCloseAppConfirmation,
          () => {
            EventsEmit(PageEvent.CloseResponse);
            // A second request while the question is showing, or while its save runs, leaves it to the user.
            if (closePhase.current !== "idle") return;
            // The backend asks only while it holds unsaved changes, also when the page has not
            // heard of them yet: the user decides.
            askClose.current();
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
        [PageEvent.ShowOpenFromSkyloModal, () => void guards.current.cloudGuard.ask()],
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
        [PageEvent.SaveProjectFailed, (reason) => void toast.error(errorText(reason, "Failed to save the project"))],
        // An export's file is written after its call returns, and its outcome is told also after
        // the project (and with it the export dialog) is gone.
        [PageEvent.ExportDone, () => void toast.success("Successfully exported data")],
        [PageEvent.ExportFailed, (reason) => void toast.error(errorText(reason, "Failed to export the data"))],
      ]),
    [openOnly, closeAll, startImport],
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
      {cloudGuard.dialog}
      {closeGuard.dialog}
      <OpenFailedNotice />
      <LoadingOverlay />
    </>
  );
}
