// One KPI tile of the simulation page: values per category and total, simulated or
// plain, and its editor.

import {
  Box,
  CircularProgress,
  FormControlLabel,
  IconButton,
  MenuItem,
  Select,
  Switch,
  TextField,
  Tooltip,
  Typography,
} from "@mui/material";
import EditIcon from "@mui/icons-material/Edit";
import CloseIcon from "@mui/icons-material/Close";
import DeleteIcon from "@mui/icons-material/Delete";
import ContentCopyIcon from "@mui/icons-material/ContentCopy";
import { useEffect, useState } from "react";
import { useNavigate } from "react-router-dom";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { DecimalsButton, PercentageButton } from "../../shared/components/ViewButtons";
import { compareColumns, formatNumber, percent } from "../../format/format";
import { colors } from "../../shared/palette";
import { useColumns } from "../../state/Columns";
import { useSlicers } from "../../state/Slicers";
import { useSettings } from "../../state/Settings";
import { makeCriterion } from "../../domain/criteria";
import { categoryGrid, rgb, type CategoryCell } from "../../domain/categories";
import {
  AGGREGATIONS,
  aggregationAfterColumn,
  EMPTY,
  hasPrevious,
  isExcludedCategory,
  kpiValue,
  onePerOriginal,
  shownRows,
  TOTAL,
  type SimKpi,
} from "../../domain/simulationKpis";
import { useSimulation } from "./SimulationProvider";
import { useSimModel } from "./ModelStore";
import { useKpiCandidates } from "./useKpiCandidates";

export interface KpiTileProps {
  kpi: SimKpi;
  editing: boolean;
  /** The tile is the one chosen for editing (outside page edit mode). */
  chosen: boolean;
  pageEdit: boolean;
  highlighted: string | null;
  onEdit(on: boolean): void;
  onChange(kpi: SimKpi): void;
  onDelete(): void;
  onCopy(): void;
}

function Loading() {
  return <CircularProgress size={12} sx={{ ml: 0.5 }} />;
}

