import { useEffect, useMemo, useState } from "react";
import { Box, IconButton, Tooltip, Typography } from "@mui/material";
import ContentCopyIcon from "@mui/icons-material/ContentCopy";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutline";
import { useColumns } from "../../state/Columns";
import { Button } from "../../shared/components/Button";
import { SearchSelect } from "../../shared/components/SearchSelect";
import {
  CompareSelect,
  DateValueField,
  MultiValueField,
  SingleValueField,
  useDistinctValues,
  useFitAfterColumnChange,
} from "../../shared/components/ValueInputs";
import { NumberTargetsField } from "../../shared/components/NumberInputs";
import { useProjectNumberFormat } from "../../state/Settings";
import {
  firstIsOr,
  fitCompare,
  fitTargets,
  withFirstAnd,
  withPlainNumbers,
  type Criterion,
} from "../../domain/criteria";
import { OrFirstNotice } from "../../shared/components/OrFirstNotice";

export interface CriterionRowProps {
  criterion: Criterion;
  first: boolean;
  /** Columns a criterion may use. */
  columns: readonly { name: string; type: string }[];
  onChange: (c: Criterion) => void;
  onDuplicate: () => void;
  onDelete: () => void;
}

/** One criterion of a custom category: logic, column, comparison and target values. */
export function CriterionRow({ criterion, first, columns, onChange, onDuplicate, onDelete }: CriterionRowProps) {
  const { getDistinctColumnValues } = useColumns();
  const column = criterion.Column?.Name ?? "";
  const type = columns.find((c) => c.name === column)?.type ?? criterion.Column?.ColumnType ?? "";
  const known = useDistinctValues(column, type, getDistinctColumnValues);
  const targets = criterion.Target ?? [];
  const options = useMemo(
    () => [...columns].sort((a, b) => a.name.localeCompare(b.name)).map((c) => ({ label: c.name, value: c.name })),
    [columns],
  );

  // After a change of column, targets that are not among its values are dropped once they are known.
  const columnChosen = useFitAfterColumnChange(column, known, (values) => {
    const kept = fitTargets(type, targets, values);
    if (kept.length !== targets.length) onChange({ ...criterion, Target: kept });
  });

  const set = (patch: Partial<Criterion>) => onChange({ ...criterion, ...patch });
  const multi =
    !["Date", "Number"].includes(type) && (criterion.CompareType === "Equal" || criterion.CompareType === "NotEqual");
  let values: React.ReactNode;
  if (type === "Date")
    values = <DateValueField value={targets[0] ?? ""} onChange={(v) => set({ Target: v === null ? [] : [v] })} />;
  else if (type === "Number") values = <NumberTargetsField targets={targets} onChange={(t) => set({ Target: t })} />;
  else if (multi)
    values = <MultiValueField options={known ?? []} value={targets} onChange={(t) => set({ Target: t })} />;
  else
    values = (
      <SingleValueField
        options={known ?? []}
        value={targets[0] ?? ""}
        onChange={(v) => set({ Target: v === "" ? [] : [v] })}
      />
    );

  return (
    <Box
      data-testid="criterion-row"
      sx={{
        display: "flex",
        alignItems: "center",
        gap: 1,
        flexWrap: "wrap",
        py: 0.5,
        borderBottom: "1px solid #eef0f2",
        ...(targets.length === 0 ? { "& .value-field": { outline: "1px solid #dc2626" } } : {}),
      }}
    >
      <Box sx={{ width: 110, display: "flex", alignItems: "center", gap: 0.5 }}>
        {first ? (
          <Typography sx={{ fontSize: 13, fontWeight: 700, px: 1 }}>-</Typography>
        ) : (
          <>
            <Typography sx={{ fontSize: 13, fontWeight: 700 }}>
              {criterion.LogicOperator === "OR" ? "OR" : "AND"}
            </Typography>
            <Button
              variant="plain"
              onClick={() => set({ LogicOperator: criterion.LogicOperator === "OR" ? "AND" : "OR" })}
              sx={{ fontSize: 11, px: 0.5 }}
            >
              {criterion.LogicOperator === "OR" ? "Switch to AND" : "Switch to OR"}
            </Button>
          </>
        )}
      </Box>
      <SearchSelect<string>
        options={options}
        value={column || null}
        clearable={false}
        width={220}
        onChange={(name) => {
          const next = name ?? "";
          const nextType = columns.find((c) => c.name === next)?.type ?? "";
          columnChosen(next);
          onChange({
            ...criterion,
            Column: { Name: next, ColumnType: nextType },
            CompareType: fitCompare(nextType, criterion.CompareType),
            Target: fitTargets(nextType, targets, null),
          });
        }}
      />
      <CompareSelect
        type={type}
        value={criterion.CompareType}
        onChange={(v) => set({ CompareType: v })}
        testId="criterion-compare"
      />
      <Box className="value-field" sx={{ minWidth: 200, borderRadius: 1 }}>
        {values}
      </Box>
      <Tooltip title="Duplicate">
        <IconButton size="small" onClick={onDuplicate}>
          <ContentCopyIcon fontSize="small" />
        </IconButton>
      </Tooltip>
      <Tooltip title="Delete">
        <IconButton size="small" onClick={onDelete}>
          <DeleteOutlineIcon fontSize="small" />
        </IconButton>
      </Tooltip>
    </Box>
  );
}

/**
 * A list of criteria, each editable, duplicable and removable; the first one's logic is AND.
 * A list stored with OR first (its first criterion let every item through) is made AND first
 * as soon as it is shown, so that what is shown is what is saved, and says so. Numbers stored
 * as typed in the project's format become the plain numbers they read as, likewise.
 */
export function CriterionRows({
  criteria,
  columns,
  onChange,
}: {
  criteria: readonly Criterion[];
  columns: CriterionRowProps["columns"];
  onChange: (list: Criterion[]) => void;
}) {
  const format = useProjectNumberFormat();
  const orFirst = firstIsOr(criteria);
  const [appliedFirst, setAppliedFirst] = useState(orFirst);
  const typeOf = (c: Criterion) => columns.find((x) => x.name === c.Column?.Name)?.type ?? c.Column?.ColumnType ?? "";
  const plain = format === null ? [...criteria] : criteria.map((c) => withPlainNumbers(c, typeOf(c), format));
  const retyped = plain.some((c, i) => c !== criteria[i]);
  const fixed = orFirst || retyped ? withFirstAnd(plain) : null;
  useEffect(() => {
    if (fixed === null) return;
    if (orFirst) setAppliedFirst(true);
    onChange(fixed);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per list that needs it; `fixed` follows from these
  }, [orFirst, retyped, criteria, onChange]);
  // Changes start from the list as shown: its first row is AND even when stored otherwise.
  const shown = withFirstAnd(plain);
  const change = (list: Criterion[]) => onChange(withFirstAnd(list));
  return (
    <>
      {appliedFirst && <OrFirstNotice />}
      {shown.map((c, i) => (
        <CriterionRow
          key={i}
          criterion={c}
          first={i === 0}
          columns={columns}
          onChange={(n) => change(shown.map((x, j) => (j === i ? n : x)))}
          onDuplicate={() => change([...shown.slice(0, i + 1), structuredClone(c), ...shown.slice(i + 1)])}
          onDelete={() => change(shown.filter((_x, j) => j !== i))}
        />
      ))}
    </>
  );
}
