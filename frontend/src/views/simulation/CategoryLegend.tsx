// The categorization legend of the KPI panel: a tab at the bottom right that opens the
// category grid; hovering a category highlights it in every tile, a click pins it.

import { useState } from "react";
import { Box, Paper, Tooltip, Typography } from "@mui/material";
import { colors } from "../../shared/palette";
import { useSettings } from "../../state/Settings";
import { useDimensionLimits } from "../../state/useDimensionLimits";
import { categoryGrid, categoryTooltip, rgb } from "../../domain/categories";
import { useSimulation } from "./SimulationProvider";

export function CategoryLegend({
  highlighted,
  onHighlight,
}: {
  highlighted: string | null;
  onHighlight(name: string | null): void;
}) {
  const { selectedCategorization: cat } = useSimulation();
  const { settings } = useSettings();
  const [open, setOpen] = useState(false);
  const [pinned, setPinned] = useState<string | null>(null);
  const limits = useDimensionLimits(cat);
  if (!cat) return null;
  const abc = settings?.CategorizationSettings?.find((s) => s.categorization === cat.Name)?.abc_colors ?? [];
  const grid = categoryGrid(cat, abc);

  return (
    <Box
      sx={{
        position: "fixed",
        right: 16,
        bottom: 56,
        zIndex: 10,
        display: "flex",
        flexDirection: "column",
        alignItems: "flex-end",
      }}
    >
      {open && (
        <Paper sx={{ p: 1.5, mb: 0.5, minWidth: 240 }} data-testid="category-legend">
          <Typography sx={{ fontSize: 12, fontWeight: 700, mb: 0.5 }}>Total</Typography>
          <Box sx={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 0.5 }}>
            {Array.from({ length: grid.rows * 3 }, (_, i) => {
              const c = grid.cells.find((x) => x.y * 3 + x.x === i);
              if (!c) return <Box key={i} />;
              return (
                <Tooltip
                  key={i}
                  title={<span style={{ whiteSpace: "pre-line" }}>{categoryTooltip(cat, c, limits)}</span>}
                >
                  <Box
                    onMouseEnter={() => pinned === null && onHighlight(c.name)}
                    onMouseLeave={() => pinned === null && onHighlight(null)}
                    onClick={() => {
                      const next = pinned === c.name ? null : c.name;
                      setPinned(next);
                      onHighlight(next);
                    }}
                    sx={{
                      background: rgb(c.color),
                      borderRadius: 1,
                      px: 1,
                      py: 0.25,
                      fontSize: 12,
                      cursor: "pointer",
                      outline: highlighted === c.name ? `2px solid ${colors.darkForest[900]}` : "none",
                    }}
                  >
                    {c.name}
                  </Box>
                </Tooltip>
              );
            })}
          </Box>
        </Paper>
      )}
      <Box
        component="button"
        onClick={() => setOpen((o) => !o)}
        sx={{
          border: `1px solid ${colors.ombrelGray[300]}`,
          background: "#fff",
          borderRadius: "6px 6px 0 0",
          px: 1.5,
          py: 0.5,
          fontFamily: "inherit",
          fontSize: 13,
          cursor: "pointer",
        }}
      >
        {cat.Name}
      </Box>
    </Box>
  );
}
