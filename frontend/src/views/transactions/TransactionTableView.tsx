import { useMemo, useRef, useState } from "react";
import { Alert, Box, Tooltip } from "@mui/material";
import InfoOutlinedIcon from "@mui/icons-material/InfoOutlined";
import ViewColumnIcon from "@mui/icons-material/ViewColumn";
import { useLoading } from "../../state/Loading";
import { useSharedZoom } from "../../state/Zoom";
import { Button } from "../../shared/components/Button";
import { ZoomControl } from "../../shared/components/ZoomControl";
import { drilldownUnion } from "../../domain/transactionSetup";
import { ColumnPicker } from "./ColumnPicker";
import { TransactionColumnsDialog } from "./TransactionColumnsDialog";
import { TransactionGrid } from "./TransactionGrid";
import { useTransactionData } from "../../state/TransactionData";
import { useDrilldownColumns } from "./useDrilldownColumns";

const REFERENCE_INFO = "Column identifying the item (matches the ID column in master data)";

/** The item's procurement and sale transactions, or the reference column choice while none is set. */
export function TransactionTableView() {
  const { transactionSettings, updateTransactionSettings } = useTransactionData();
  const { isLoading } = useLoading();
  const byTable = useDrilldownColumns();
  const available = useMemo(() => drilldownUnion(byTable), [byTable]);
  const [dialog, setDialog] = useState(false);
  const zoomRef = useRef<HTMLSpanElement | null>(null);
  const { zoom } = useSharedZoom();

  if (!transactionSettings?.reference_id_column) {
    return (
      <Alert
        severity="warning"
        data-testid="reference-missing"
        sx={{ alignItems: "center", "& .MuiAlert-message": { display: "flex", alignItems: "center", gap: 1.5 } }}
      >
        Reference ID column not configured
        <Tooltip title={REFERENCE_INFO}>
          <InfoOutlinedIcon sx={{ fontSize: 18 }} />
        </Tooltip>
        <ColumnPicker
          columns={available}
          value=""
          placeholder="Select Reference ID column"
          onChange={(name) => {
            if (name && !isLoading) void updateTransactionSettings({ reference_id_column: name });
          }}
          testId="reference-select"
        />
      </Alert>
    );
  }

  return (
    <Box data-testid="transaction-table" sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
      <Box>
        <Button variant="plain" title="Show/Hide columns" onClick={() => setDialog(true)}>
          <ViewColumnIcon sx={{ fontSize: 16, verticalAlign: "middle" }} /> Show/Hide Columns
        </Button>
      </Box>
      <Box sx={{ height: "calc(100vh - 450px)", minHeight: 200 }}>
        <TransactionGrid scale={Math.max(zoom, 75) / 100} />
      </Box>
      <Box sx={{ display: "flex", justifyContent: "flex-end" }}>
        <ZoomControl target={zoomRef} options={{ minimum: 75 }} />
        <span ref={zoomRef} hidden />
      </Box>
      {dialog && <TransactionColumnsDialog available={available} onClose={() => setDialog(false)} />}
    </Box>
  );
}
