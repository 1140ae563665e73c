// The refusals of a save (repeated IDs, failed conversions) and the retry dialog they open,
// shared by every screen that saves a column setup. Refusal events count only while a save
// started here is running: a background update of the same project must not open the dialog.

import { useCallback, useEffect, useRef, useState } from "react";
import { listenAll, PageEvent } from "../../bridge/events";
import { errorText } from "../../format/format";
import { useLatest } from "../../shared/hooks";
import { toast } from "../../shared/toast";
import { fillAggregations, type TypedColumn } from "./aggregations";
import { RetryDialog, type Refusal } from "./RetryDialog";

export const NO_REFUSAL: Refusal = {
  repeated: null,
  failures: null,
  failedRows: [],
  rowColumns: [],
  totalRows: null,
  advice: null,
};

/**
 * The arguments after the failing rows: a retry token (text, empty for an update), the totals
 * of every failing row and cell (`{rows, cells}`), which the travelling rows may not hold, the
 * names of the rows' cells, and the advice about a decimal separator (text, empty without one).
 */
export function conversionExtras(rest: readonly unknown[]): {
  token: string | null;
  totalRows: number | null;
  rowColumns: string[];
  advice: string | null;
} {
  const texts = rest.filter((v): v is string => typeof v === "string");
  const token = texts[0];
  const totals = rest.find((v): v is { rows: unknown } => typeof v === "object" && v !== null && "rows" in v);
  const names = rest.find((v): v is string[] => Array.isArray(v) && v.every((n) => typeof n === "string"));
  const rows = totals?.rows;
  return {
    token: typeof token === "string" ? token : null,
    totalRows: typeof rows === "number" && Number.isFinite(rows) ? rows : null,
    rowColumns: names ?? [],
    advice: texts[1] || null,
  };
}

export interface RetryDialogSlot {
  onTypeChange: (column: string, type: string) => void;
  onSave: (useDefaults: boolean) => void;
  /** The import's date format; with onDateFormatChange failing dates offer to change it. */
  dateFormat?: string;
  onDateFormatChange?: (format: string) => void;
  /** The import's decimal separator; with onDecimalSeparatorChange the advice offers to change it. */
  decimalSeparator?: string;
  onDecimalSeparatorChange?: (separator: string) => void;
}

export function useRetry(columns: readonly TypedColumn[]) {
  const [refusal, setRefusal] = useState<Refusal>(NO_REFUSAL);
  const [open, setOpen] = useState(false);
  const [aggregate, setAggregate] = useState(false);
  const [aggregations, setAggregations] = useState<Record<string, string>>({});
  const [token, setToken] = useState("");
  const [refused, setRefused] = useState(false);
  const running = useRef(false);
  // The running save was refused for repeated IDs: the retry dialog asks how to aggregate.
  const asked = useRef(false);
  const columnsRef = useLatest(columns);

  // Refusals arrive as events before the save's call fails.
  useEffect(
    () =>
      listenAll([
        [
          PageEvent.ColumnTypeConversionFailed,
          (failures, failedRows, ...rest) => {
            if (!running.current) return;
            const extras = conversionExtras(rest);
            if (extras.token !== null) setToken(extras.token);
            setRefusal((r) => ({
              ...r,
              failures: (failures ?? {}) as Record<string, string[]>,
              failedRows: Array.isArray(failedRows) ? (failedRows as string[][]) : [],
              rowColumns: extras.rowColumns,
              totalRows: extras.totalRows,
              advice: extras.advice,
            }));
            setRefused(true);
            setOpen(true);
          },
        ],
        [
          PageEvent.IDColumnContainsDuplicateValues,
          (counts, t) => {
            if (!running.current) return;
            asked.current = true;
            if (typeof t === "string") setToken(t);
            setRefusal((r) => ({ ...r, repeated: (counts ?? {}) as Record<string, number> }));
            setAggregate(true);
            setAggregations((a) => fillAggregations(columnsRef.current, a));
            setRefused(true);
            setOpen(true);
          },
        ],
      ]),
    [columnsRef],
  );

  /** Runs a save: earlier refusal details are forgotten, and new refusals are taken while it runs. */
  const run = useCallback(async <T,>(save: () => Promise<T>): Promise<T> => {
    setRefusal(NO_REFUSAL);
    setOpen(false);
    asked.current = false;
    running.current = true;
    try {
      return await save();
    } finally {
      running.current = false;
    }
  }, []);

  /**
   * Shows why the last save failed; a refusal for repeated IDs is a question the retry dialog
   * asks, not an error.
   */
  const showFailure = useCallback((err: unknown, fallback: string) => {
    if (!asked.current) toast.error(errorText(err, fallback));
  }, []);

  /** Drops the aggregation choices (a cancelled retry, or a save that went through). */
  const clearAggregation = useCallback(() => {
    setAggregate(false);
    setAggregations({});
  }, []);

  /** Keeps the aggregation choices valid after a column's type changed. */
  const typeChanged = useCallback(
    (name: string, type: string) => {
      if (!aggregate) return;
      setAggregations((a) =>
        fillAggregations(
          columnsRef.current.map((c) => (c.name === name ? { name, type } : c)),
          a,
        ),
      );
    },
    [aggregate, columnsRef],
  );

  const dialog = ({
    onTypeChange,
    onSave,
    dateFormat,
    onDateFormatChange,
    decimalSeparator,
    onDecimalSeparatorChange,
  }: RetryDialogSlot) => (
    <RetryDialog
      open={open}
      refusal={refusal}
      columns={columns}
      aggregations={aggregations}
      onAggregationChange={(c, fn) => setAggregations((a) => ({ ...a, [c]: fn }))}
      onTypeChange={(c, t) => {
        onTypeChange(c, t);
        typeChanged(c, t);
      }}
      dateFormat={dateFormat}
      onDateFormatChange={onDateFormatChange}
      decimalSeparator={decimalSeparator}
      onDecimalSeparatorChange={onDecimalSeparatorChange}
      onSave={onSave}
      onCancel={() => {
        setOpen(false);
        clearAggregation();
      }}
    />
  );

  return {
    /** True while the retry dialog is shown. */
    open,
    aggregate,
    aggregations: aggregate ? aggregations : {},
    /** The retry token of the latest refusal of a new import; empty before one. */
    token,
    /** A refusal arrived during this screen's life: the project may need its data recalculated. */
    refused,
    run,
    showFailure,
    clearAggregation,
    typeChanged,
    dialog,
  };
}
