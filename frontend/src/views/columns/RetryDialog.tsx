// Shown when the backend refuses an import for repeated IDs or failed conversions: the user picks
// aggregations, other column types or default values and saves again.

import { useEffect, useRef, useState } from "react";
import { Box, Tooltip, Typography } from "@mui/material";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Modal } from "../../shared/components/Modal";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { ERROR_RED } from "../../shared/palette";
import { aggregatedColumns, duplicateRows, type TypedColumn } from "./aggregations";
import { aggregationChoices } from "./options";
import { PlainSelect, typeOptions } from "./Select";
import { DateFormatHint } from "./DateFormatHint";
import { DecimalSeparatorHint } from "./DecimalSeparatorHint";

export interface Refusal {
  /** ID value to its count; null when IDs did not repeat. */
  repeated: Record<string, number> | null;
  /** Column to its failing cell texts; null when every cell converted. */
  failures: Record<string, string[]> | null;
  /** The failing rows; the backend sends a bounded number. */
  failedRows: string[][];
  /**
   * The names of each failing row's cells, in order: the columns as the save inserted them,
   * which need not be the order of the file or of the stored columns.
   */
  rowColumns: string[];
  /** How many rows failed in all, when the backend tells. */
  totalRows: number | null;
  /** Why Number cells failed when they are written with the other decimal separator; else null. */
  advice: string | null;
}

export interface RetryDialogProps {
  open: boolean;
  refusal: Refusal;
  columns: readonly TypedColumn[];
  aggregations: Record<string, string>;
  onAggregationChange: (column: string, fn: string) => void;
  onTypeChange: (column: string, type: string) => void;
  onSave: (useDefaults: boolean) => void;
  onCancel: () => void;
  /** The import's date format; with onDateFormatChange failing dates offer to change it. */
  dateFormat?: string;
  onDateFormatChange?: (format: string) => void;
  /** The import's decimal separator; with onDecimalSeparatorChange the advice offers to change it. */
  decimalSeparator?: string;
  onDecimalSeparatorChange?: (separator: string) => void;
}

/** The failures of the columns typed Date; null when none of them failed. */
function dateFailures(refusal: Refusal, typeOf: (name: string) => string): Record<string, string[]> | null {
  const entries = Object.entries(refusal.failures ?? {}).filter(([name]) => typeOf(name) === "Date");
  return entries.length === 0 ? null : Object.fromEntries(entries);
}

const DEFAULTS_TIP = "Click to use default values for failing cells.\nNumber columns: 0 \nDate columns: 01-01-1901";
const ROW_HEIGHT = 29;

