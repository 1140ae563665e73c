import { useEffect, useMemo, useState } from "react";
import { Box, Typography } from "@mui/material";
import { useLoading } from "../../state/Loading";
import {
  buildChartRows,
  chartPoints,
  defaultRange,
  startOfToday,
  visibleSeries,
  zoomTo,
  type ZoomWindow,
} from "../../domain/transactionGraph";
import { isSetupComplete } from "../../domain/transactionSetup";
import { ColumnSetupPanel } from "./ColumnSetupPanel";
import { GraphHeader, type SeriesName } from "./GraphHeader";
import { PolicyLineLegend } from "./PolicyLineLegend";
import { StockChart } from "./StockChart";
import { useTransactionData } from "../../state/TransactionData";
import { WhatIfPanel } from "./WhatIfPanel";

/** The stock graph view: column setup, summary header, what-if panel, chart and legend. */
export function TransactionGraph({ editMode }: { editMode: boolean }) {
  const {
    transactionSettings: s,
    graphData,
    graphDataLoading,
    graphError,
    updateTransactionSettings,
  } = useTransactionData();
  const { isLoading } = useLoading();
  const [zoom, setZoom] = useState<{ a: number; b: number } | null>(null);
  const [hovered, setHovered] = useState<SeriesName | null>(null);
  const today = startOfToday();

  const noneShown = !!s && !s.show_actual_graph && !s.show_optimal_graph && !s.show_forecast_graph;
  useEffect(() => {
    if (noneShown && !isLoading) void updateTransactionSettings({ show_actual_graph: true });
  }, [noneShown]);

  const visible = useMemo(() => visibleSeries(s, graphData), [s, graphData]);
  const rows = useMemo(() => buildChartRows(graphData), [graphData]);
  const points = useMemo(() => chartPoints(rows, visible, today), [rows, visible, today]);
  // a new result keeps the zoom window, its value range follows the new rows
  const zoomed: ZoomWindow | null = useMemo(
    () => (zoom ? zoomTo(points, visible, zoom.a, zoom.b) : null),
    [zoom, points, visible],
  );
  const full = useMemo(
    () => ({
      from: points.length ? points[0].time : today,
      to: points.length ? points[points.length - 1].time : today,
    }),
    [points, today],
  );
  const range = zoomed?.range ?? defaultRange(points, visible);
  const complete = isSetupComplete(s);

  if (!s) return null;
  return (
    <Box data-testid="transaction-graph" sx={{ display: "flex", flexDirection: "column" }}>
      <ColumnSetupPanel editMode={editMode} />
      {!complete && (
        <Typography sx={{ fontWeight: 600, my: 1 }} data-testid="graph-message">
          Complete column setup to see graph
        </Typography>
      )}
      {complete && graphError !== "" && !graphDataLoading && (
        <Typography sx={{ fontWeight: 600, my: 1, color: "error.main" }} data-testid="graph-error">
          {graphError}
        </Typography>
      )}
      {complete && rows.length === 0 && !graphDataLoading && graphError === "" && (
        <Typography sx={{ fontWeight: 600, my: 1 }} data-testid="graph-message">
          No transaction data found for this item
        </Typography>
      )}
      {complete && <GraphHeader zoomed={zoomed !== null} onResetZoom={() => setZoom(null)} onHover={setHovered} />}
      {complete && rows.length > 0 && graphData && (
        <Box sx={{ display: "flex", gap: 2, height: "max(500px, calc(100vh - 520px))" }}>
          <WhatIfPanel editMode={editMode} />
          <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
            <Box sx={{ flex: 1, minHeight: 0, userSelect: "none" }} data-testid="stock-chart">
              <StockChart
                points={points}
                graph={graphData}
                visible={visible}
                names={{
                  stock: s.master_data_units_column,
                  reorder: s.master_data_reorder_column,
                  safety: s.master_data_safety_column,
                  max: s.master_data_max_column,
                }}
                hasRoq={s.master_data_roq_column !== ""}
                window={zoomed ?? full}
                range={range}
                today={today}
                hovered={hovered}
                onZoom={(a, b) => setZoom(b === null || a === b ? null : { a, b })}
              />
            </Box>
            <PolicyLineLegend />
          </Box>
        </Box>
      )}
    </Box>
  );
}
