import { useEffect, useState } from "react";
import { Box, Checkbox, FormControlLabel, Slider, Typography } from "@mui/material";
import CheckIcon from "@mui/icons-material/Check";
import { Button } from "../../shared/components/Button";
import { formatNumber } from "../../format/format";
import { averageOf } from "../../domain/transactionGraph";
import { SERIES_TINT } from "./graphColors";
import { useTransactionData, type E2ESettings } from "../../state/TransactionData";

export type SeriesName = "actual" | "optimal" | "forecast";
const SWITCH: Record<SeriesName, keyof E2ESettings> = {
  actual: "show_actual_graph",
  optimal: "show_optimal_graph",
  forecast: "show_forecast_graph",
};

function StockSummaryTile({
  series,
  title,
  average,
  column,
  selected,
  disabled,
  onClick,
  onHover,
}: {
  series: SeriesName;
  title: string;
  average: number;
  column: string;
  selected: boolean;
  disabled: boolean;
  onClick(): void;
  onHover(on: boolean): void;
}) {
  const [hover, setHover] = useState(false);
  const { color, tint } = SERIES_TINT[series];
  return (
    <Box
      component="button"
      type="button"
      data-testid={`tile-${series}`}
      aria-pressed={selected}
      disabled={disabled}
      onClick={onClick}
      onMouseEnter={() => (setHover(true), onHover(true))}
      onMouseLeave={() => (setHover(false), onHover(false))}
      sx={{
        minWidth: 170,
        textAlign: "left",
        fontFamily: "inherit",
        cursor: disabled ? "default" : "pointer",
        border: `2px solid ${selected ? color : "#ddd"}`,
        borderRadius: 2,
        px: 1.5,
        py: 1,
        background: selected ? `rgba(${tint}, ${hover ? 0.2 : 0.15})` : "#fff",
      }}
    >
      <Typography sx={{ fontSize: 12, fontWeight: 700, color }}>{title}</Typography>
      <Typography sx={{ fontSize: 22, fontWeight: 700 }}>
        {formatNumber(Math.round(average), false)}{" "}
        <Box component="span" sx={{ fontSize: 12, fontWeight: 400 }}>
          Average
        </Box>
      </Typography>
      <Box sx={{ display: "flex", alignItems: "center", gap: 0.5, fontSize: 12 }}>
        {selected && <CheckIcon sx={{ fontSize: 14, color }} />}
        {column}
      </Box>
    </Box>
  );
}

function ExpectedGrowthSlider() {
  const { expectedGrowth, setExpectedGrowth } = useTransactionData();
  const [value, setValue] = useState(Math.round(expectedGrowth * 100));
  useEffect(() => setValue(Math.round(expectedGrowth * 100)), [expectedGrowth]);
  return (
    <Box sx={{ width: 240, px: 1 }}>
      <Typography sx={{ fontSize: 13 }}>{`Expected growth: ${value}%`}</Typography>
      <Slider
        size="small"
        min={-50}
        max={50}
        step={1}
        value={value}
        marks={[-50, -25, 0, 25, 50].map((v) => ({ value: v, label: `${v}%` }))}
        onChange={(_e, v) => setValue(v as number)}
        onChangeCommitted={(_e, v) => void setExpectedGrowth((v as number) / 100)}
        aria-label="Expected growth"
      />
    </Box>
  );
}

export interface GraphHeaderProps {
  zoomed: boolean;
  onResetZoom(): void;
  onHover(series: SeriesName | null): void;
}

/** Summary tiles that switch the stock series, the growth slider, the outlier switch and the zoom reset. */
export function GraphHeader({ zoomed, onResetZoom, onHover }: GraphHeaderProps) {
  const { transactionSettings: s, graphData, updateTransactionSettings } = useTransactionData();
  if (!s) return null;
  const on: Record<SeriesName, boolean> = {
    actual: s.show_actual_graph,
    optimal: s.show_optimal_graph,
    forecast: s.show_forecast_graph,
  };
  const visibleCount = Object.values(on).filter(Boolean).length;
  const toggle = async (series: SeriesName) => {
    onResetZoom();
    await updateTransactionSettings({ [SWITCH[series]]: !on[series] });
    if (series === "forecast") onResetZoom();
  };
  const tile = (series: SeriesName, title: string, list: Parameters<typeof averageOf>[0]) => (
    <StockSummaryTile
      key={series}
      series={series}
      title={title}
      average={averageOf(list)}
      column={s.master_data_units_column}
      selected={on[series]}
      disabled={on[series] && visibleCount === 1}
      onClick={() => void toggle(series)}
      onHover={(h) => onHover(h ? series : null)}
    />
  );
  return (
    <Box data-testid="graph-header" sx={{ display: "flex", alignItems: "center", gap: 2, flexWrap: "wrap", mb: 1 }}>
      {tile("actual", "Actual", graphData?.collapsed_graph_data)}
      {tile("optimal", "Optimal", graphData?.collapsed_optimal_graph_data)}
      {(graphData?.collapsed_forecast_graph_data?.length ?? 0) > 0 &&
        tile("forecast", "In 3 months", graphData?.collapsed_forecast_graph_data)}
      {s.show_forecast_graph && <ExpectedGrowthSlider />}
      {(s.show_optimal_graph || s.show_forecast_graph) && (
        <FormControlLabel
          control={
            <Checkbox
              size="small"
              checked={s.remove_outliers}
              onChange={(e) => {
                onResetZoom();
                void updateTransactionSettings({ remove_outliers: e.target.checked });
              }}
            />
          }
          label="Remove outliers"
        />
      )}
      {zoomed && (
        <Button variant="plain" onClick={onResetZoom}>
          Reset Zoom
        </Button>
      )}
    </Box>
  );
}