export function RetryDialog(props: RetryDialogProps) {
  const { open, refusal, onSave, onCancel } = props;
  const steps: ("aggregate" | "convert")[] = [];
  if (refusal.repeated) steps.push("aggregate");
  if (refusal.failures) steps.push("convert");
  const [step, setStep] = useState(0);
  const [typeChanged, setTypeChanged] = useState(false);
  const [showDuplicates, setShowDuplicates] = useState(false);

  // A new refusal starts at its first step.
  useEffect(() => {
    setStep(0);
    setTypeChanged(false);
  }, [refusal]);

  const current = steps[Math.min(step, steps.length - 1)];
  const last = step >= steps.length - 1;
  const count = steps.length > 1 ? ` (${step + 1}/${steps.length})` : "";
  const title = (current === "aggregate" ? "Data aggregation" : "Column type conversion failed") + count;

  const primary = last
    ? { text: "Save", onClick: () => onSave(false), disabled: current === "convert" && !typeChanged }
    : { text: "Next", onClick: () => setStep(step + 1) };
  const secondary =
    current === "aggregate"
      ? { text: "View duplicate values", onClick: () => setShowDuplicates(true) }
      : { text: "Use default values", onClick: () => onSave(true), tooltip: DEFAULTS_TIP };

  return (
    <>
      <Modal
        open={open && steps.length > 0}
        onClose={onCancel}
        title={title}
        size="5xl"
        action={primary}
        secondaryAction={secondary}
        closeText="Cancel"
        testId="retry-dialog"
        confirmation
      >
        {current === "aggregate" ? (
          <AggregationStep {...props} />
        ) : (
          <ConversionStep
            {...props}
            onTypeChange={(c, t) => {
              setTypeChanged(true);
              props.onTypeChange(c, t);
            }}
            onDateFormatChange={
              props.onDateFormatChange &&
              ((f) => {
                setTypeChanged(true);
                props.onDateFormatChange?.(f);
              })
            }
            onDecimalSeparatorChange={
              props.onDecimalSeparatorChange &&
              ((sep) => {
                setTypeChanged(true);
                props.onDecimalSeparatorChange?.(sep);
              })
            }
          />
        )}
      </Modal>
      <Modal
        open={showDuplicates}
        onClose={() => setShowDuplicates(false)}
        title="Duplicate values"
        closeText="Close"
        testId="duplicates-dialog"
        zIndex={1500}
      >
        <Box component="table" sx={{ borderCollapse: "collapse", width: "100%", fontSize: 13 }}>
          <thead>
            <tr>
              <Box component="th" sx={{ textAlign: "left" }}>
                {props.columns
                  .filter((c) => c.type === "ID")
                  .map((c) => c.name)
                  .join("_")}
              </Box>
              <Box component="th" sx={{ textAlign: "right" }}>
                Count
              </Box>
            </tr>
          </thead>
          <tbody>
            {duplicateRows(refusal.repeated ?? {}).map(([id, n]) => (
              <tr key={id} data-duplicate={id}>
                <td>{id}</td>
                <Box component="td" sx={{ textAlign: "right" }}>
                  {n}
                </Box>
              </tr>
            ))}
          </tbody>
        </Box>
      </Modal>
    </>
  );
}

function AggregationStep({ columns, aggregations, onAggregationChange }: RetryDialogProps) {
  return (
    <Box data-testid="aggregation-step">
      <Typography sx={{ fontSize: 14, mb: 1.5 }}>
        The data contains non-unique values in the ID column(s) and must be aggregated.
      </Typography>
      <Box component="table" sx={{ borderCollapse: "collapse", width: "100%", fontSize: 13 }}>
        <thead>
          <tr>
            <Box component="th" sx={{ textAlign: "left" }}>
              Column
            </Box>
            <Box component="th" sx={{ textAlign: "left" }}>
              Function
            </Box>
          </tr>
        </thead>
        <tbody>
          {aggregatedColumns(columns).map((c) => (
            <tr key={c.name} data-aggregation={c.name}>
              <td>
                {c.name}{" "}
                <Box component="span" sx={{ color: "text.secondary" }}>
                  {c.type}
                </Box>
              </td>
              <td>
                <SearchSelect
                  options={aggregationChoices(c.type)}
                  value={aggregations[c.name] ?? null}
                  onChange={(v) => v !== null && onAggregationChange(c.name, v)}
                  width={200}
                  testId={`aggregation-${c.name}`}
                />
              </td>
            </tr>
          ))}
        </tbody>
      </Box>
    </Box>
  );
}

