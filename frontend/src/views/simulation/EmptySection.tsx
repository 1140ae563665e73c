// A section without a simulation column: the card to create the first one, the prompt
// to choose one, or the button that adds a secondary column.

import { useState } from "react";
import { Box, CircularProgress, Paper, Typography } from "@mui/material";
import type { AdjColumn } from "../../domain/simulationKpis";
import { useSimulation } from "./SimulationProvider";
import { SwapButton } from "./ColumnDrawer";
import { AddColumnForm } from "./AddColumnDialog";

export function EmptySection({ secondary, other }: { secondary: boolean; other: AdjColumn | undefined }) {
  const { simulationSettings } = useSimulation();
  const [busy, setBusy] = useState(false);
  const none = (simulationSettings?.adjustment_columns ?? []).length === 0;

  if (!secondary && none) {
    return (
      <Paper variant="outlined" sx={{ p: 3, borderRadius: 2, position: "relative" }} data-testid="first-column-card">
        <Typography sx={{ fontSize: 18, fontWeight: 700, mb: 2 }}>Create a Simulation column to get started</Typography>
        <AddColumnForm secondary={false} onDone={() => undefined} onBusy={setBusy} />
        {busy && (
          <Box
            sx={{
              position: "absolute",
              inset: 0,
              background: "rgba(255,255,255,0.6)",
              display: "flex",
              alignItems: "center",
              justifyContent: "center",
            }}
          >
            <CircularProgress size={28} />
          </Box>
        )}
      </Paper>
    );
  }
  return (
    <Paper
      variant="outlined"
      sx={{ p: 2, borderRadius: 2, display: "flex", alignItems: "center", gap: 1, borderStyle: "dashed" }}
      data-testid={`empty-${secondary ? "secondary" : "primary"}`}
    >
      <SwapButton secondary={secondary} current={undefined} other={other} />
      <Typography sx={{ color: "text.secondary" }}>
        {secondary ? "Add a secondary Simulation column" : "Select a Simulation column to edit"}
      </Typography>
    </Paper>
  );
}
