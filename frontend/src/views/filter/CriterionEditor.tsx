import { useMemo } from "react";
import { Box, Typography } from "@mui/material";
import { Button } from "../../shared/components/Button";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { ColumnTypeIcon } from "../../shared/components/misc";
import { compareColumns } from "../../format/format";
import { useColumns } from "../../state/Columns";
import {
  compareLabel,
  fitCompare,
  fitTargets,
  makeCriterion,
  targetsText,
  type Criterion,
} from "../../domain/criteria";
import {
  CompareSelect,
  DateValueField,
  MultiValueField,
  SingleValueField,
  useDistinctValues,
  useFitAfterColumnChange,
} from "../../shared/components/ValueInputs";
import { NumberTargetsField } from "../../shared/components/NumberInputs";

export interface EditorDraft {
  logic: string;
  column: string;
  compare: string;
  targets: string[];
}

export const emptyDraft: EditorDraft = { logic: "AND", column: "", compare: "Equal", targets: [] };

export function draftOf(c: Criterion): EditorDraft {
  return {
    logic: c.LogicOperator || "AND",
    column: c.Column?.Name ?? "",
    compare: c.CompareType || "Equal",
    targets: [...(c.Target ?? [])],
  };
}

export function criterionOf(d: EditorDraft, type: string): Criterion {
  return makeCriterion({ name: d.column, type }, d.compare, d.targets, d.logic);
}

/** "Include only rows in the filter where `Col` = {a, b}" (OR: "Add rows to ..."). */
export function summaryText(d: EditorDraft): string {
  return `${d.logic === "OR" ? "Add rows to " : "Include only rows in "}the filter where \`${d.column}\` ${compareLabel(d.compare)} ${targetsText(d.targets)}`;
}

/**
 * One pre-filter criterion: logic operator, import column, compare type and targets. The
 * first criterion of the list is always AND: it offers no switch.
 */
export function CriterionEditor({
  draft,
  first = false,
  onChange,
}: {
  draft: EditorDraft;
  first?: boolean;
  onChange: (d: EditorDraft) => void;
}) {
  const { importColumns, getRawDistinctColumnValues } = useColumns();
  const sorted = useMemo(() => [...importColumns].sort(compareColumns), [importColumns]);
  const type = importColumns.find((c) => c.name === draft.column)?.type ?? "";
  const known = useDistinctValues(draft.column, type, getRawDistinctColumnValues);
  // After a change of column, targets that do not fit it are dropped once its values are known.
  const columnChosen = useFitAfterColumnChange(draft.column, known, (values) => {
    const kept = fitTargets(type, draft.targets, values);
    if (kept.length !== draft.targets.length) onChange({ ...draft, targets: kept });
  });

  const set = (patch: Partial<EditorDraft>) => onChange({ ...draft, ...patch });
  const multi = !["Date", "Number"].includes(type) && (draft.compare === "Equal" || draft.compare === "NotEqual");
  let values: React.ReactNode = null;
  if (draft.column) {
    if (type === "Date")
      values = (
        <DateValueField value={draft.targets[0] ?? ""} onChange={(v) => set({ targets: v === null ? [] : [v] })} />
      );
    else if (type === "Number")
      values = <NumberTargetsField targets={draft.targets} onChange={(targets) => set({ targets })} />;
    else if (multi)
      values = <MultiValueField options={known ?? []} value={draft.targets} onChange={(t) => set({ targets: t })} />;
    else
      values = (
        <SingleValueField
          options={known ?? []}
          value={draft.targets[0] ?? ""}
          onChange={(v) => set({ targets: v === "" ? [] : [v] })}
        />
      );
  }

  return (
    <Box data-testid="criterion-editor" sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
        <Typography sx={{ fontWeight: 700 }}>{draft.logic === "OR" ? "OR" : "AND"}</Typography>
        {!first && (
          <Button onClick={() => set({ logic: draft.logic === "OR" ? "AND" : "OR" })}>
            {draft.logic === "OR" ? "Switch to AND" : "Switch to OR"}
          </Button>
        )}
      </Box>
      <SearchSelect<string>
        options={sorted.map((c) => ({ label: c.name, value: c.name }))}
        value={draft.column || null}
        onChange={(name) => {
          const next = name ?? "";
          const nextType = importColumns.find((c) => c.name === next)?.type ?? "";
          columnChosen(next);
          onChange({
            ...draft,
            column: next,
            compare: fitCompare(nextType, draft.compare),
            targets: fitTargets(nextType, draft.targets, null),
          });
        }}
        width="100%"
        testId="filter-column"
      />
      {draft.column && (
        <>
          <CompareSelect
            type={type}
            value={draft.compare}
            onChange={(compare) => set({ compare })}
            testId="filter-compare"
          />
          <Box sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
            <ColumnTypeIcon type={type} />
            {values}
          </Box>
          <Box>
            <Typography sx={{ fontWeight: 700, fontSize: 13 }}>Summary</Typography>
            <Typography data-testid="filter-summary" sx={{ fontSize: 13 }}>
              {summaryText(draft)}
            </Typography>
          </Box>
        </>
      )}
    </Box>
  );
}
