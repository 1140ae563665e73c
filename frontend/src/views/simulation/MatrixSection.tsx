// The editor of a matrix simulation column: its name, the column it replaces, the grid
// of values by main and related category, and its label groups.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Box, IconButton, Tooltip, Typography } from "@mui/material";
import UndoIcon from "@mui/icons-material/Undo";
import { GetDistinctColumnValues, GetLumexBucketDistinctColumnValues, ValidateNewColumnName } from "../../bridge/app";
import { Button } from "../../shared/components/Button";
import { deepEqual } from "../../format/format";
import { useLatestRequest } from "../../shared/latestRequest";
import { MatrixGrid, mergePriority, type MatrixCell } from "../../shared/matrix";
import { greyedMain, labelDisplay, type LabelGroup } from "../../shared/matrix/labels";
import { LabelGroupBar } from "../../shared/matrix/LabelGroupBar";
import { useEditMode } from "../../state/EditMode";
import { useSlicers } from "../../state/Slicers";
import { useSettings } from "../../state/Settings";
import { useCategorizations } from "../../state/Categorizations";
import { useColumns } from "../../state/Columns";
import { categoryGrid, gridOrder, type Color } from "../../domain/categories";
import type { AdjColumn } from "../../domain/simulationKpis";
import { useSimModel, type MatrixFormula } from "./ModelStore";
import { ReplacesLine } from "./ReplacesLine";
import { SectionTitle } from "./SectionTitle";

export interface MatrixEditorState {
  changes: boolean;
  save(): Promise<void>;
}

export interface MatrixSectionProps {
  adj: AdjColumn;
  other: AdjColumn | undefined;
  secondary: boolean;
  leading: ReactNode;
  onState(state: MatrixEditorState | null): void;
  pageHasChanges: boolean;
  /** The page may not be saved (a refused value). */
  refused: boolean;
  saving: boolean;
  onSave(): void;
}

interface Edited {
  name: string;
  cells: MatrixCell[];
  priority: string[];
  groups: LabelGroup[];
}

const editedOf = (m: MatrixFormula): Edited => ({
  name: m.Name,
  cells: structuredClone(m.Cells ?? []),
  priority: [...(m.ForeignPriority ?? [])],
  groups: structuredClone(m.LabelGroups ?? []),
});

const asText = (list: unknown[] | null) => (list ?? []).map((v) => (v === null || v === undefined ? "" : String(v)));
const byName = (a: string, b: string) => a.localeCompare(b);

/** The main categories (columns) with their colours, and the related categories (rows). */
function useCategories(m: MatrixFormula | undefined) {
  const { list: categorizations, categorizationSettings } = useCategorizations();
  const { getColumnType } = useColumns();
  const { slicers } = useSlicers();
  const [mains, setMains] = useState<string[] | null>(null);
  const [fetchedRows, setFetchedRows] = useState<string[] | null>(null);
  const requests = useLatestRequest();
  const main = m?.MainBucketColumn ?? "";
  const cat = categorizations.find((c) => c.Name === main && getColumnType(main) !== "Text") ?? null;
  const colors = useMemo(() => {
    const out = new Map<string, Color>();
    if (!cat) return out;
    const abc = categorizationSettings.find((s) => s.categorization === cat.Name)?.abc_colors ?? [];
    for (const c of categoryGrid(cat, abc).cells) out.set(c.name, c.color);
    return out;
  }, [cat, categorizationSettings]);
  const single = m?.Type === "SingleDataset";

  useEffect(() => {
    const isLatest = requests.start("mains");
    setMains(null);
    if (!m) return;
    if (cat) {
      setMains(gridOrder(categoryGrid(cat).cells));
      return;
    }
    GetDistinctColumnValues(main)
      .then((v) => isLatest() && setMains(asText(v).sort(byName)))
      .catch((err: unknown) => console.error("error reading the main categories", err));
  }, [m?.Name, main, cat, requests]);

  useEffect(() => {
    const isLatest = requests.start("rows");
    setFetchedRows(null);
    if (!m) return;
    const read = single
      ? GetDistinctColumnValues(m.ForeignBucketColumn).then((v) => asText(v).sort(byName))
      : GetLumexBucketDistinctColumnValues(m.ForeignBucketID, m.ForeignBucketColumn).then((v) => v ?? []);
    read
      .then((v) => isLatest() && setFetchedRows(v))
      .catch((err: unknown) => console.error("error reading the related categories", err));
  }, [m?.Name, m?.ForeignBucketColumn, m?.ForeignBucketID, single, requests]);

  const greyed = useCallback((x: string) => greyedMain(x, main, slicers), [main, slicers]);
  // greyed categories of a categorization go to the end
  const ordered = mains && cat ? [...mains.filter((x) => !greyed(x)), ...mains.filter(greyed)] : mains;
  return { mains: ordered, fetchedRows, colors, greyed, single };
}

