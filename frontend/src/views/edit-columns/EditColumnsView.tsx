// The edit-columns page: rename, retype, remove and add the project's imported columns and
// change the data-format options; saving re-imports the project's own data with the new setup.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Box, CircularProgress, Typography } from "@mui/material";
import { GetImportColumns, GetNodeDependenciesMultiple, GetRawPreviewData, SaveUpdatedDataSetup } from "../../bridge/app";
import { listenAll, PageEvent } from "../../bridge/events";
import type { app, dataimport, legacy } from "../../bridge/records";
import { Button } from "../../shared/components/Button";
import { BusyVeil } from "../../shared/components/misc";
import { useConfirm } from "../../shared/components/useConfirm";
import { errorText } from "../../shared/format";
import { useLatestRequest } from "../../shared/latestRequest";
import { toast } from "../../shared/toast";
import { useSettings } from "../../frame/providers/Settings";
import { useUnsavedChanges } from "../../frame/providers/UnsavedChanges";
import { fillAggregations } from "../columns/aggregations";
import { ColumnEditor } from "../columns/ColumnEditor";
import { DataFormatPanel } from "../columns/DataFormatPanel";
import type { ColumnUse } from "../columns/dependencyTooltip";
import { exampleValue, fromColumns, missingColumns, type EditableColumn } from "../columns/editableColumns";
import { MissingColumnsView } from "../columns/MissingColumns";
import { RetryDialog, type Refusal } from "../columns/RetryDialog";
import { SetupHeading, SetupMessages } from "../columns/SetupMessages";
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

interface Loaded {
  path: string;
  columns: legacy.XmlColumn[];
  header: string[];
  rows: string[][];
  uses: Record<string, app.ColumnDependencies>;
}

const NO_REFUSAL: Refusal = { repeated: null, failures: null, failedRows: [] };

function columnUseOf(d: app.ColumnDependencies | undefined): ColumnUse {
  return {
    formulaColumns: (d?.calculated_columns ?? []).length > 0 || (d?.matrix_formulas ?? []).length > 0,
    categorizations: Object.keys(d?.custom_categories ?? {}).length > 0,
  };
}

