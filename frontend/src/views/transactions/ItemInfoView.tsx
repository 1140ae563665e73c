import { useEffect, useState } from "react";
import { Box, CircularProgress, Tooltip, Typography } from "@mui/material";
import type { app } from "../../bridge/records";
import { useColumns } from "../../state/Columns";
import { Button } from "../../shared/components/Button";
import { DecimalsButton } from "../../shared/components/ViewButtons";
import { formatCell } from "../../format/format";
import { colors } from "../../shared/palette";
import { fetchItemRow } from "../../domain/fetchRows";
import { hiddenColumns, splitHalf } from "../../domain/transactionItem";
import { ItemInfoLayoutEditor } from "./ItemInfoLayoutEditor";
import { useTransactionData } from "../../state/TransactionData";
import { useInfoLayout } from "./useInfoLayout";

/** The item's row of some columns: null while loading or when the list is empty. */
function useItemRow(names: string[], enabled = true): { answer: app.DataHolder | null; loading: boolean } {
  const { referenceVal } = useTransactionData();
  const { idColumn } = useColumns();
  const [answer, setAnswer] = useState<app.DataHolder | null>(null);
  const [loading, setLoading] = useState(false);
  const key = names.join("\u0000");
  useEffect(() => {
    setAnswer(null);
    if (!enabled || !idColumn || referenceVal === null || names.length === 0) return;
    let live = true;
    setLoading(true);
    fetchItemRow(idColumn, referenceVal, { columns: names })
      .then(
        (d) => live && setAnswer(d),
        (err: unknown) => console.error("error loading the item's values", err),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [key, referenceVal, idColumn, enabled]);
  return { answer, loading };
}

/** Name and value rows of the answer's columns that were asked for, in the answer's order. */
export function ItemInfoTable({ names, decimals, testId }: { names: string[]; decimals: boolean; testId: string }) {
  const { answer, loading } = useItemRow(names);
  if (loading && names.length > 0) return <CircularProgress size={20} />;
  const row = answer?.rows?.[0];
  if (!row) return null;
  const asked = new Set(names);
  const cols = (answer?.columns ?? []).filter((c) => asked.has(c.name));
  return (
    <Box component="table" data-testid={testId} sx={{ borderCollapse: "collapse", width: "100%", fontSize: 13 }}>
      <tbody>
        {cols.map((c, i) => (
          <Box component="tr" key={c.name} sx={{ background: i % 2 === 0 ? "#fff" : colors.ombrelGray[100] }}>
            <Box component="td" sx={{ px: 1, py: 0.5, width: "45%", maxWidth: 0 }}>
              <Tooltip title={c.name}>
                <Typography noWrap sx={{ fontSize: 13, fontWeight: 600 }}>
                  {c.name}
                </Typography>
              </Tooltip>
            </Box>
            <Box component="td" sx={{ px: 1, py: 0.5 }}>
              {formatCell(row[c.name], c.type, decimals)}
            </Box>
          </Box>
        ))}
      </tbody>
    </Box>
  );
}

/** The item's master data in two tables, the rest behind "Show more"; a layout editor in edit mode. */
export function ItemInfoView({ editMode }: { editMode: boolean }) {
  const { columnNames } = useColumns();
  const { info, layout, write } = useInfoLayout();
  const [open, setOpen] = useState(false);
  const decimals = !!info?.decimals;
  if (editMode) return <ItemInfoLayoutEditor />;
  const hidden = hiddenColumns(columnNames, layout);
  const bothEmpty = layout.left.length === 0 && layout.right.length === 0;
  const showMore = open || bothEmpty;
  const [first, rest] = splitHalf(hidden);
  return (
    <Box data-testid="item-info" sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
      <Box>
        <DecimalsButton on={decimals} onToggle={() => void write({ decimals: !decimals })} />
      </Box>
      <Box sx={{ display: "flex", gap: 3, alignItems: "flex-start" }}>
        <Box sx={{ flex: 1 }}>
          <ItemInfoTable names={layout.left} decimals={decimals} testId="info-left" />
        </Box>
        <Box sx={{ flex: 1 }}>
          <ItemInfoTable names={layout.right} decimals={decimals} testId="info-right" />
        </Box>
      </Box>
      {hidden.length > 0 && (
        <>
          {!bothEmpty && (
            <Box>
              <Button variant="plain" onClick={() => setOpen((o) => !o)}>
                {open ? "Hide" : "Show more"}
              </Button>
            </Box>
          )}
          {showMore && (
            <Box sx={{ display: "flex", gap: 3, alignItems: "flex-start" }}>
              <Box sx={{ flex: 1 }}>
                <ItemInfoTable names={first} decimals={decimals} testId="info-more-1" />
              </Box>
              <Box sx={{ flex: 1 }}>
                <ItemInfoTable names={rest} decimals={decimals} testId="info-more-2" />
              </Box>
            </Box>
          )}
        </>
      )}
    </Box>
  );
}
