import { colors } from "../../shared/palette";

/** The stock graph's colours. */
export const GRAPH_COLORS = {
  line: colors.ombrelLightBlue[500],
  area: "rgba(75, 182, 216, 0.35)",
  whatIfLine: colors.ombrelBlue[500],
  whatIfArea: "rgba(86, 144, 104, 0.35)",
  whatIfReorderReferenceLine: colors.ombrelBlue[500],
  reorderReferenceLine: "rgb(5, 112, 146)",
  reorderPoint: "rgba(150, 0, 0, 0.75)",
  safetyStock: "rgba(150, 0, 0, 0.75)",
  maxStock: "black",
  forecastLine: colors.tangerine[900],
  forecastArea: "rgba(255, 90, 0, 0.4)",
  forecastReorderReferenceLine: colors.tangerine[900],
  forecastBackground: colors.sageGarden[200],
} as const;

/** The summary tiles' series: colour and the tint of their selected background. */
export const SERIES_TINT = {
  actual: { color: GRAPH_COLORS.line, tint: "75, 182, 216" },
  optimal: { color: GRAPH_COLORS.whatIfLine, tint: "86, 144, 104" },
  forecast: { color: GRAPH_COLORS.forecastLine, tint: "255, 90, 0" },
} as const;
