import { useEffect, useMemo, useRef, useState } from "react";
import { Box, TextField, Typography } from "@mui/material";
import { useCategorizations } from "../../../state/Categorizations";
import { useColumns } from "../../../state/Columns";
import { useConfiguratorMode } from "../../../state/ConfiguratorMode";
import { useMatrixFormulas, type MatrixFormula } from "../../../state/MatrixFormulas";
import { useSettings } from "../../../state/Settings";
import { Button } from "../../../shared/components/Button";
import { SearchSelect } from "../../../shared/components/SearchSelect";
import { useConfirm } from "../../../shared/components/useConfirm";
import { NumberScope, useNumberScope } from "../../../shared/components/numberScope";
import { deepEqual } from "../../../format/format";
import { MatrixGrid, mergePriority } from "../../../shared/matrix";
import { LabelGroupBar } from "../../../shared/matrix/LabelGroupBar";
import { labelDisplay, type LabelGroup } from "../../../shared/matrix/labels";
import { categoryGrid } from "../../../domain/categories";
import { acceptsName, useNameFree } from "../useNameCheck";
import { Labelled } from "./NewMatrixFormula";
import {
  categoriesOf,
  MAX_CATEGORIES,
  ownDrilldown,
  relatedSources,
  sourceLabel,
  useCategoryColumns,
} from "./categories";

const opts = (names: readonly string[]) => names.map((n) => ({ label: n, value: n }));

interface Edit {
  name: string;
  main: string;
  source: string;
  foreign: string;
  cells: MatrixFormula["Cells"];
  priority: string[];
  groups: LabelGroup[];
}

const fromFormula = (f: MatrixFormula): Edit => ({
  name: f.Name,
  main: f.MainBucketColumn,
  source: f.ForeignBucketID,
  foreign: f.ForeignBucketColumn,
  cells: f.Cells ?? [],
  priority: f.ForeignPriority ?? [],
  groups: structuredClone(f.LabelGroups ?? []),
});

