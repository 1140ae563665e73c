import { useCallback, useMemo, useRef, useState } from "react";
import { Box, CircularProgress, Typography } from "@mui/material";
import ArrowUpwardIcon from "@mui/icons-material/ArrowUpward";
import ArrowDownwardIcon from "@mui/icons-material/ArrowDownward";
import type { app } from "../../bridge/records";
import { ColumnTypeIcon } from "../../shared/components/misc";
import { errorText, formatCell } from "../../format/format";
import { VirtualGrid, usePagedRows, type GridColumn, type Row, type RowLook } from "../../shared/grid";
import { clickSort, sortState } from "../../domain/sort";
import { useTransactionData } from "../../state/TransactionData";

const EXCLUDED = "This transaction is not included in graph calculations";

/** Rows that the graph filter leaves out are grey and italic, with a tooltip. */
export function transactionRowLook(row: Row | undefined): RowLook | undefined {
  if (!row) return undefined;
  const inGraph = row["_in_graph"];
  return inGraph === 0 || inGraph === "0" || inGraph === false ? { muted: true, title: EXCLUDED } : undefined;
}

/** The shared grid over the item's transactions: pages of 200, sort kept in the settings. */
export function TransactionGrid({ scale }: { scale: number }) {
  const { referenceVal, transactionSettings, loadData, updateTransactionSettings } = useTransactionData();
  const sort = sortState(transactionSettings);
  const loader = useMemo(() => {
    if (referenceVal === null || !transactionSettings) return null;
    return (offset: number, limit: number) =>
      loadData(limit, offset, sort.column, sort.direction, "", "").then((d) => d ?? ({} as app.DataHolder));
    // the settings document takes part so that any write reloads from the first row
  }, [referenceVal, transactionSettings, loadData]);
  // a table that cannot be read (its graph filter cannot be converted, ...) says why
  const [error, setError] = useState("");
  const pages = usePagedRows<app.DataHolder>(loader, {
    onFirst: () => setError(""),
    onFirstError: (err) => setError(errorText(err, "The transactions could not be read")),
  });
  const first = pages.first;
  const setSort = useCallback(
    (name: string) => {
      const next = clickSort(sort, name);
      void updateTransactionSettings({ sort_column: next.column, sort_direction: next.direction });
    },
    [sort, updateTransactionSettings],
  );
  const columns = useMemo<GridColumn[]>(
    () =>
      (first?.columns ?? [])
        .filter((c) => c.name !== "_in_graph")
        .map((c) => ({
          id: c.name,
          width: 150,
          align: c.type === "Number" ? ("right" as const) : ("left" as const),
          headerTitle: c.name,
          onHeaderClick: () => setSort(c.name),
          header: (
            <Box sx={{ display: "flex", alignItems: "center", gap: 0.5, minWidth: 0 }}>
              {sort.column === c.name &&
                (sort.direction === "asc" ? (
                  <ArrowUpwardIcon sx={{ fontSize: "1.1em" }} />
                ) : (
                  <ArrowDownwardIcon sx={{ fontSize: "1.1em" }} />
                ))}
              <ColumnTypeIcon type={c.type} />
              <Box component="span" sx={{ overflow: "hidden", textOverflow: "ellipsis" }}>
                {c.name}
              </Box>
            </Box>
          ),
          cell: (row: Row | undefined) => (row ? formatCell(row[c.name], c.type, false) : null),
        })),
    [first, sort.column, sort.direction, setSort],
  );
  const scrollRef = useRef<HTMLDivElement | null>(null);
  return (
    <Box ref={scrollRef} sx={{ position: "relative", height: "100%" }}>
      {error && (
        <Typography data-testid="transactions-error" sx={{ fontSize: 13, color: "error.main", mb: 0.5 }}>
          {error}
        </Typography>
      )}
      <VirtualGrid
        columns={columns}
        rowCount={first?.row_count ?? 0}
        rowAt={pages.rowAt}
        onRangeChange={pages.ensureRange}
        version={pages.version}
        resetKey={pages.generation}
        rowLook={transactionRowLook}
        testId="transaction-data-infinite-scroll"
        scale={scale}
      />
      {pages.loading && (
        <Box sx={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center" }}>
          <CircularProgress data-testid="transactions-loading" />
        </Box>
      )}
    </Box>
  );
}