function ConversionStep({
  refusal,
  columns,
  onTypeChange,
  dateFormat,
  onDateFormatChange,
  decimalSeparator,
  onDecimalSeparatorChange,
}: RetryDialogProps) {
  const failing = Object.keys(refusal.failures ?? {});
  const idName = columns.find((c) => c.type === "ID")?.name ?? "";
  const index = (name: string) => refusal.rowColumns.indexOf(name);
  const idIndex = index(idName);
  const typeOf = (name: string) => columns.find((c) => c.name === name)?.type ?? "Text";
  const scroller = useRef<HTMLDivElement | null>(null);
  const rows = refusal.failedRows;
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 20,
  });
  const grid = `60px 160px repeat(${failing.length}, minmax(140px, 1fr))`;
  const cell = {
    px: 1,
    height: ROW_HEIGHT,
    display: "flex",
    alignItems: "center",
    overflow: "hidden",
    whiteSpace: "nowrap",
  };
  return (
    <Box data-testid="conversion-step">
      <Typography sx={{ fontSize: 14 }}>
        Type conversion for the columns shown below failed.{" "}
        <Box component="span" sx={{ color: "text.secondary" }}>
          Failing values are highlighted
        </Box>
      </Typography>
      {refusal.advice && (
        <DecimalSeparatorHint
          advice={refusal.advice}
          separator={decimalSeparator}
          onChange={onDecimalSeparatorChange}
        />
      )}
      <Typography sx={{ fontSize: 14, mt: refusal.advice ? 1.5 : 0 }}>
        Change column types or choose to use default values for the failing cells.{" "}
        <Box component="span" sx={{ color: "text.secondary" }}>
          Number columns: 0, Date columns: 01-01-1901
        </Box>
      </Typography>
      {onDateFormatChange && dateFailures(refusal, typeOf) && (
        <DateFormatHint
          failures={dateFailures(refusal, typeOf)!}
          format={dateFormat ?? ""}
          onChange={onDateFormatChange}
        />
      )}
      <Box ref={scroller} sx={{ mt: 1.5, maxHeight: 420, overflow: "auto", fontSize: 13 }}>
        <Box sx={{ position: "sticky", top: 0, background: "#fff", zIndex: 1 }}>
          <Box sx={{ display: "grid", gridTemplateColumns: grid, fontWeight: 700 }}>
            <Tooltip title="Go to top">
              <Box sx={{ ...cell, cursor: "pointer" }} onClick={() => scroller.current?.scrollTo?.({ top: 0 })}>
                {refusal.totalRows ?? rows.length}
              </Box>
            </Tooltip>
            <Box sx={cell}>{idName}</Box>
            {failing.map((name) => (
              <Box key={name} sx={cell}>
                {name}
              </Box>
            ))}
          </Box>
          <Box sx={{ display: "grid", gridTemplateColumns: grid }}>
            <Box sx={cell} />
            <Box sx={cell}>ID</Box>
            {failing.map((name) => (
              <Box key={name} sx={{ ...cell, height: 40 }}>
                <PlainSelect
                  value={typeOf(name)}
                  options={typeOptions(["Number", "Text", "Date"])}
                  onChange={(t) => onTypeChange(name, t)}
                  width={120}
                  testId={`conversion-type-${name}`}
                />
              </Box>
            ))}
          </Box>
        </Box>
        <Box sx={{ position: "relative", height: virtual.getTotalSize() }}>
          {virtual.getVirtualItems().map((v) => {
            const row = rows[v.index];
            return (
              <Box
                key={v.key}
                data-failed-row={v.index}
                sx={{
                  position: "absolute",
                  top: v.start,
                  left: 0,
                  right: 0,
                  display: "grid",
                  gridTemplateColumns: grid,
                }}
              >
                <Box sx={cell}>{v.index}</Box>
                <Box sx={cell}>{idIndex >= 0 ? row[idIndex] : ""}</Box>
                {failing.map((name) => {
                  const value = row[index(name)] ?? "";
                  const bad = (refusal.failures?.[name] ?? []).includes(value);
                  return (
                    <Box
                      key={name}
                      sx={{ ...cell, color: bad ? ERROR_RED : undefined }}
                      data-failing={bad ? "" : undefined}
                    >
                      {value === "" ? (
                        <Box component="i" sx={{ color: "text.secondary" }}>
                          No value
                        </Box>
                      ) : (
                        value
                      )}
                    </Box>
                  );
                })}
              </Box>
            );
          })}
        </Box>
      </Box>
    </Box>
  );
}
