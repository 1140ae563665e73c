import { Box, Checkbox, Tooltip, Typography } from "@mui/material";
import InfoOutlinedIcon from "@mui/icons-material/InfoOutlined";
import { useModelColumns } from "./useModelColumns";
import { GRAPH_COLORS as C } from "./graphColors";
import { useTransactionData, type E2ESettings } from "../../state/TransactionData";

const LINES: { column: keyof E2ESettings; show: keyof E2ESettings; color: string; dash?: string }[] = [
  { column: "master_data_reorder_column", show: "show_reorder_point_graph", color: C.reorderPoint },
  { column: "master_data_safety_column", show: "show_safety_stock_graph", color: C.safetyStock, dash: "5 6" },
  { column: "master_data_max_column", show: "show_max_stock_graph", color: C.maxStock, dash: "10 10" },
];

/** Switches the policy lines whose columns are set. */
export function PolicyLineLegend() {
  const { transactionSettings: s, updateTransactionSettings } = useTransactionData();
  const { formulas } = useModelColumns();
  if (!s) return null;
  return (
    <Box data-testid="policy-legend" sx={{ display: "flex", justifyContent: "center", gap: 3, flexWrap: "wrap" }}>
      {LINES.filter((l) => String(s[l.column] ?? "") !== "").map((l) => {
        const name = String(s[l.column]);
        const on = !!s[l.show];
        return (
          <Box key={l.column} sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
            <svg width={22} height={10} aria-hidden>
              <line
                x1={0}
                y1={5}
                x2={22}
                y2={5}
                stroke={on ? l.color : "#555"}
                strokeWidth={2}
                strokeDasharray={l.dash}
              />
            </svg>
            <Checkbox
              size="small"
              checked={on}
              inputProps={{ "aria-label": name }}
              onChange={(e) => void updateTransactionSettings({ [l.show]: e.target.checked })}
            />
            <Typography sx={{ fontSize: 13 }}>{name}</Typography>
            {formulas.has(name) && formulas.get(name) !== "" && (
              <Tooltip title={formulas.get(name)}>
                <InfoOutlinedIcon sx={{ fontSize: 15, color: "grey.600" }} />
              </Tooltip>
            )}
          </Box>
        );
      })}
    </Box>
  );
}
