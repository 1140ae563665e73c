import { useEffect, useMemo, useRef, useState } from "react";
import { Box, Checkbox, FormControlLabel, TextField, Typography } from "@mui/material";
import { useColumns } from "../../state/Columns";
import { useCategorizations } from "../../state/Categorizations";
import { useFormulaColumns } from "../../state/FormulaColumns";
import { endToEndNames, useMatrixFormulas } from "../../state/MatrixFormulas";
import { FormulaEditor } from "../../shared/formula/FormulaEditor";
import { emptyFormula } from "../../domain/formulaCheck";
import { Button } from "../../shared/components/Button";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { useConfirm } from "../../shared/components/useConfirm";
import { categoryNames } from "../../domain/categorizations";
import { categoryGrid, rgb } from "../../domain/categories";
import { buildColumn, columnChanged, newCalculatedColumn, type CalculatedColumn } from "../../domain/formulaColumns";
import { acceptsName, useNameFree } from "./useNameCheck";

const PER_VALUE_TYPES = new Set(["Text", "NewABC", "OldABC"]);

export interface FormulaColumnEditorProps {
  /** The stored column; null for a new one. */
  stored: CalculatedColumn | null;
  onBack: (selected: string | null) => void;
  onDelete: (c: CalculatedColumn) => void;
  /** Told whether there are unsaved changes, with a function that saves them. */
  onDirty?: (dirty: boolean, save: () => Promise<boolean>) => void;
}