function KpiEditor({ kpi, onChange }: { kpi: SimKpi; onChange(k: SimKpi): void }) {
  const sim = useSimulation();
  const { columns, getColumnType } = useColumns();
  const { calculatedColumns } = useSimModel();
  const candidates = useKpiCandidates();
  const loading = sim.isKpiLoading(kpi.id);
  const lockTip = loading ? "Edit is disabled while loading" : undefined;
  const perCategory = calculatedColumns.some((c) => c.Name === kpi.column && c.PerCategory);
  const plainColumns = columns
    .filter((c) => c.type !== "NewABC" && c.type !== "OldABC" && c.type !== "Date")
    .sort((a, b) => (a.type === "ID" ? -1 : b.type === "ID" ? 1 : compareColumns(a, b)));
  const options = kpi.is_simulation ? candidates : plainColumns.map((c) => c.name);
  // A simulated KPI on a column the simulation does not reach takes the first one that it
  // does, framed red until the user chooses.
  const [autoChosen, setAutoChosen] = useState(false);
  const outside = kpi.is_simulation && candidates.length > 0 && !candidates.includes(kpi.column);
  useEffect(() => {
    if (!outside) return;
    setAutoChosen(true);
    onChange({
      ...kpi,
      column: candidates[0],
      aggregation: aggregationAfterColumn(getColumnType(candidates[0]), kpi.aggregation),
    });
  }, [outside]);
  const framed = outside || autoChosen;
  const isNumber = getColumnType(kpi.column) === "Number";
  const aggregations = isNumber ? AGGREGATIONS : ["COUNT"];
  const adjustments = sim.simulationSettings?.adjustment_columns ?? [];

  const changed = (next: SimKpi, reload: boolean) => {
    sim.setKpiMostRecentDataIsLoaded(next.id, false);
    onChange(next);
    if (reload && !next.is_simulation) sim.loadSingleKpiData(next);
  };

  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 1, mt: 1 }} data-testid="kpi-editor">
      <SearchSelect<string>
        options={options.map((c) => ({ label: c, value: c }))}
        value={kpi.column === EMPTY || kpi.column === "" ? null : kpi.column}
        placeholder="Select Column"
        error={framed}
        disabled={loading}
        tooltip={lockTip}
        clearable={false}
        onChange={(v) => {
          if (!v) return;
          setAutoChosen(false);
          changed({ ...kpi, column: v, aggregation: aggregationAfterColumn(getColumnType(v), kpi.aggregation) }, true);
        }}
        width="100%"
        testId="kpi-column"
      />
      <Tooltip title={lockTip ?? ""}>
        <Select
          size="small"
          value={aggregations.includes(kpi.aggregation) ? kpi.aggregation : ""}
          displayEmpty
          disabled={loading || perCategory}
          onChange={(e) => changed({ ...kpi, aggregation: String(e.target.value) }, true)}
          renderValue={(v) => (v ? String(v) : "Select Aggregation")}
          data-testid="kpi-aggregation"
        >
          {aggregations.map((a) => (
            <MenuItem key={a} value={a}>
              {a}
            </MenuItem>
          ))}
        </Select>
      </Tooltip>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
        <FormControlLabel
          control={
            <Switch
              size="small"
              checked={kpi.simple_view}
              onChange={(e) => onChange({ ...kpi, simple_view: e.target.checked })}
            />
          }
          label="Single value"
        />
        {kpi.simple_view && (
          <Select
            size="small"
            value={kpi.simple_view_category}
            displayEmpty
            onChange={(e) => onChange({ ...kpi, simple_view_category: String(e.target.value) })}
            renderValue={(v) => (v === "" ? "Total" : String(v))}
          >
            <MenuItem value="">Total</MenuItem>
            {sim.categoriesInGridOrder.map((c) => (
              <MenuItem key={c} value={c}>
                {c}
              </MenuItem>
            ))}
          </Select>
        )}
      </Box>
      {kpi.is_simulation && (
        <>
          <Tooltip title="Select if you want to use different simulation columns for this KPI than the ones selected on the left hand side of the page">
            <FormControlLabel
              control={
                <Switch
                  size="small"
                  checked={kpi.use_custom_adjustment_columns}
                  onChange={(e) => changed({ ...kpi, use_custom_adjustment_columns: e.target.checked }, false)}
                />
              }
              label="Advanced setup"
            />
          </Tooltip>
          {kpi.use_custom_adjustment_columns && (
            <>
              <TextField
                size="small"
                label="Label"
                value={kpi.label}
                disabled={loading}
                onChange={(e) => changed({ ...kpi, label: e.target.value }, false)}
              />
              <SearchSelect<string>
                multiple
                options={[...adjustments]
                  .sort((a, b) => a.orig_name.localeCompare(b.orig_name) || a.name.localeCompare(b.name))
                  .map((a) => ({ label: `${a.orig_name}: ${a.name}`, value: a.name }))}
                value={(kpi.adjustment_columns ?? []).map((a) => a.name)}
                placeholder="Apply simulation columns"
                disabled={loading}
                tooltip={lockTip}
                onChange={(names) => {
                  const chosen = names
                    .map((n) => adjustments.find((a) => a.name === n))
                    .filter((a): a is NonNullable<typeof a> => !!a);
                  changed({ ...kpi, adjustment_columns: onePerOriginal(chosen) }, false);
                }}
                width="100%"
              />
            </>
          )}
        </>
      )}
    </Box>
  );
}

