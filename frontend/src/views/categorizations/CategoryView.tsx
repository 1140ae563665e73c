import { useEffect, useMemo, useRef } from "react";
import { useNavigate } from "react-router-dom";
import { Box, CircularProgress, Link, Tooltip, Typography } from "@mui/material";
import WarningAmberIcon from "@mui/icons-material/WarningAmber";
import { useColumns } from "../../state/Columns";
import { useEditMode } from "../../state/EditMode";
import { useSettings } from "../../state/Settings";
import { useSlicers } from "../../state/Slicers";
import { makeCriterion } from "../../domain/criteria";
import { criterionText, formatNumber, textColorFor } from "../../format/format";
import { ZoomControl } from "../../shared/components/ZoomControl";
import {
  categoryGrid,
  categoryTooltip,
  rgb,
  type AbcColorSetting,
  type Categorization,
  type CategoryCell,
} from "../../domain/categories";
import { useDimensionLimits } from "../../state/useDimensionLimits";
import { useCalculatedColumns } from "../../state/useCalculatedColumns";
import { useCategorizations } from "../../state/Categorizations";
import { CategorizationEditor } from "./Editor";
import { useCategorizationValues } from "./ValuesProvider";
import type { ViewSettings } from "../../domain/categorizations";
import { isDimmed, tileText } from "./model";

const TILE_H = 96;

/** The view settings in use: the overview's in edit mode, else the page's temporary ones. */
export function useViewSettings(): ViewSettings {
  const { editMode } = useEditMode();
  const store = useCategorizations();
  if (editMode) {
    return {
      column: store.contentColumn,
      aggregation: store.contentAggregation,
      percentage: !!store.overviewSettings.percentage,
      decimals: !!store.overviewSettings.decimals,
    };
  }
  const t = store.tempViewSettings;
  return { ...t, aggregation: t.aggregation || "COUNT" };
}

/** A custom category's criteria that have no target values. */
function missingTargets(cell: CategoryCell) {
  return (cell.custom?.Criteria ?? []).filter((k) => (k.Target ?? []).length === 0);
}

/** A tile's tooltip: the missing criteria of a custom category, else its criteria or its ABC cut-offs. */
export function tileTooltip(cat: Categorization, cell: CategoryCell, cutoffs: number[][]): string {
  const missing = missingTargets(cell);
  if (missing.length > 0)
    return `Missing target values in criteria: ${missing.map((k) => criterionText(k, false)).join(", ")}`;
  return categoryTooltip(cat, cell, cutoffs);
}

function textOn(color: { Red: number; Green: number; Blue: number }) {
  return textColorFor({ r: color.Red, g: color.Green, b: color.Blue });
}

function SideTile({
  title,
  children,
  testId,
  color,
  onClick,
}: {
  title: string;
  children: React.ReactNode;
  testId: string;
  color?: string;
  onClick?: () => void;
}) {
  return (
    <Box
      data-testid={testId}
      onClick={onClick}
      sx={{
        height: TILE_H,
        borderRadius: 1,
        border: "1px solid #ddd",
        bgcolor: color ?? "#fff",
        color: color ? "#fff" : "inherit",
        p: 1.5,
        cursor: onClick ? "pointer" : "default",
        display: "flex",
        flexDirection: "column",
        justifyContent: "space-between",
      }}
    >
      <Typography sx={{ fontSize: 13, fontWeight: 600 }} noWrap>
        {title}
      </Typography>
      <Box sx={{ fontSize: 20, fontWeight: 700 }}>{children}</Box>
    </Box>
  );
}

