import { useEffect, useMemo, useRef, useState } from "react";
import { Autocomplete, Box, MenuItem, Select, TextField, Typography } from "@mui/material";
import { GetLumexDrilldownDistinctColumnValues } from "../../bridge/app";
import type { legacy } from "../../bridge/records";
import { Modal } from "../../shared/components/Modal";
import { NumberTargetsField } from "../../shared/components/NumberInputs";
import { useProjectNumberFormat } from "../../state/Settings";
import { colors } from "../../shared/palette";
import { compareName, comparesFor, plainNumberTargets } from "../../domain/criteria";
import {
  byName,
  canSaveFilter,
  changeFilterColumn,
  filterColumnType,
  filterSummary,
  saveFilter,
  type ColumnWithType,
  type FilterDraft,
} from "../../domain/transactionSetup";
import { ColumnPicker } from "./ColumnPicker";
import { saveHeld, useNumberScope } from "../../shared/components/numberScope";

/** Distinct values of a drill-down column matching a text, cached per text for the editor's life. */
function useDrilldownValues(column: string, search: string, enabled: boolean): string[] {
  const cache = useRef(new Map<string, string[]>());
  const [values, setValues] = useState<string[]>([]);
  useEffect(() => {
    cache.current = new Map();
  }, [column]);
  useEffect(() => {
    if (!enabled || !column) {
      setValues([]);
      return;
    }
    const hit = cache.current.get(search);
    if (hit) {
      setValues(hit);
      return;
    }
    let live = true;
    GetLumexDrilldownDistinctColumnValues(column, search, 100).then(
      (list) => {
        const v = (list ?? []).map((x) => String(x ?? ""));
        cache.current.set(search, v);
        if (live) setValues(v);
      },
      (err: unknown) => console.error("error loading drill-down values", err),
    );
    return () => {
      live = false;
    };
  }, [column, search, enabled]);
  return values;
}

const valueLabel = (v: string) => (v === "" ? "No Value" : v);

function TextTargets({
  column,
  draft,
  setTargets,
}: {
  column: string;
  draft: FilterDraft;
  setTargets(t: string[]): void;
}) {
  const multiple = draft.compare === "Equal" || draft.compare === "NotEqual";
  const [typed, setTyped] = useState("");
  const options = useDrilldownValues(column, typed, true);
  const common = {
    freeSolo: true as const,
    size: "small" as const,
    options,
    filterOptions: (o: string[]) => o,
    getOptionLabel: (o: string) => valueLabel(o),
    noOptionsText: "Begin typing to search",
    onInputChange: (_e: unknown, v: string, reason: string) => reason === "input" && setTyped(v),
    slotProps: { popper: { sx: { zIndex: 1500 } } },
    renderOption: (props: React.HTMLAttributes<HTMLLIElement> & { key: React.Key }, o: string) => {
      const { key, ...rest } = props;
      return (
        <li key={key} {...rest} style={o === "" ? { color: colors.ombrelGray[500], fontStyle: "italic" } : undefined}>
          {valueLabel(o)}
        </li>
      );
    },
  };
  if (multiple)
    return (
      <Autocomplete<string, true, false, true>
        {...common}
        multiple
        value={draft.targets}
        onChange={(_e, v) => setTargets(v.map(String))}
        renderInput={(p) => (
          <TextField
            {...p}
            label="Values"
            placeholder="Values"
            inputProps={{ ...p.inputProps, "data-testid": "filter-values" }}
          />
        )}
      />
    );
  return (
    <Autocomplete<string, false, false, true>
      {...common}
      value={draft.targets[0] ?? null}
      onChange={(_e, v) => setTargets(v === null ? [] : [String(v)])}
      renderInput={(p) => (
        <TextField {...p} label="Value" inputProps={{ ...p.inputProps, "data-testid": "filter-value" }} />
      )}
    />
  );
}

/** Edits one criterion of the graph filter. */
export function GraphFilterEditor({
  columns,
  filter,
  index,
  onSave,
  onClose,
}: {
  columns: ColumnWithType[];
  filter: legacy.XmlCriterion[];
  index: number | null;
  onSave(filter: legacy.XmlCriterion[]): void;
  onClose(): void;
}) {
  // the Number field: a refused text holds the save back, a typed number lifts what its absence holds
  const entries = useNumberScope();
  const editing = index !== null ? (filter[index] ?? null) : null;
  // a number stored as typed in the project's format opens as the plain number it reads as
  const numberFormat = useProjectNumberFormat();
  const [draft, setDraft] = useState<FilterDraft>(() => {
    const targets = [...(editing?.Target ?? [])];
    const number = editing?.Column?.ColumnType === "Number" && numberFormat !== null;
    return {
      column: editing?.Column ?? null,
      compare: editing?.CompareType ?? "Equal",
      targets: number ? plainNumberTargets(targets, numberFormat) : targets,
    };
  });
  const options = useMemo(
    () => [...columns].sort(byName).map((c) => ({ name: c.name, type: filterColumnType(c.type) })),
    [columns],
  );
  // the first 100 values of a Text column are read when it is chosen
  const type = draft.column?.ColumnType ?? "";
  useDrilldownValues(draft.column?.Name ?? "", "", type === "Text");
  const setTargets = (targets: string[]) => setDraft((d) => ({ ...d, targets }));

  return (
    <Modal
      open
      onClose={onClose}
      title="Graph filter"
      size="2xl"
      closeText="Cancel"
      action={{
        text: "Save",
        disabled: saveHeld(!canSaveFilter(draft, editing), entries),
        onClick: () => {
          onSave(saveFilter(filter, draft, index));
          onClose();
        },
      }}
      testId="graph-filter-editor"
      numbers={entries}
    >
      <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
        <Box>
          <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Column</Typography>
          <ColumnPicker
            columns={options}
            value={draft.column?.Name ?? ""}
            width={320}
            testId="filter-column"
            onChange={(name) => {
              const c = options.find((o) => o.name === name);
              if (c) setDraft((d) => changeFilterColumn(d, { Name: c.name, ColumnType: c.type }));
            }}
          />
        </Box>
        <Box>
          <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Compare type</Typography>
          <Select
            size="small"
            disabled={!draft.column}
            value={draft.compare}
            onChange={(e) => setDraft((d) => ({ ...d, compare: String(e.target.value) }))}
            MenuProps={{ sx: { zIndex: 1500 } }}
            inputProps={{ "data-testid": "filter-compare" }}
            sx={{ width: 240 }}
          >
            {comparesFor(type || "Text").map((c) => (
              <MenuItem key={c} value={c}>
                {compareName(type, c)}
              </MenuItem>
            ))}
          </Select>
        </Box>
        {draft.column && (
          <Box>
            {type === "Text" && <TextTargets column={draft.column.Name} draft={draft} setTargets={setTargets} />}
            {type === "Date" && (
              <TextField
                size="small"
                type="date"
                label="Date"
                InputLabelProps={{ shrink: true }}
                value={(draft.targets[0] ?? "").slice(0, 10)}
                onChange={(e) => setTargets(e.target.value ? [e.target.value] : [])}
                inputProps={{ "data-testid": "filter-date" }}
              />
            )}
            {type === "Number" && (
              <Box>
                <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Value</Typography>
                <NumberTargetsField targets={draft.targets} onChange={setTargets} />
              </Box>
            )}
          </Box>
        )}
        {draft.column && (
          <Box>
            <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Summary</Typography>
            <Typography data-testid="filter-summary" sx={{ fontSize: 13, fontFamily: "monospace" }}>
              {filterSummary(draft)}
            </Typography>
          </Box>
        )}
      </Box>
    </Modal>
  );
}
