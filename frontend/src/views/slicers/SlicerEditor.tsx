import { useMemo, useState } from "react";
import { Box, Checkbox, FormControlLabel, MenuItem, Select, Typography } from "@mui/material";
import { Modal } from "../../shared/components/Modal";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { ColumnTypeIcon } from "../../shared/components/misc";
import { compareColumns } from "../../format/format";
import { useColumns } from "../../state/Columns";
import { useSettings } from "../../state/Settings";
import { useSlicers } from "../../state/Slicers";
import {
  compareLabel,
  compareName,
  criterionEquals,
  fitCompare,
  fitTargets,
  hasUnreadableNumber,
  makeCriterion,
  plainNumberTargets,
  takesSeveralValues,
  targetsText,
  type Criterion,
  type LimitSlicer,
} from "../../domain/criteria";
import { CategoryPicker, toggle } from "./CategoryPicker";
import type { NumberFormat } from "../../format/localNumbers";
import { useNumberFormat } from "../../shared/numberFormat";
import { NumberValueField } from "../../shared/components/NumberInputs";
import {
  CompareSelect,
  DateValueField,
  MultiValueField,
  SingleValueField,
  useDistinctValues,
  useFitAfterColumnChange,
} from "../../shared/components/ValueInputs";
import { saveHeld, useNumberScope } from "../../shared/components/numberScope";

export type SlicerEditTarget =
  { kind: "new" } | { kind: "criterion"; index: number; criterion: Criterion } | { kind: "limit"; slicer: LimitSlicer };

const LIMITS = [5, 10, 25, 50, 75, 100];

/** The note shown when a compare type that takes one value keeps the first of several. */
const oneValueNote = (type: string, compare: string, kept: string) =>
  `${compareName(type, compare)} takes one value: only "${kept}" is kept`;

/**
 * The values an opened criterion starts from: a number stored as typed in the project's
 * format becomes the plain number, and a compare type that takes one value keeps the first
 * of several, with the note that says so.
 */
function openedValues(criterion: Criterion, format: NumberFormat): { targets: string[]; note: string } {
  const type = criterion.Column?.ColumnType ?? "";
  let targets = [...(criterion.Target ?? [])];
  let note = "";
  if (targets.length > 1 && !takesSeveralValues(type, criterion.CompareType)) {
    note = oneValueNote(type, criterion.CompareType, targets[0]);
    targets = targets.slice(0, 1);
  }
  if (type === "Number") targets = plainNumberTargets(targets, format);
  return { targets, note };
}

