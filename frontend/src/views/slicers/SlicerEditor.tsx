import { useMemo, useState } from "react";
import { Box, Checkbox, FormControlLabel, MenuItem, Select, Typography } from "@mui/material";
import { Modal } from "../../shared/components/Modal";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { ColumnTypeIcon } from "../../shared/components/misc";
import { compareColumns } from "../../shared/format";
import { useColumns } from "../../frame/providers/Columns";
import { useSettings } from "../../frame/providers/Settings";
import { useSlicers } from "../../frame/providers/Slicers";
import {
  compareLabel,
  criterionEquals,
  fitCompare,
  fitTargets,
  makeCriterion,
  targetsText,
  type Criterion,
  type LimitSlicer,
} from "../../domain/criteria";
import { CategoryPicker, toggle } from "./CategoryPicker";
import {
  CompareSelect,
  DateValueField,
  MultiValueField,
  NumberValueField,
  SingleValueField,
  useDistinctValues,
  useFitAfterColumnChange,
} from "../../shared/components/ValueInputs";

export type SlicerEditTarget =
  { kind: "new" } | { kind: "criterion"; index: number; criterion: Criterion } | { kind: "limit"; slicer: LimitSlicer };

const LIMITS = [5, 10, 25, 50, 75, 100];

/** The slicer dialog: a criterion on any column, or the top-or-bottom limit on a number column. */
export function SlicerEditor({ target, onClose }: { target: SlicerEditTarget | null; onClose: () => void }) {
  const { columns, getDistinctColumnValues } = useColumns();
  const { setHighlightedColumn } = useSettings();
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
  const [targets, setTargets] = useState<string[]>(
    target?.kind === "criterion" ? [...(target.criterion.Target ?? [])] : [],
  );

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
  };

  const criterion = column ? makeCriterion({ name: column, type }, compare, targets) : null;
  const unchanged = target?.kind === "criterion" && criterion !== null && criterionEquals(criterion, target.criterion);
  const saveDisabled = limitOn
    ? column === "" || type !== "Number"
    : column === "" || targets.length === 0 || targets[0] === "" || unchanged;

  const save = () => {
    if (saveDisabled || !column) return;
    setHighlightedColumn(column);
    if (limitOn) addLimitSlicer({ sort_direction: direction, sort_column: { name: column, type }, limit: count });
    else if (target?.kind === "criterion") otherCriterionEdit(criterion!, target.index);
    else otherCriterionAdd(criterion!);
    onClose();
  };

  const multi = ["Text", "ID", "OldABC", "NewABC"].includes(type) && (compare === "Equal" || compare === "NotEqual");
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
            <CompareSelect type={type} value={compare} onChange={setCompare} testId="slicer-compare" />
            <Box sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
              <ColumnTypeIcon type={type} />
              <Typography sx={{ fontWeight: 700, fontSize: 13 }}>
                {type === "Date" ? "Date" : multi ? "Values" : "Value"}
              </Typography>
            </Box>
            {values}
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