export function MatrixSection({
  adj,
  other,
  secondary,
  leading,
  onState,
  pageHasChanges,
  refused,
  saving,
  onSave,
}: MatrixSectionProps) {
  const model = useSimModel();
  const { editMode } = useEditMode();
  const { settings } = useSettings();
  const stored = model.matrixFormulas.find((m) => m.Name === adj.name);
  const [edited, setEdited] = useState<Edited | null>(stored ? editedOf(stored) : null);
  const [renaming, setRenaming] = useState(false);
  const [invalidName, setInvalidName] = useState(false);
  const [activeGroup, setActiveGroup] = useState<string | null>(null);
  const { mains, fetchedRows, colors, greyed, single } = useCategories(stored);

  // Refill from the stored formula whenever it changes.
  const storedKey = JSON.stringify(stored ?? null);
  useEffect(() => {
    setEdited(stored ? editedOf(stored) : null);
  }, [storedKey]);

  const changes = !!stored && !!edited && !deepEqual(edited, editedOf(stored));

  const requests = useLatestRequest();
  const name = edited?.name ?? "";
  useEffect(() => {
    const isLatest = requests.start();
    setInvalidName(false);
    if (!stored || name === "" || name === stored.Name) return;
    ValidateNewColumnName(name)
      .then((ok) => isLatest() && setInvalidName(!ok))
      .catch((err: unknown) => console.error("error validating the column name", err));
  }, [name, stored?.Name, requests]);

  const latest = useRef({ stored, edited, single });
  latest.current = { stored, edited, single };
  const save = useCallback(async () => {
    const { stored: s, edited: e, single: one } = latest.current;
    if (!s || !e) return;
    let current = s.Name;
    if (e.name !== "" && e.name !== s.Name) {
      await model.renameMatrixFormula(s.Name, e.name);
      current = e.name;
    }
    await model.updateMatrixFormula({
      ...s,
      Name: current,
      ForeignPriority: e.priority,
      Cells: e.cells,
      LabelGroups: one ? [] : e.groups,
    });
    setRenaming(false);
  }, [model]);

  useEffect(() => {
    onState({ changes, save });
  }, [changes, save, onState]);
  useEffect(() => () => onState(null), [onState]);

  if (!stored || !edited) return <Typography sx={{ color: "text.secondary" }}>Loading…</Typography>;

  const setup = settings?.ConnectedLumexSetup?.columns ?? [];
  const bucketName = (id: string) => setup.find((b) => b.bucket === id)?.bucket_name || id;
  const connected = settings?.ConnectedBucket ?? "";
  const rows = single ? (fetchedRows ?? []) : mergePriority(edited.priority, fetchedRows ?? []);
  const group = edited.groups.find((g) => g.Name === activeGroup) ?? null;
  const set = (patch: Partial<Edited>) => setEdited((e) => (e ? { ...e, ...patch } : e));
  const saveDisabled = !saving && ((!changes && !pageHasChanges) || refused);

  return (
    <Box
      data-testid={`matrix-section-${secondary ? "secondary" : "primary"}`}
      sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}
    >
      <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
        {leading}
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <SectionTitle
            name={edited.name}
            secondary={secondary}
            renaming={renaming}
            setRenaming={setRenaming}
            invalid={invalidName}
            onName={(n) => set({ name: n })}
          />
        </Box>
        <Tooltip title="Revert changes">
          <span>
            <IconButton
              size="small"
              aria-label="Revert"
              disabled={!changes || saving}
              onClick={() => setEdited(editedOf(stored))}
            >
              <UndoIcon fontSize="small" />
            </IconButton>
          </span>
        </Tooltip>
        <Button
          variant="primary"
          disabled={saveDisabled}
          onClick={saving ? undefined : onSave}
          data-testid="matrix-save"
        >
          {saving ? "Saving" : "Save"}
        </Button>
      </Box>
      <ReplacesLine adj={adj} other={other} canApply={single} hasChanges={changes} />
      <Typography sx={{ fontSize: 12, color: "text.secondary" }} data-testid="matrix-axes">
        {`Vertical: ${stored.ForeignBucketColumn}${single ? "" : ` (${bucketName(stored.ForeignBucketID)})`} · Horizontal: ${stored.MainBucketColumn}${single ? "" : ` (${bucketName(connected)})`}`}
      </Typography>
      {!single && (edited.groups.length > 0 || editMode) && (
        <LabelGroupBar
          groups={edited.groups}
          onChange={(groups) => set({ groups })}
          cells={edited.cells}
          active={activeGroup}
          onActivate={setActiveGroup}
          editMode={editMode}
        />
      )}
      {mains === null || fetchedRows === null ? (
        <Typography sx={{ fontSize: 13, color: "text.secondary" }}>Loading categories…</Typography>
      ) : (
        <MatrixGrid
          mains={mains}
          foreigns={rows}
          cells={edited.cells}
          onCellsChange={(cells) => set({ cells })}
          noValueRow={!single}
          onRowsReorder={single ? undefined : (order) => set({ priority: order })}
          headerColor={(m) => colors.get(m)}
          greyed={greyed}
          cellLabel={group ? (v) => labelDisplay(v, group) : undefined}
        />
      )}
    </Box>
  );
}