/** The editor of one matrix formula: its columns and its matrix of values. */
export function MatrixFormulaEditor(props: {
  name: string;
  onBack: () => void;
  /** Whether there are unsaved edits, and the save that stores them (true when it did). */
  onDirty: (d: boolean, save: () => Promise<boolean>) => void;
  onDelete: (name: string) => void;
}) {
  const store = useMatrixFormulas();
  const { columns } = useColumns();
  const { list: categorizations, categorizationSettings } = useCategorizations();
  const { settings } = useSettings();
  const configurator = useConfiguratorMode();
  const setup = settings?.ConnectedLumexSetup;
  const connected = settings?.ConnectedBucket ?? "";
  const sources = relatedSources(setup, connected);
  const categoryColumns = useCategoryColumns(columns);

  // Found by name; after a rename by the new one; else the last one found stays.
  const lastFound = useRef<MatrixFormula | null>(null);
  const [currentName, setCurrentName] = useState(props.name);
  const found = store.matrixFormulas.find((f) => f.Name === currentName) ?? null;
  if (found) lastFound.current = found;
  const formula = found ?? lastFound.current;

  const [edit, setEdit] = useState<Edit | null>(formula ? fromFormula(formula) : null);
  const [mains, setMains] = useState<string[]>([]);
  const [foreigns, setForeigns] = useState<string[]>([]);
  const [sourceColumns, setSourceColumns] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const [activeGroup, setActiveGroup] = useState<string | null>(null);
  const nameFree = useNameFree(edit?.name ?? "", formula?.Name ?? null);
  const discard = useConfirm({ title: "Unsaved changes", confirmText: "Discard changes", declineText: "Keep editing" });

  const single = formula?.Type === "SingleDataset";
  // a refused cell or fill holds the save back; a number typed and not yet left counts as a change
  const entries = useNumberScope();

  // A formula gone from the list (deleted elsewhere, replaced) ends the edit; a rename in a save
  // of this editor is no disappearance.
  const missing = found === null;
  useEffect(() => {
    if (missing && !saving) props.onBack();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- when the formula goes
  }, [missing, saving]);

  // The axes: categories of the columns, or the stored cells in configurator mode.
  useEffect(() => {
    let live = true;
    if (!edit || !formula) return;
    if (configurator) {
      const cellMains = [...new Set(edit.cells.map((c) => c.MainCategory).filter((x) => x !== ""))];
      const cat = categorizations.find((c) => c.Name === edit.main);
      const order = cat
        ? categoryGrid(cat)
            .cells.sort((a, b) => a.y - b.y || a.x - b.x)
            .map((c) => c.name)
        : null;
      setMains(order ? order.filter((n) => cellMains.includes(n)) : cellMains.sort().reverse());
      setForeigns([...new Set(edit.cells.map((c) => c.ForeignCategory).filter((x) => x !== ""))].sort());
      return;
    }
    if (edit.main) void categoriesOf(edit.main, categorizations).then((m) => live && setMains(m));
    else setMains([]);
    if (single) {
      if (edit.foreign) void categoriesOf(edit.foreign, categorizations).then((f) => live && setForeigns(f));
      else setForeigns([]);
    }
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- per axis column
  }, [edit?.main, edit?.foreign, single, configurator, categorizations]);

  // End to end: the rows are the priority, merged with the data source's values (in configurator
  // mode the rows come from the stored cells).
  useEffect(() => {
    let live = true;
    if (!edit || single || configurator || !edit.source || !edit.foreign) return;
    void store.bucketDistinctValues(edit.source, edit.foreign).then((values) => {
      if (live)
        setEdit((e) =>
          e
            ? {
                ...e,
                priority: mergePriority(
                  e.priority,
                  values.filter((v) => v !== ""),
                ),
              }
            : e,
        );
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- per data source column
  }, [edit?.source, edit?.foreign, single, configurator]);

  useEffect(() => {
    let live = true;
    setSourceColumns([]);
    if (!edit?.source || single) return;
    const source = edit.source;
    void store.bucketColumns(source).then(async (cols) => {
      const text = cols.filter((c) => c.type.toLowerCase() === "text");
      const counts = await Promise.all(text.map((c) => store.bucketDistinctCount(source, c.name)));
      if (live) setSourceColumns(text.filter((_c, i) => counts[i] <= MAX_CATEGORIES).map((c) => c.name));
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- per data source
  }, [edit?.source, single]);

  const changed = useMemo(
    () =>
      !!edit &&
      !!formula &&
      (edit.name !== formula.Name ||
        edit.main !== formula.MainBucketColumn ||
        edit.source !== formula.ForeignBucketID ||
        edit.foreign !== formula.ForeignBucketColumn ||
        !deepEqual(edit.cells, formula.Cells ?? []) ||
        (!single && !deepEqual(edit.priority, formula.ForeignPriority ?? [])) ||
        (!single && !deepEqual(edit.groups, formula.LabelGroups ?? []))),
    [edit, formula, single],
  );
  // a refused or unfinished number is an unsaved edit too
  const unsaved = changed || entries.pending || entries.refused;
  const saveRef = useRef(async () => false);
  useEffect(() => props.onDirty(unsaved, () => saveRef.current()), [unsaved, props]);

  if (!edit || !formula) return null;
  const group = single ? null : (edit.groups.find((g) => g.Name === activeGroup) ?? null);
  const nameOk = edit.name.trim() !== "" && (nameFree || store.processing);
  const canSave = (changed || entries.pending) && !entries.refused && nameOk && !saving && !store.processing;

  const save = async () => {
    if (!canSave) return false;
    setSaving(true);
    try {
      let name = formula.Name;
      if (edit.name.trim() !== "" && edit.name !== formula.Name) {
        if (!(await store.rename(formula.Name, edit.name))) return false;
        name = edit.name;
        setCurrentName(name);
      }
      const own = single ? false : (ownDrilldown(setup, connected, edit.source) ?? formula.UseOwnDrilldown);
      return await store.update({
        ...formula,
        Name: name,
        MainBucketColumn: edit.main,
        ForeignBucketID: single ? "" : edit.source,
        ForeignBucketColumn: edit.foreign,
        ForeignPriority: single ? [] : edit.priority,
        Cells: edit.cells,
        UseOwnDrilldown: own,
        LabelGroups: single ? [] : edit.groups,
      });
    } finally {
      setSaving(false);
    }
  };
  saveRef.current = save;

  const back = async () => {
    if (changed && !(await discard.confirm("You have unsaved changes. Go back and discard them?"))) return;
    props.onBack();
  };

  const abcColors = categorizationSettings.find((s) => s.categorization === edit.main)?.abc_colors ?? [];
  const mainCat = categorizations.find((c) => c.Name === edit.main);
  const headerCells = mainCat ? categoryGrid(mainCat, abcColors).cells : [];
  const rows = single || configurator ? foreigns : edit.priority;
  const empty =
    configurator && edit.cells.length === 0
      ? "No cell data — save the formula with data loaded first"
      : single && (!edit.main || !edit.foreign)
        ? "Select both columns to begin"
        : !single && !edit.main
          ? "Select a main category column to begin"
          : mains.length === 0
            ? "Loading categories…"
            : null;

  const view = (
    <Box data-testid="matrix-formula-editor" sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
      <Box sx={{ display: "flex", gap: 2, flexWrap: "wrap", alignItems: "flex-start" }}>
        <Labelled label="Name">
          <TextField
            size="small"
            placeholder="Formula name"
            value={edit.name}
            onChange={(e) => acceptsName(e.target.value) && setEdit({ ...edit, name: e.target.value })}
            helperText={!nameOk && edit.name !== "" ? "A column with that name already exists" : " "}
            error={!nameOk && edit.name !== ""}
            sx={{ width: 260 }}
            inputProps={{ "data-testid": "matrix-edit-name" }}
          />
        </Labelled>
        {single ? (
          <>
            <Labelled label="Horizontal Column">
              <SearchSelect<string>
                options={opts(configurator ? [edit.main] : categoryColumns.filter((c) => c !== edit.foreign))}
                value={edit.main || null}
                disabled={configurator}
                onChange={(v) => setEdit({ ...edit, main: v ?? "", cells: [] })}
                width={240}
              />
            </Labelled>
            <Labelled label="Vertical Column">
              <SearchSelect<string>
                options={opts(configurator ? [edit.foreign] : categoryColumns.filter((c) => c !== edit.main))}
                value={edit.foreign || null}
                disabled={configurator}
                onChange={(v) => setEdit({ ...edit, foreign: v ?? "", cells: [] })}
                width={240}
              />
            </Labelled>
          </>
        ) : (
          <>
            <Labelled label="Main Category Column">
              <SearchSelect<string>
                options={opts(configurator ? [edit.main] : categoryColumns)}
                value={edit.main || null}
                disabled={configurator}
                onChange={(v) => setEdit({ ...edit, main: v ?? "", cells: [] })}
                width={240}
              />
            </Labelled>
            {sources.length > 0 && (
              <Labelled label="Relation Datasource">
                <SearchSelect<string>
                  options={sources.map((s) => ({ label: sourceLabel(s), value: s.bucket }))}
                  value={edit.source || null}
                  disabled={configurator}
                  placeholder="Select datasource…"
                  onChange={(v) => setEdit({ ...edit, source: v ?? "", foreign: "", cells: [], priority: [] })}
                  width={240}
                />
              </Labelled>
            )}
            {edit.source && (
              <Labelled
                label={
                  <>
                    <b>
                      {sourceLabel(sources.find((s) => s.bucket === edit.source) ?? ({ bucket: edit.source } as never))}
                    </b>{" "}
                    Category Column
                  </>
                }
              >
                <SearchSelect<string>
                  options={opts(configurator ? [edit.foreign] : sourceColumns)}
                  value={edit.foreign || null}
                  disabled={configurator}
                  onChange={(v) => setEdit({ ...edit, foreign: v ?? "", cells: [], priority: [] })}
                  width={240}
                />
              </Labelled>
            )}
          </>
        )}
      </Box>
      {!single && !empty && (
        <LabelGroupBar
          groups={edit.groups}
          onChange={(groups) => setEdit({ ...edit, groups })}
          cells={edit.cells}
          active={activeGroup}
          onActivate={setActiveGroup}
          editMode
        />
      )}
      {empty ? (
        <Typography sx={{ fontSize: 13, color: "text.secondary", p: 2 }}>{empty}</Typography>
      ) : (
        <MatrixGrid
          mains={mains}
          foreigns={rows}
          cells={edit.cells}
          noValueRow={!single}
          onCellsChange={(cells) => setEdit({ ...edit, cells })}
          onRowsReorder={single || configurator ? undefined : (priority) => setEdit({ ...edit, priority })}
          headerColor={(m) => headerCells.find((c) => c.name === m)?.color}
          cellLabel={group ? (v) => labelDisplay(v, group) : undefined}
        />
      )}
      <Box sx={{ display: "flex", gap: 1, justifyContent: "flex-end" }}>
        <Button variant="plain" onClick={() => void back()}>
          Back
        </Button>
        <Button
          variant="plain"
          disabled={!(changed || entries.pending || entries.refused) || saving}
          onClick={() => {
            setEdit(fromFormula(formula));
            entries.restart();
          }}
        >
          Revert
        </Button>
        <Button variant="primary" disabled={!canSave} onClick={() => void save()} data-testid="matrix-save">
          {saving ? "Saving" : "Save"}
        </Button>
        <Button variant="danger" onClick={() => props.onDelete(formula.Name)}>
          Delete
        </Button>
      </Box>
      {discard.dialog}
    </Box>
  );
  return <NumberScope scope={entries}>{view}</NumberScope>;
}