/** The category tiles of the shown categorization with the total and the items without a category. */
export function CategoryView() {
  const store = useCategorizations();
  const values = useCategorizationValues();
  const { editMode } = useEditMode();
  const { getColumnType } = useColumns();
  const { setHighlightedColumn } = useSettings();
  const { slicers } = useSlicers();
  const { isPerCategory } = useCalculatedColumns();
  const navigate = useNavigate();
  const view = useViewSettings();
  const zoomRef = useRef<HTMLDivElement | null>(null);
  const cat = store.shownCategorization;
  const { setContent } = values;

  // The values follow the view settings; only Number columns aggregate.
  const requested = getColumnType(view.column) === "Number" ? view.aggregation : "COUNT";
  useEffect(() => {
    if (!cat || !view.column) return;
    setContent(view.column, requested);
  }, [cat?.Name, view.column, requested, setContent]);

  const abcColors = useMemo<AbcColorSetting[]>(() => {
    const entry = store.categorizationSettings.find((s) => s.categorization === cat?.Name);
    return entry?.abc_colors ?? [];
  }, [store.categorizationSettings, cat?.Name]);
  const grid = useMemo(() => (cat ? categoryGrid(cat, abcColors) : { cells: [], rows: 0 }), [cat, abcColors]);
  const cutoffs = useDimensionLimits(editMode ? null : cat);

  if (store.list.length === 0 && !editMode) {
    return <Typography sx={{ p: 3, color: "#666" }}>No Categorizations to show.</Typography>;
  }
  if (editMode) {
    return <CategorizationEditor />;
  }
  if (!cat) return null;

  const map = values.data.category_value_map ?? {};
  const total = values.data.total_value ?? 0;
  const shownDecimals = view.decimals && !(view.aggregation === "COUNT" && !view.percentage);
  const exclusion = store.exclusionCriteria;

  const openCategory = (cell: CategoryCell) => {
    if (isDimmed(cell.name, cat.Name, exclusion, slicers)) return;
    setHighlightedColumn(view.column);
    navigate("/data", {
      state: {
        clickSlicer: makeCriterion(
          { name: cat.Name, type: getColumnType(cat.Name) || "NewABC" },
          "Equal",
          [cell.name],
          "AND",
        ),
        backLocation: "/categorizations",
      },
    });
  };

  const byPos = new Map(grid.cells.map((c) => [`${c.x},${c.y}`, c]));
  const rows = grid.rows + 1;
  const excluded = exclusion.map((c) => (c.Target ?? [])[0]).filter((t): t is string => !!t);

  return (
    <Box sx={{ position: "relative", height: "calc(100vh - 225px)", overflow: "auto" }} data-testid="category-view">
      {excluded.length > 0 && (
        <Typography data-testid="excluding" sx={{ fontSize: 13, mb: 1 }}>
          {"Excluding "}
          <b>{excluded[0]}</b>
          {excluded.length >= 2 && (
            <>
              {" and "}
              <b>{excluded[1]}</b>
            </>
          )}{" "}
          <Link component="button" onClick={store.clearExclusionCriteria}>
            Clear
          </Link>
        </Typography>
      )}
      <Box ref={zoomRef} sx={{ display: "flex", gap: 2, alignItems: "flex-start" }}>
        <Box sx={{ flex: 1, display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 1 }}>
          {Array.from({ length: rows * 3 }, (_, i) => {
            const cell = byPos.get(`${i % 3},${Math.floor(i / 3)}`);
            if (!cell) return <Box key={i} data-testid="empty-cell" sx={{ height: TILE_H }} />;
            const dimmed = isDimmed(cell.name, cat.Name, exclusion, slicers);
            const missing = missingTargets(cell).length > 0;
            return (
              <Tooltip key={i} title={<Box sx={{ whiteSpace: "pre-line" }}>{tileTooltip(cat, cell, cutoffs)}</Box>}>
                <Box
                  data-testid="category-tile"
                  aria-disabled={dimmed}
                  aria-invalid={missing}
                  onClick={() => openCategory(cell)}
                  sx={{
                    height: TILE_H,
                    borderRadius: 1,
                    p: 1.5,
                    bgcolor: missing ? redHex : rgb(cell.color),
                    color: missing ? "#fff" : textOn(cell.color),
                    opacity: dimmed ? 0.35 : 1,
                    cursor: dimmed ? "default" : "pointer",
                    display: "flex",
                    flexDirection: "column",
                    justifyContent: "space-between",
                  }}
                >
                  <Typography sx={{ fontSize: 15, fontWeight: 700 }} noWrap>
                    {cell.name}
                  </Typography>
                  <Box data-testid="category-value" sx={{ fontSize: 20, fontWeight: 700 }}>
                    {missing ? (
                      <WarningAmberIcon data-testid="missing-targets" />
                    ) : values.isLoading ? (
                      <CircularProgress size={18} sx={{ color: "inherit" }} />
                    ) : (
                      tileText(map[cell.name], total, view)
                    )}
                  </Box>
                </Box>
              </Tooltip>
            );
          })}
        </Box>
        <Box sx={{ width: 200, display: "flex", flexDirection: "column", gap: 1 }}>
          <SideTile title={view.column} testId="content-tile">
            {isPerCategory(view.column) ? "Per category" : view.aggregation}
          </SideTile>
          <SideTile title="Total" testId="total-tile" onClick={() => navigate("/data")}>
            {view.percentage ? (
              <>
                100%{" "}
                <Box component="span" sx={{ color: "#999", fontSize: 14 }}>
                  ({formatNumber(total, shownDecimals)})
                </Box>
              </>
            ) : (
              formatNumber(total, shownDecimals)
            )}
          </SideTile>
          {Object.prototype.hasOwnProperty.call(map, "") && (
            <SideTile title="No Category" testId="no-category-tile" color={redHex}>
              <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
                <WarningAmberIcon />
                {!view.percentage && formatNumber(map[""] ?? 0, shownDecimals)}
              </Box>
            </SideTile>
          )}
        </Box>
      </Box>
      <Box sx={{ position: "fixed", right: 16, bottom: 8 }}>
        <ZoomControl target={zoomRef} />
      </Box>
    </Box>
  );
}

const redHex = "#d32f2f";
