// The box with a simulation column's own KPI: its total, or in edit mode its setup.

import { useEffect, useRef } from "react";
import { Box, CircularProgress, MenuItem, Select, Tooltip, Typography } from "@mui/material";
import AddIcon from "@mui/icons-material/Add";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { DecimalsButton } from "../../shared/components/ViewButtons";
import { Button } from "../../shared/components/Button";
import { formatNumber } from "../../format/format";
import { colors } from "../../shared/palette";
import { useEditMode } from "../../state/EditMode";
import { useColumns } from "../../state/Columns";
import { AGGREGATIONS, DEFAULT_ADJ_KPI, kpiValue, type AdjColumn, type KpiResult } from "../../domain/simulationKpis";
import { useSimulation } from "./SimulationProvider";
import { useSimModel } from "./ModelStore";
import { useKpiCandidates } from "./useKpiCandidates";

export interface AdjKpiBoxProps {
  adj: AdjColumn;
  total: KpiResult | undefined;
  loading: boolean;
  hasChanges: boolean;
}

export function AdjKpiBox({ adj, total, loading, hasChanges }: AdjKpiBoxProps) {
  const { editMode } = useEditMode();
  const { getColumnType } = useColumns();
  const { simulationSettings, updateSimulationSettings, loadAdjustableColumnKPITotal } = useSimulation();
  const { calculatedColumns } = useSimModel();
  const candidates = useKpiCandidates();
  const kpi = adj.kpi ?? DEFAULT_ADJ_KPI;
  const perCategory = calculatedColumns.some((c) => c.Name === kpi.column && c.PerCategory);

  // A KPI changed in edit mode reloads its total when edit mode is left.
  const changedInEdit = useRef(false);
  useEffect(() => {
    if (!editMode && changedInEdit.current) {
      changedInEdit.current = false;
      void loadAdjustableColumnKPITotal(adj);
    }
  }, [editMode, adj, loadAdjustableColumnKPITotal]);

  const setKpi = (next: AdjColumn["kpi"]) => {
    if (!simulationSettings) return;
    changedInEdit.current = true;
    void updateSimulationSettings({
      ...simulationSettings,
      adjustment_columns: (simulationSettings.adjustment_columns ?? []).map((a) =>
        a.name === adj.name ? { ...a, kpi: next } : a,
      ),
    });
  };

  if (!editMode) {
    if (!kpi.column) return null;
    const shown = total && !hasChanges ? formatNumber(kpiValue(total, kpi.aggregation), kpi.decimals) : "-";
    return (
      <Box
        data-testid="adjustment-kpi"
        sx={{ border: `1px solid ${colors.ombrelGray[300]}`, borderRadius: 2, p: 1.5, opacity: hasChanges ? 0.5 : 1 }}
      >
        <Typography sx={{ fontSize: 22, fontWeight: 700 }}>
          {loading ? <CircularProgress size={18} /> : shown}
        </Typography>
        <Typography sx={{ fontSize: 12, color: "text.secondary" }}>
          {perCategory ? "calculated" : kpi.aggregation.toLowerCase()} {kpi.column}
        </Typography>
      </Box>
    );
  }

  if (!kpi.column) {
    return (
      <Box
        component="button"
        onClick={() => setKpi({ aggregation: "SUM", column: candidates[0] ?? "", decimals: false })}
        sx={{
          border: `2px dashed ${colors.ombrelGray[300]}`,
          borderRadius: 2,
          p: 1.5,
          background: "transparent",
          cursor: "pointer",
          fontFamily: "inherit",
          display: "flex",
          alignItems: "center",
          gap: 0.5,
        }}
      >
        <AddIcon fontSize="small" /> Add KPI
      </Box>
    );
  }

  const isNumber = getColumnType(kpi.column) === "Number";
  const aggregations = isNumber ? AGGREGATIONS : ["COUNT"];
  const lockTip = loading ? "Edit is disabled while loading" : "";
  return (
    <Box
      sx={{
        border: `1px solid ${colors.ombrelGray[300]}`,
        borderRadius: 2,
        p: 1.5,
        display: "flex",
        gap: 1,
        flexWrap: "wrap",
        alignItems: "center",
      }}
    >
      <SearchSelect<string>
        options={candidates.map((c) => ({ label: c, value: c }))}
        value={kpi.column}
        placeholder="Select Column"
        disabled={loading}
        tooltip={lockTip}
        clearable={false}
        onChange={(v) => v && setKpi({ ...kpi, column: v })}
        width={200}
      />
      <Tooltip title={lockTip}>
        <Select
          size="small"
          value={aggregations.includes(kpi.aggregation) ? kpi.aggregation : ""}
          displayEmpty
          disabled={loading || perCategory}
          onChange={(e) => setKpi({ ...kpi, aggregation: String(e.target.value) })}
          renderValue={(v) => (v ? String(v) : "Select Aggregation")}
        >
          {aggregations.map((a) => (
            <MenuItem key={a} value={a}>
              {a}
            </MenuItem>
          ))}
        </Select>
      </Tooltip>
      <DecimalsButton on={kpi.decimals} onToggle={() => setKpi({ ...kpi, decimals: !kpi.decimals })} />
      <Button onClick={() => setKpi({ column: "", aggregation: "SUM", decimals: false })}>Remove KPI</Button>
    </Box>
  );
}