/** The slicer dialog: a criterion on any column, or the top-or-bottom limit on a number column. */
export function SlicerEditor({ target, onClose }: { target: SlicerEditTarget | null; onClose: () => void }) {
  // the Number field: a refused text holds the save back, a typed number lifts what its absence holds
  const entries = useNumberScope();
  const { columns, getDistinctColumnValues } = useColumns();
  const { setHighlightedColumn } = useSettings();
  const numberFormat = useNumberFormat();
  const { addLimitSlicer, otherCriterionAdd, otherCriterionEdit } = useSlicers();
  const initialColumn =
    target?.kind === "criterion"
      ? (target.criterion.Column?.Name ?? "")
      : target?.kind === "limit"
        ? target.slicer.sort_column.name
        : "";
  const [column, setColumn] = useState(initialColumn);
  const [limitOn, setLimitOn] = useState(target?.kind === "limit");
  const [direction, setDirection] = useState<"asc" | "desc">(
    target?.kind === "limit" ? target.slicer.sort_direction : "desc",
  );
  const [count, setCount] = useState(target?.kind === "limit" ? target.slicer.limit : 5);
  const [compare, setCompare] = useState(target?.kind === "criterion" ? target.criterion.CompareType : "Equal");
  const [opened] = useState(() =>
    target?.kind === "criterion" ? openedValues(target.criterion, numberFormat) : { targets: [], note: "" },
  );
  const [targets, setTargets] = useState<string[]>(opened.targets);
  const [note, setNote] = useState(opened.note);

  const type = columns.find((c) => c.name === column)?.type ?? "";
  const known = useDistinctValues(column, type, getDistinctColumnValues);
  const sorted = useMemo(() => [...columns].sort(compareColumns), [columns]);
  const showLimit = column === "" || type === "Number";

  // After a change of column, values that do not fit it are dropped once its values are known.
  const columnChosen = useFitAfterColumnChange(column, known, (values) =>
    setTargets((t) => fitTargets(type, t, values)),
  );

  const changeColumn = (name: string | null) => {
    const next = name ?? "";
    const nextType = columns.find((c) => c.name === next)?.type ?? "";
    columnChosen(next);
    setColumn(next);
    if (next !== "" && nextType !== "Number") setLimitOn(false);
    setCompare((c) => fitCompare(nextType, c));
    setNote("");
  };

  const changeCompare = (next: string) => {
    setCompare(next);
    if (targets.length > 1 && !takesSeveralValues(type, next)) {
      setTargets(targets.slice(0, 1));
      setNote(oneValueNote(type, next, targets[0]));
    } else {
      setNote("");
    }
  };

  const criterion = column ? makeCriterion({ name: column, type }, compare, targets) : null;
  const unchanged = target?.kind === "criterion" && criterion !== null && criterionEquals(criterion, target.criterion);
  const saveDisabled = saveHeld(
    limitOn
      ? column === "" || type !== "Number"
      : column === "" || targets.length === 0 || targets[0] === "" || hasUnreadableNumber(type, targets) || unchanged,
    entries,
  );

  const save = () => {
    if (saveDisabled || !column) return;
    setHighlightedColumn(column);
    if (limitOn) addLimitSlicer({ sort_direction: direction, sort_column: { name: column, type }, limit: count });
    else if (target?.kind === "criterion") otherCriterionEdit(criterion!, target.index);
    else otherCriterionAdd(criterion!);
    onClose();
  };

  const multi = takesSeveralValues(type, compare);
  let values: React.ReactNode = null;
  if (column && !limitOn) {
    if (type === "Date")
      values = <DateValueField value={targets[0] ?? ""} onChange={(v) => setTargets(v === null ? [] : [v])} />;
    else if (type === "Number")
      values = <NumberValueField value={targets[0] ?? ""} onChange={(v) => setTargets(v === "" ? [] : [v])} />;
    else if (multi && type === "NewABC")
      values = (
        <CategoryPicker categorization={column} value={targets} onToggle={(n) => setTargets((t) => toggle(t, n))} />
      );
    else if (multi) values = <MultiValueField options={known ?? []} value={targets} onChange={setTargets} />;
    else
      values = (
        <SingleValueField
          options={known ?? []}
          value={targets[0] ?? ""}
          onChange={(v) => setTargets(v === "" ? [] : [v])}
        />
      );
  }

  const summary = limitOn
    ? `Include only ${direction === "desc" ? "Top" : "Bottom"} ${count} of ${column}`
    : column
      ? `Include only data where \`${column}\` ${compareLabel(compare)} ${targetsText(targets)}`
      : "";

  return (
    <Modal
      open={target !== null}
      onClose={onClose}
      title="Data slicer"
      action={{ text: "Save", onClick: save, disabled: saveDisabled }}
      closeText="Cancel"
      testId="slicer-editor"
      numbers={entries}
    >
      <Box sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
        <Typography sx={{ fontWeight: 700, fontSize: 13 }}>Column</Typography>
        <SearchSelect<string>
          options={sorted.map((c) => ({ label: c.name, value: c.name }))}
          value={column || null}
          onChange={changeColumn}
          width="100%"
          testId="slicer-column"
        />
        {showLimit && (
          <Box data-testid="slicer-limit" sx={{ display: "flex", alignItems: "center", gap: 1 }}>
            <FormControlLabel
              control={<Checkbox checked={limitOn} onChange={(e) => setLimitOn(e.target.checked)} />}
              label="Limit"
            />
            <Select
              size="small"
              value={direction}
              onChange={(e) => setDirection(e.target.value as "asc" | "desc")}
              disabled={!limitOn}
            >
              <MenuItem value="desc">Top</MenuItem>
              <MenuItem value="asc">Bottom</MenuItem>
            </Select>
            <Select size="small" value={count} onChange={(e) => setCount(Number(e.target.value))} disabled={!limitOn}>
              {LIMITS.map((n) => (
                <MenuItem key={n} value={n}>
                  {n}
                </MenuItem>
              ))}
            </Select>
          </Box>
        )}
        {column && !limitOn && (
          <>
            <Typography sx={{ fontWeight: 700, fontSize: 13 }}>Compare type</Typography>
            <CompareSelect type={type} value={compare} onChange={changeCompare} testId="slicer-compare" />
            <Box sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
              <ColumnTypeIcon type={type} />
              <Typography sx={{ fontWeight: 700, fontSize: 13 }}>
                {type === "Date" ? "Date" : multi ? "Values" : "Value"}
              </Typography>
            </Box>
            {values}
            {note && (
              <Typography data-testid="slicer-note" sx={{ fontSize: 12, color: "text.secondary" }}>
                {note}
              </Typography>
            )}
          </>
        )}
        {summary && (
          <Box>
            <Typography sx={{ fontWeight: 700, fontSize: 13 }}>Summary</Typography>
            <Typography data-testid="slicer-summary" sx={{ fontSize: 13 }}>
              {summary}
            </Typography>
          </Box>
        )}
      </Box>
    </Modal>
  );
}