/** Edits one formula column: name, default formula, per-group flag and per-value formulas. */
export function FormulaColumnEditor({ stored, onBack, onDelete, onDirty }: FormulaColumnEditorProps) {
  const store = useFormulaColumns();
  const { columns, getDistinctColumnValues } = useColumns();
  const { list: categorizations, categorizationSettings } = useCategorizations();
  const { matrixFormulas } = useMatrixFormulas();
  const [edited, setEdited] = useState<CalculatedColumn>(() => structuredClone(stored ?? newCalculatedColumn()));
  const [errors, setErrors] = useState<Record<string, boolean>>({});
  const [values, setValues] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const nameFree = useNameFree(edited.Name, stored?.Name ?? null);
  const leave = useConfirm({
    title: "Unsaved changes",
    confirmText: "Go back without saving",
    declineText: "Cancel",
    secondaryAction: { text: "Save & go back", onClick: () => void save() },
  });

  const excluded = useMemo(() => new Set(endToEndNames(matrixFormulas)), [matrixFormulas]);
  const formulaColumns = useMemo(
    () => columns.filter((c) => (c.type === "Number" || c.type === "Date") && !excluded.has(c.name)),
    [columns, excluded],
  );
  const perValueOptions = useMemo(
    () =>
      columns
        .filter((c) => PER_VALUE_TYPES.has(c.type))
        .map((c) => c.name)
        .sort((a, b) => a.localeCompare(b))
        .map((n) => ({ label: n, value: n })),
    [columns],
  );
  const perValueColumn = edited.Column?.Name ?? "";
  const categorization = categorizations.find((c) => c.Name === perValueColumn) ?? null;

  // The values of the per-value column; each gets a formula, kept by key when the column stays.
  useEffect(() => {
    let live = true;
    if (perValueColumn === "") {
      setValues([]);
      return;
    }
    const cat = categorizations.find((c) => c.Name === perValueColumn);
    const type = columns.find((c) => c.name === perValueColumn)?.type;
    const load = async () =>
      cat && type === "NewABC"
        ? categoryNames(cat)
        : ((await getDistinctColumnValues(perValueColumn)) ?? []).map((v) => (v === null ? "" : String(v)));
    void load().then((vs) => {
      if (!live) return;
      const keys = vs.filter((v) => v !== "");
      setValues(keys);
      setEdited((e) => ({
        ...e,
        Values: keys.map(
          (k) => e.Values.find((v) => v.Key === k) ?? { Key: k, Formula: emptyFormula(`${e.Name}_${k}_formula`) },
        ),
      }));
    });
    return () => {
      live = false;
    };
  }, [perValueColumn, categorizations, columns, getDistinctColumnValues]);

  const changed = stored === null || columnChanged(edited, stored);
  const nameOk = edited.Name.trim() !== "" && nameFree;
  const defaultEmpty = (edited.DefaultFormula?.FormulaString ?? "").trim() === "";
  const allEmpty = defaultEmpty && edited.Values.every((v) => (v.Formula?.FormulaString ?? "").trim() === "");
  const formulaError = perValueColumn === "" ? !!errors.defaultFormula : Object.values(errors).some((e) => e);
  const canSave = nameOk && !formulaError && !allEmpty && changed && !saving;

  const save = async (): Promise<boolean> => {
    if (!canSave) return false;
    setSaving(true);
    try {
      const column = buildColumn(edited, stored?.TemplateName ?? "");
      if (stored === null) {
        const created = await store.create(column);
        if (!created) return false;
        await store.recalculate(created);
      } else {
        if (column.Name !== stored.Name && !(await store.rename(stored, column.Name))) return false;
        if (!(await store.update(column))) return false;
        await store.recalculate(column);
      }
      onBack(column.Name);
      return true;
    } finally {
      setSaving(false);
    }
  };

  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => {
    onDirty?.(changed && stored !== null ? true : changed && edited.Name !== "", () => saveRef.current());
  }, [changed, edited.Name, stored, onDirty]);

  const setError = (key: string) => (has: boolean) => setErrors((e) => (e[key] === has ? e : { ...e, [key]: has }));

  const back = async () => {
    if (changed && (stored !== null || edited.Name !== "" || !defaultEmpty)) {
      if (
        !(await leave.confirm(
          "You have unsaved changes. Are you sure you want to go back without saving? All unsaved changes will be lost.",
        ))
      )
        return;
    }
    onBack(stored?.Name ?? null);
  };

  const abcColors = categorizationSettings.find((s) => s.categorization === perValueColumn)?.abc_colors ?? [];
  const grid = categorization ? categoryGrid(categorization, abcColors).cells : [];

  const valueEditor = (key: string) => {
    const v = edited.Values.find((x) => x.Key === key);
    if (!v) return null;
    return (
      <FormulaEditor
        formula={v.Formula}
        allowEmpty
        columns={formulaColumns}
        isCalculated={store.isCalculatedColumn}
        onError={setError(key)}
        onChange={(f) =>
          setEdited((e) => ({ ...e, Values: e.Values.map((x) => (x.Key === key ? { ...x, Formula: f } : x)) }))
        }
        testId={`value-formula-${key}`}
      />
    );
  };

  return (
    <Box data-testid="formula-column-editor" sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
      <Box>
        <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Name</Typography>
        <TextField
          size="small"
          fullWidth
          placeholder="Column name"
          value={edited.Name}
          error={!nameOk && edited.Name !== ""}
          onChange={(e) => acceptsName(e.target.value) && setEdited({ ...edited, Name: e.target.value })}
          inputProps={{ "data-testid": "column-name" }}
          helperText={!nameFree && edited.Name !== stored?.Name ? "A column with that name already exists" : " "}
        />
      </Box>
      <Box>
        <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Default formula</Typography>
        <FormulaEditor
          formula={edited.DefaultFormula}
          columns={formulaColumns}
          isCalculated={store.isCalculatedColumn}
          onError={setError("defaultFormula")}
          onChange={(f) => setEdited((e) => ({ ...e, DefaultFormula: f }))}
          testId="default-formula"
        />
      </Box>
      {perValueColumn === "" && (
        <FormControlLabel
          control={
            <Checkbox
              checked={!!edited.PerCategory}
              onChange={(e) => setEdited({ ...edited, PerCategory: e.target.checked })}
            />
          }
          label="Show results by group"
        />
      )}
      <Box>
        <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>By value of column</Typography>
        <SearchSelect<string>
          options={[{ label: "None", value: "" }, ...perValueOptions]}
          value={perValueColumn}
          width={320}
          testId="per-value-column"
          onChange={(v) => {
            const name = v ?? "";
            const type = columns.find((c) => c.name === name)?.type ?? "";
            setErrors((e) => ({ defaultFormula: e.defaultFormula ?? false }));
            setEdited((e) => ({
              ...e,
              Column: { Name: name, ColumnType: name === "" ? "" : type },
              Values: name === stored?.Column?.Name ? (stored?.Values ?? []) : [],
            }));
          }}
        />
      </Box>
      {perValueColumn !== "" && (
        <Box>
          <Typography sx={{ fontSize: 12, color: "text.secondary", mb: 1 }}>
            Empty values will be ignored and use the default formula instead.
          </Typography>
          {categorization ? (
            <Box sx={{ display: "grid", gridTemplateColumns: "repeat(3, minmax(0, 1fr))", gap: 1 }}>
              {grid.map((cell) => (
                <Box key={cell.name} sx={{ gridColumn: cell.x + 1, gridRow: cell.y + 1, minWidth: 0 }}>
                  <Box sx={{ display: "flex", alignItems: "center", gap: 0.5, mb: 0.5 }}>
                    <Box sx={{ width: 10, height: 10, borderRadius: "50%", bgcolor: rgb(cell.color) }} />
                    <Typography sx={{ fontSize: 13, fontWeight: 600 }}>{cell.name}</Typography>
                  </Box>
                  {valueEditor(cell.name)}
                </Box>
              ))}
            </Box>
          ) : (
            values.map((k) => (
              <Box key={k} sx={{ display: "grid", gridTemplateColumns: "160px 1fr", gap: 1, mb: 1 }}>
                <Typography sx={{ fontSize: 13, fontWeight: 600, pt: 1 }}>{k}</Typography>
                {valueEditor(k)}
              </Box>
            ))
          )}
        </Box>
      )}
      <Box sx={{ display: "flex", gap: 1, justifyContent: "flex-end" }}>
        <Button variant="plain" onClick={() => void back()}>
          Back
        </Button>
        <Button
          variant="plain"
          tooltip="Undo unsaved changes"
          disabled={!changed || saving}
          onClick={() => setEdited(structuredClone(stored ?? newCalculatedColumn()))}
        >
          Revert
        </Button>
        {stored !== null && (
          <Button variant="danger" onClick={() => onDelete(stored)}>
            Delete
          </Button>
        )}
        <Button variant="primary" disabled={!canSave} onClick={() => void save()} data-testid="save-column">
          {saving ? "Saving" : "Save"}
        </Button>
      </Box>
      {leave.dialog}
    </Box>
  );
}