export function KpiTile({
  kpi,
  editing,
  chosen,
  pageEdit,
  highlighted,
  onEdit,
  onChange,
  onDelete,
  onCopy,
}: KpiTileProps) {
  const sim = useSimulation();
  const { slicers } = useSlicers();
  const { setHighlightedColumn, settings } = useSettings();
  const { calculatedColumns } = useSimModel();
  const navigate = useNavigate();
  const cat = sim.selectedCategorization;
  const values = sim.kpiDataMap[kpi.id] ?? {};
  const prev = sim.prevKpiDataMap[kpi.id] ?? {};
  const loadingMap = sim.kpiDataLoadingMap[kpi.id] ?? {};
  const loading = sim.isKpiLoading(kpi.id);
  const current = sim.isKpiMostRecentDataLoaded(kpi.id);
  const stale = !current && !loading;
  const perCategory = calculatedColumns.some((c) => c.Name === kpi.column && c.PerCategory);
  const total = kpiValue(values[TOTAL], kpi.aggregation);
  const isLoading = (c: string) => (loadingMap[c] ?? 0) > 0;
  const fmt = (v: number) => formatNumber(v, kpi.decimals);
  const shown = (c: string) => {
    const v = kpiValue(values[c], kpi.aggregation);
    return kpi.percentage ? `${fmt(percent(v, total))}%` : fmt(v);
  };
  const catColumn = cat?.Name ?? "";
  const excluded = (c: string) => isExcludedCategory(c, catColumn, slicers);
  const singleTotal = kpi.simple_view && kpi.simple_view_category === "";

  const openGrid = (category: string) => {
    if (editing || excluded(category)) return;
    const criterion = makeCriterion({ name: catColumn, type: "NewABC" }, "Equal", [category], "AND");
    const clickSlicer = kpi.is_simulation
      ? {
          ...criterion,
          fromSimulation: true,
          simulationSetup: {
            adjustment_column_1: sim.adjustmentColumnToEdit?.name ?? "",
            adjustment_column_2: sim.secondaryAdjustmentColumnToEdit?.name ?? "",
          },
        }
      : criterion;
    setHighlightedColumn(kpi.column);
    navigate("/data", { state: { clickSlicer, backLocation: "/simulation" } });
  };

  if (kpi.column === EMPTY) {
    return (
      <Box
        data-testid={`kpi-slot-${kpi.x}-${kpi.y}`}
        onClick={pageEdit ? () => onChange({ ...kpi }) : undefined}
        sx={{
          minHeight: 140,
          border: `2px dashed ${colors.ombrelGray[300]}`,
          borderRadius: 2,
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          cursor: pageEdit ? "pointer" : "default",
          color: colors.ombrelGray[500],
          fontSize: 28,
        }}
      >
        {pageEdit ? "+" : null}
      </Box>
    );
  }

  const grid = cat
    ? categoryGrid(cat, settings?.CategorizationSettings?.find((s) => s.categorization === cat.Name)?.abc_colors ?? [])
    : null;
  const aggregationText = perCategory ? (singleTotal ? "calculated" : "per category") : kpi.aggregation.toLowerCase();
  const blue = kpi.is_simulation;

  return (
    <Box
      data-testid={`kpi-tile-${kpi.x}-${kpi.y}`}
      sx={{
        minHeight: 140,
        border: `1px solid ${blue ? "#93c5fd" : colors.ombrelGray[300]}`,
        background: blue ? "#eff6ff" : "#fff",
        borderRadius: 2,
        p: 1.5,
        opacity: stale && !editing ? 0.55 : 1,
      }}
    >
      <Box sx={{ display: "flex", alignItems: "flex-start", gap: 0.5 }}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Tooltip title={`${kpi.column} (${kpi.aggregation})`}>
            <Typography sx={{ fontWeight: 700, fontSize: 15, overflow: "hidden", textOverflow: "ellipsis" }}>
              {kpi.column}
            </Typography>
          </Tooltip>
          {kpi.is_simulation && kpi.label && (
            <Typography sx={{ fontSize: 12, color: "text.secondary" }}>{kpi.label}</Typography>
          )}
          <Typography sx={{ fontSize: 11, color: "text.secondary" }}>{aggregationText}</Typography>
        </Box>
        {!editing && (
          <>
            <DecimalsButton on={kpi.decimals} onToggle={() => onChange({ ...kpi, decimals: !kpi.decimals })} />
            {!singleTotal && (
              <PercentageButton
                on={kpi.percentage}
                onToggle={() => onChange({ ...kpi, percentage: !kpi.percentage })}
              />
            )}
          </>
        )}
        {!pageEdit && (
          <Tooltip title={loading ? "Edit is disabled while loading" : chosen ? "Leave edit mode" : "Edit KPI"}>
            <span>
              <IconButton
                size="small"
                disabled={loading}
                aria-label={chosen ? "Leave edit mode" : "Edit KPI"}
                onClick={() => onEdit(!chosen)}
              >
                {chosen ? <CloseIcon fontSize="small" /> : <EditIcon fontSize="small" />}
              </IconButton>
            </span>
          </Tooltip>
        )}
      </Box>

      {editing ? (
        <>
          <Box sx={{ display: "flex", alignItems: "center", gap: 0.5, mt: 0.5 }}>
            <Tooltip title={loading ? "Delete is disabled while loading" : "Delete KPI"}>
              <span>
                <IconButton size="small" aria-label="Delete KPI" disabled={loading} onClick={onDelete}>
                  <DeleteIcon fontSize="small" />
                </IconButton>
              </span>
            </Tooltip>
            <Tooltip title="Copy KPI">
              <IconButton size="small" aria-label="Copy KPI" onClick={onCopy}>
                <ContentCopyIcon fontSize="small" />
              </IconButton>
            </Tooltip>
            <Tooltip title="Simulation: When enabled, this KPI will be based on data calculated using the selected simulation columns.">
              <FormControlLabel
                sx={{ ml: 0.5 }}
                control={
                  <Switch
                    size="small"
                    checked={kpi.is_simulation}
                    onChange={(e) =>
                      onChange({
                        ...kpi,
                        is_simulation: e.target.checked,
                        aggregation: e.target.checked ? "SUM" : kpi.aggregation,
                      })
                    }
                    slotProps={{ input: { "aria-label": "Sim" } }}
                  />
                }
                label={`Sim ${kpi.is_simulation ? "ON" : "OFF"}`}
              />
            </Tooltip>
            <DecimalsButton on={kpi.decimals} onToggle={() => onChange({ ...kpi, decimals: !kpi.decimals })} />
            {!singleTotal && (
              <PercentageButton
                on={kpi.percentage}
                onToggle={() => onChange({ ...kpi, percentage: !kpi.percentage })}
              />
            )}
          </Box>
          <KpiEditor kpi={kpi} onChange={onChange} />
        </>
      ) : kpi.simple_view ? (
        <Box sx={{ mt: 1 }}>
          <Typography sx={{ fontSize: 12, color: "text.secondary" }}>{kpi.simple_view_category || "Total"}</Typography>
          <Typography sx={{ fontSize: 28, fontWeight: 700 }} data-testid="kpi-single-value">
            {isLoading(kpi.simple_view_category || TOTAL) ? (
              <Loading />
            ) : stale ? (
              "-"
            ) : kpi.percentage && kpi.simple_view_category ? (
              `${fmt(percent(kpiValue(values[kpi.simple_view_category], kpi.aggregation), total))}%`
            ) : (
              fmt(kpiValue(values[kpi.simple_view_category || TOTAL], kpi.aggregation))
            )}
          </Typography>
          {kpi.is_simulation && hasPrevious(prev[kpi.simple_view_category || TOTAL]) && (
            <Tooltip title="Previous simulation total">
              <Typography sx={{ fontSize: 12, color: "text.secondary" }}>
                {`previous:\u00a0${fmt(kpiValue(prev[kpi.simple_view_category || TOTAL], kpi.aggregation))}`}
              </Typography>
            </Tooltip>
          )}
        </Box>
      ) : (
        <Box sx={{ mt: 1 }}>
          <Box
            sx={{
              display: "flex",
              alignItems: "center",
              gap: 1,
              borderBottom: `1px solid ${colors.ombrelGray[200]}`,
              pb: 0.5,
              mb: 0.5,
            }}
          >
            <Typography sx={{ fontSize: 13, fontWeight: 600 }}>Total</Typography>
            <Typography sx={{ fontSize: 15, fontWeight: 700, flex: 1 }} data-testid="kpi-total">
              {isLoading(TOTAL) ? <Loading /> : stale ? "-" : kpi.percentage ? `${total === 0 ? 0 : 100}%` : fmt(total)}
            </Typography>
            {kpi.is_simulation && hasPrevious(prev[TOTAL]) && (
              <Tooltip title="Previous simulation total">
                <Typography sx={{ fontSize: 12, color: "text.secondary" }} data-testid="kpi-previous">
                  {fmt(kpiValue(prev[TOTAL], kpi.aggregation))}
                </Typography>
              </Tooltip>
            )}
          </Box>
          {grid && (
            <CategoryCells
              cells={grid.cells}
              rows={grid.rows}
              excluded={excluded}
              highlighted={highlighted}
              render={(c) => (isLoading(c.name) ? <Loading /> : excluded(c.name) || stale ? "-" : shown(c.name))}
              onClick={openGrid}
            />
          )}
        </Box>
      )}
    </Box>
  );
}