export function EditColumnsView() {
  const { settings } = useSettings();
  const { setHasUnsavedChanges } = useUnsavedChanges();
  const requests = useLatestRequest();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [options, setOptions] = useState<dataimport.ImportSettings | null>(null);
  const [columns, setColumns] = useState<EditableColumn[]>([]);
  const [saving, setSaving] = useState(false);
  const [reload, setReload] = useState(0);
  const [aggregate, setAggregate] = useState(false);
  const [aggregations, setAggregations] = useState<Record<string, string>>({});
  const [refusal, setRefusal] = useState<Refusal>(NO_REFUSAL);
  const [retryOpen, setRetryOpen] = useState(false);
  const confirmMissing = useConfirm({
    title: "Missing columns",
    confirmText: "Save & delete dependencies",
    declineText: "Cancel",
  });

  useEffect(() => {
    if (!settings) return;
    const isLatest = requests.start();
    void Promise.all([GetImportColumns(), GetRawPreviewData()])
      .then(async ([imported, preview]) => {
        const list = (imported ?? []).map((c) => ({ Name: c.name, ColumnType: c.type }));
        const header = list.map((c) => c.Name);
        const uses = header.length > 0 ? ((await GetNodeDependenciesMultiple(header)) ?? {}) : {};
        if (!isLatest()) return;
        setLoaded({ path: settings.ImportedFilename ?? "", columns: list, header, rows: previewRows(preview, header), uses });
        setOptions(storedOptions(settings, list));
        setColumns(fromColumns(list.map((c) => ({ name: c.Name, type: c.ColumnType }))));
      })
      .catch((err: unknown) => {
        if (isLatest()) toast.error(errorText(err, "Failed to load the columns"));
      });
  }, [settings, requests, reload]);

  const isUsed = useCallback(
    (name: string) => {
      const u = columnUseOf(loaded?.uses[name]);
      return u.formulaColumns || u.categorizations;
    },
    [loaded],
  );
  const missing = useMemo(() => missingColumns(columns, isUsed), [columns, isUsed]);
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

  // Refusals of a save arrive as events before the call fails.
  const savingRef = useRef(false);
  const typedRef = useRef(typed);
  typedRef.current = typed;
  useEffect(
    () =>
      listenAll([
        [
          PageEvent.ColumnTypeConversionFailed,
          (failures, failedRows) => {
            if (!savingRef.current) return;
            setRefusal((r) => ({
              ...r,
              failures: (failures ?? {}) as Record<string, string[]>,
              failedRows: Array.isArray(failedRows) ? (failedRows as string[][]) : [],
            }));
            setRetryOpen(true);
          },
        ],
        [
          PageEvent.IDColumnContainsDuplicateValues,
          (counts) => {
            if (!savingRef.current) return;
            setRefusal((r) => ({ ...r, repeated: (counts ?? {}) as Record<string, number> }));
            setAggregate(true);
            setAggregations((a) => fillAggregations(typedRef.current, a));
            setRetryOpen(true);
          },
        ],
      ]),
    [],
  );

  const save = async (useDefaults: boolean) => {
    if (!loaded || !options) return;
    setRefusal(NO_REFUSAL);
    setRetryOpen(false);
    setSaving(true);
    savingRef.current = true;
    try {
      await SaveUpdatedDataSetup(
        loaded.path,
        { ...options, import_columns: savedColumns(columns) },
        aggregate,
        aggregate ? aggregations : {},
        useDefaults,
        false,
        removedColumns(columns, missing),
        renameMap(columns),
      );
      setHasUnsavedChanges(true);
      toast.success("Data updated successfully");
      setAggregate(false);
      setAggregations({});
      setReload((n) => n + 1);
    } catch (err) {
      toast.error(errorText(err, "Failed to update the data"));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const onSave = async () => {
    if (missing.length > 0 && loaded) {
      const ok = await confirmMissing.confirm(
        <Box>
          <Typography sx={{ fontSize: 14 }}>
            Updated data is missing columns used by current setup.
            <br />
            Are you sure you want to proceed?
            <br />
            <i>This will delete the listed dependencies from the setup (marked with red).</i>
          </Typography>
          <MissingColumnsView columns={missing} dependencies={loaded.uses} />
        </Box>,
      );
      if (!ok) return;
    }
    await save(false);
  };

  if (!loaded || !options) {
    return (
      <Box sx={{ p: 3 }} data-testid="view-edit-columns">
        <CircularProgress size={28} />
      </Box>
    );
  }
  const disabled = saving || unchanged(loaded.columns, columns) || blocks(messages);
  const changeType = (name: string, type: string) =>
    setColumns((cs) => cs.map((c) => (c.name.trim() === name || c.loadedName === name ? { ...c, type } : c)));

  return (
    <Box sx={{ p: 2, position: "relative" }} data-testid="view-edit-columns">
      <Box sx={{ display: "flex", justifyContent: "flex-end", mb: 2 }}>
        <Button onClick={() => void onSave()} disabled={disabled}>
          {saving ? (
            <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
              <CircularProgress size={14} color="inherit" /> Saving
            </Box>
          ) : (
            "Save"
          )}
        </Button>
      </Box>
      <Box sx={{ display: "flex", gap: 2, alignItems: "flex-start" }}>
        <Box sx={{ flex: 1 }}>
          {options.file_type === "CSV" && <DataFormatPanel options={options} onChange={setOptions} showFileChoices />}
        </Box>
        {missing.length > 0 && <MissingColumnsView columns={missing} dependencies={loaded.uses} />}
      </Box>
      <SetupMessages messages={messages} testId="edit-columns-messages" />
      <SetupHeading blocking={blocks(messages)}>Columns</SetupHeading>
      <ColumnEditor
        columns={columns}
        onChange={setColumns}
        examples={examples}
        hasRows={loaded.rows.length > 0}
        columnUse={(name) => columnUseOf(loaded.uses[name])}
      />
      {saving && <BusyVeil testId="edit-columns-saving" />}
      <RetryDialog
        open={retryOpen}
        refusal={refusal}
        header={loaded.header}
        columns={typed}
        aggregations={aggregations}
        onAggregationChange={(c, fn) => setAggregations((a) => ({ ...a, [c]: fn }))}
        onTypeChange={changeType}
        onSave={(useDefaults) => void save(useDefaults)}
        onCancel={() => {
          setRetryOpen(false);
          setAggregations({});
          setAggregate(false);
        }}
      />
      {confirmMissing.dialog}
    </Box>
  );
}
