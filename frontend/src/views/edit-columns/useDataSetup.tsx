// The column setup of the open project, as the edit-columns page and the data-setup dialog edit
// it: loaded from the stored import columns and the raw-data preview, saved by re-importing the
// project's own data with the new setup.

import { useCallback, useEffect, useMemo, useState } from "react";
import {
  GetImportColumns,
  GetNodeDependenciesMultiple,
  GetRawPreviewData,
  SaveUpdatedDataSetup,
} from "../../bridge/app";
import type { app, dataimport, legacy } from "../../bridge/records";
import { errorText } from "../../format/format";
import { useLatestRequest } from "../../shared/latestRequest";
import { toast } from "../../shared/toast";
import { useColumns } from "../../state/Columns";
import { useSettings } from "../../state/Settings";
import { columnUseOf, isUsed } from "../columns/dependencyTooltip";
import { exampleValue, fromColumns, missingColumns, type EditableColumn } from "../columns/editableColumns";
import { useMissingConfirmation } from "../columns/MissingConfirmation";
import { useRetry } from "../columns/useRetry";
import {
  blocks,
  pageMessages,
  previewRows,
  removedColumns,
  renameMap,
  savedColumns,
  storedOptions,
  unchanged,
} from "./model";

export interface LoadedSetup {
  /** The stored data file name; the update reads the project's own rows, never this file. */
  path: string;
  columns: legacy.XmlColumn[];
  header: string[];
  rows: string[][];
  uses: Record<string, app.ColumnDependencies>;
}

const FORMAT_KEYS = [
  "date_format",
  "decimal_separator",
  "thousand_separator",
  "text_qualifier",
  "field_delimiter",
  "encoding",
] as const;

function formatDiffers(a: dataimport.ImportSettings | null, b: dataimport.ImportSettings | null): boolean {
  return a !== null && b !== null && FORMAT_KEYS.some((k) => a[k] !== b[k]);
}

/**
 * Loads whenever `settings` changes (null: not yet known) or after a save when `reloadAfterSave`;
 * `onSaved` runs after a successful save.
 */
export function useDataSetup(settings: app.ProjectSettings | null, onSaved: () => void, reloadAfterSave: boolean) {
  const { loadColumns } = useColumns();
  const { loadSettings } = useSettings();
  const requests = useLatestRequest();
  const [loaded, setLoaded] = useState<LoadedSetup | null>(null);
  const [initialOptions, setInitialOptions] = useState<dataimport.ImportSettings | null>(null);
  const [options, setOptions] = useState<dataimport.ImportSettings | null>(null);
  const [columns, setColumns] = useState<EditableColumn[]>([]);
  const [saving, setSaving] = useState(false);
  const [reload, setReload] = useState(0);
  const missingConfirmation = useMissingConfirmation();

  useEffect(() => {
    if (!settings) return;
    const isLatest = requests.start();
    void Promise.all([GetImportColumns(), GetRawPreviewData()])
      .then(async ([imported, preview]) => {
        const list = (imported ?? []).map((c) => ({ Name: c.name, ColumnType: c.type }));
        const header = list.map((c) => c.Name);
        const uses = header.length > 0 ? ((await GetNodeDependenciesMultiple(header)) ?? {}) : {};
        if (!isLatest()) return;
        setLoaded({
          path: settings.ImportedFilename ?? "",
          columns: list,
          header,
          rows: previewRows(preview, header),
          uses,
        });
        const stored = storedOptions(settings, list);
        setInitialOptions(stored);
        setOptions(stored);
        setColumns(fromColumns(list.map((c) => ({ name: c.Name, type: c.ColumnType }))));
      })
      .catch((err: unknown) => {
        if (isLatest()) toast.error(errorText(err, "Failed to load the columns"));
      });
  }, [settings, requests, reload]);

  const used = useCallback((name: string) => isUsed(columnUseOf(loaded?.uses[name])), [loaded]);
  const missing = useMemo(() => missingColumns(columns, used), [columns, used]);
  const messages = pageMessages(columns);
  const typed = useMemo(() => savedColumns(columns).map((c) => ({ name: c.Name, type: c.ColumnType })), [columns]);
  const examples = useMemo(() => {
    const out: Record<string, string> = {};
    if (!loaded) return out;
    for (const c of columns) {
      const i = c.loadedName === null ? -1 : loaded.header.indexOf(c.loadedName);
      out[c.key] = i < 0 ? "" : exampleValue(loaded.rows, i, c.type);
    }
    return out;
  }, [columns, loaded]);
  const retry = useRetry(typed);

  const save = async (useDefaults: boolean) => {
    if (!loaded || !options) return;
    setSaving(true);
    try {
      await retry.run(() =>
        SaveUpdatedDataSetup(
          loaded.path,
          { ...options, import_columns: savedColumns(columns) },
          retry.aggregate,
          retry.aggregations,
          useDefaults,
          false,
          removedColumns(columns, missing),
          renameMap(columns),
        ),
      );
      // Renames reach the columns and the settings in several steps, and the events sent on
      // the way may have been answered half-way: read both again now that all steps are done.
      await loadColumns();
      await loadSettings();
      toast.success("Data updated successfully");
      retry.clearAggregation();
      if (reloadAfterSave) setReload((n) => n + 1);
      onSaved();
    } catch (err) {
      retry.showFailure(err, "Failed to update the data");
    } finally {
      setSaving(false);
    }
  };

  /** Saves after the missing-columns confirmation, when columns go missing. */
  const confirmAndSave = async () => {
    if (!loaded) return;
    if (missing.length > 0 && !(await missingConfirmation.ask(missing, loaded.uses))) return;
    await save(false);
  };

  const columnsChanged = loaded !== null && !unchanged(loaded.columns, columns);
  const formatChanged = formatDiffers(initialOptions, options);
  const changeType = (name: string, type: string) =>
    setColumns((cs) => cs.map((c) => (c.name.trim() === name || c.loadedName === name ? { ...c, type } : c)));
  const retryDialog = loaded ? retry.dialog({ onTypeChange: changeType, onSave: (d) => void save(d) }) : null;

  return {
    loaded,
    options,
    setOptions,
    columns,
    setColumns,
    missing,
    messages,
    blocked: blocks(messages),
    examples,
    /** The columns differ from the loaded ones (names, types, order). */
    columnsChanged,
    /** The data-format options differ from the stored ones. */
    formatChanged,
    saving,
    /** A save of this setup was refused: the project's derived tables may be half updated. */
    refused: retry.refused,
    retryOpen: retry.open,
    confirmAndSave,
    columnUse: (name: string) => columnUseOf(loaded?.uses[name]),
    /** The retry and missing-columns dialogs, drawn by the screen. */
    dialogs: (
      <>
        {retryDialog}
        {missingConfirmation.dialog}
      </>
    ),
  };
}

export type DataSetup = ReturnType<typeof useDataSetup>;