function CategoryCells({
  cells,
  rows,
  excluded,
  highlighted,
  render,
  onClick,
}: {
  cells: CategoryCell[];
  rows: number;
  excluded(name: string): boolean;
  highlighted: string | null;
  render(c: CategoryCell): React.ReactNode;
  onClick(name: string): void;
}) {
  const at = (x: number, y: number) => cells.find((c) => c.x === x && c.y === y);
  const visible = shownRows(rows, (x, y) => {
    const c = at(x, y);
    return !c || excluded(c.name);
  });
  return (
    <Box sx={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 0.5 }}>
      {Array.from({ length: visible * 3 }, (_, i) => {
        const c = at(i % 3, Math.floor(i / 3));
        if (!c) return <Box key={i} />;
        const out = excluded(c.name);
        return (
          <Box
            key={i}
            data-testid={`kpi-cell-${c.name}`}
            onClick={out ? undefined : () => onClick(c.name)}
            sx={{
              display: "flex",
              alignItems: "center",
              gap: 0.5,
              px: 0.5,
              borderRadius: 1,
              cursor: out ? "default" : "pointer",
              opacity: out ? 0.35 : 1,
              pointerEvents: out ? "none" : "auto",
              outline: highlighted === c.name ? `2px solid ${colors.darkForest[500]}` : "none",
              "&:hover": { background: out ? undefined : colors.ombrelGray[100] },
            }}
          >
            <Box
              component="span"
              sx={{ width: 10, height: 10, borderRadius: "50%", background: rgb(c.color), flex: "0 0 auto" }}
            />
            <Typography sx={{ fontSize: 11, color: "text.secondary" }}>{c.name}</Typography>
            <Typography sx={{ fontSize: 13, fontWeight: 600, ml: "auto" }}>{render(c)}</Typography>
          </Box>
        );
      })}
    </Box>
  );
}
