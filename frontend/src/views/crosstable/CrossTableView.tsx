import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { Box, CircularProgress, IconButton, Typography } from "@mui/material";
import SwapHorizIcon from "@mui/icons-material/SwapHoriz";
import SortIcon from "@mui/icons-material/Sort";
import RestartAltIcon from "@mui/icons-material/RestartAlt";
import { useNavigate } from "react-router-dom";
import { Button } from "../../shared/components/Button";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { ZoomControl } from "../../shared/components/ZoomControl";
import { useDistinctValues } from "../../shared/components/ValueInputs";
import { compareColumns } from "../../format/format";
import { colors, ERROR_RED } from "../../shared/palette";
import { useColumns } from "../../state/Columns";
import { useLoading } from "../../state/Loading";
import { useSettings } from "../../state/Settings";
import { useSlicers } from "../../state/Slicers";
import { useSharedZoom } from "../../state/Zoom";
import { excludedBySlicer, makeCriterion } from "../../domain/criteria";
import { useCrosstableData } from "./CrosstableDataProvider";
import { useCalculatedColumns } from "../../state/useCalculatedColumns";
import { categoryGrid, gridOrder, orderByGrid } from "../../domain/categories";
import { useCategorization } from "../../state/useCategorization";
import { TOTAL, nextSort, sortBy, valueText, visibleSpan, type CrossSetting, type SortKey } from "./model";

const AGGREGATIONS = ["SUM", "AVG", "MIN", "MAX", "COUNT"];
const label = (v: string) => (v === "" ? "No value" : v);

/** The values of an axis column, read again with every new table. */
function useAxisValues(column: string, table: unknown): string[] {
  const { getDistinctColumnValues } = useColumns();
  return useDistinctValues(column, "Text", getDistinctColumnValues, table) ?? NONE;
}
const NONE: string[] = [];

const ascending = (values: string[]) => [...values].sort((a, b) => a.localeCompare(b));

// The body is virtual: rows and value columns have fixed sizes, and only those in view (and a
// margin around them) are rendered, so axes of a thousand values stay responsive.
const ROW_H = 30;
const COL_W = 120;
const LABEL = 160;

interface Viewport {
  top: number;
  left: number;
  width: number;
  height: number;
}

/** The scroll position and size of an element, kept current. */
function useViewport(ref: RefObject<HTMLElement | null>): Viewport {
  const [view, setView] = useState<Viewport>({ top: 0, left: 0, width: 0, height: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = () =>
      setView({ top: el.scrollTop, left: el.scrollLeft, width: el.clientWidth, height: el.clientHeight });
    read();
    el.addEventListener("scroll", read, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    observer?.observe(el);
    return () => {
      el.removeEventListener("scroll", read);
      observer?.disconnect();
    };
  }, [ref]);
  return view;
}

/** The cross table of two text columns with its toolbar. */
export default function CrossTableView() {
  const { columns, idColumn } = useColumns();
  const { isLoading } = useLoading();
  const { updateCrossTableSettings, setHighlightedColumn } = useSettings();
  const { slicers } = useSlicers();
  const { crosstableData: data, crosstableSettings: s, error, loading } = useCrosstableData();
  const navigate = useNavigate();
  const calculated = useCalculatedColumns();
  const zoomRef = useRef<HTMLDivElement | null>(null);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const viewport = useViewport(scrollRef);
  const scale = useSharedZoom().zoom / 100;
  const idName = idColumn?.name ?? "";

  const write = (patch: Partial<CrossSetting>) => void updateCrossTableSettings({ ...s, ...patch });
  const sorted = useMemo(() => [...columns].sort(compareColumns), [columns]);
  const axisOptions = (other: string) =>
    sorted
      .filter((c) => ["Text", "NewABC", "OldABC"].includes(c.type) && c.name !== other)
      .map((c) => ({ label: c.name, value: c.name }));
  const contentOptions = sorted
    .filter((c) => c.type === "Number" || c.type === "ID")
    .map((c) => ({ label: c.name, value: c.name }));
  const aggregations = s.content === idName ? ["COUNT"] : AGGREGATIONS;
  const typeOf = (n: string) => columns.find((c) => c.name === n)?.type ?? "";
  const inError = (n: string) => n !== "" && error.toLowerCase().includes(n.toLowerCase());

  const ys = useAxisValues(s.vertical, data);
  const xs = useAxisValues(s.horizontal, data);
  const [rowSort, setRowSort] = useState<SortKey>(null);
  const [colSort, setColSort] = useState<SortKey>(null);
  const [hover, setHover] = useState<{ y: string; x: string } | null>(null);

  const cell = (x: string, y: string) => data.table_data?.[x]?.[y];
  const colValue = (key: string) => (y: string) => Number((key === TOTAL ? data.totals_y?.[y] : cell(key, y)) ?? 0);
  const rowValue = (key: string) => (x: string) => Number((key === TOTAL ? data.totals_x?.[x] : cell(x, key)) ?? 0);
  // a categorization axis starts in the order of its category grid
  const yCat = useCategorization(typeOf(s.vertical) === "NewABC" ? s.vertical : null);
  const xCat = useCategorization(typeOf(s.horizontal) === "NewABC" ? s.horizontal : null);
  const initial = (values: string[], cat: typeof yCat) =>
    cat ? orderByGrid(ascending(values), gridOrder(categoryGrid(cat).cells)) : ascending(values);
  const rows = sortBy(initial(ys, yCat), rowSort ? colValue(rowSort.key) : () => 0, rowSort);
  const cols = sortBy(initial(xs, xCat), colSort ? rowValue(colSort.key) : () => 0, colSort);
  const total = data.total ?? 0;
  const value = (v: unknown, isTotal: boolean) =>
    loading ? <CircularProgress size={10} /> : valueText(v, s, total, isTotal);

  const yOut = (y: string) => typeOf(s.vertical) === "NewABC" && excludedBySlicer(s.vertical, y, slicers);
  const xOut = (x: string) => typeOf(s.horizontal) === "NewABC" && excludedBySlicer(s.horizontal, x, slicers);
  const drill = (y: string, x: string) => {
    setHighlightedColumn(s.content);
    navigate("/data", {
      state: {
        clickSlicer: makeCriterion({ name: s.vertical, type: typeOf(s.vertical) }, "Equal", [y]),
        secondaryClickSlicer: makeCriterion({ name: s.horizontal, type: typeOf(s.horizontal) }, "Equal", [x]),
        backLocation: "/crosstable",
      },
    });
  };

  const border = `1px solid ${colors.ombrelGray[200]}`;
  const base = {
    border,
    px: 1,
    py: 0,
    height: ROW_H,
    lineHeight: `${ROW_H - 2}px`,
    fontSize: 13,
    whiteSpace: "nowrap" as const,
    overflow: "hidden",
    textOverflow: "ellipsis",
    boxSizing: "border-box" as const,
    background: "#fff",
  };
  // The viewport in the table's own pixels: the table is zoomed inside the scrolling box.
  const rowSpan = visibleSpan(viewport.top / scale - 2 * ROW_H, viewport.height / scale, ROW_H, rows.length, 8);
  const colSpan = visibleSpan(viewport.left / scale - LABEL - COL_W, viewport.width / scale, COL_W, cols.length, 3);
  const shownRows = rows.slice(rowSpan.start, rowSpan.end);
  const shownCols = cols.slice(colSpan.start, colSpan.end);
  const padLeft = colSpan.start * COL_W;
  const padRight = (cols.length - colSpan.end) * COL_W;
  const spacer = { padding: 0, border: "none", height: ROW_H };
  const colPads = (at: "left" | "right") => {
    const width = at === "left" ? padLeft : padRight;
    return width > 0 ? <td aria-hidden style={{ ...spacer, width }} /> : null;
  };
  const rowPad = (height: number) =>
    height > 0 ? (
      <tr aria-hidden>
        <td
          colSpan={2 + shownCols.length + (padLeft > 0 ? 1 : 0) + (padRight > 0 ? 1 : 0)}
          style={{ ...spacer, height }}
        />
      </tr>
    ) : null;
  const stickyTop = {
    position: "sticky" as const,
    top: 0,
    zIndex: 2,
    background: colors.sageGarden[300],
    fontWeight: 700,
    cursor: "pointer",
  };
  const stickyLeft = {
    position: "sticky" as const,
    left: 0,
    zIndex: 1,
    background: colors.sageGarden[100],
    fontWeight: 700,
    cursor: "pointer",
    width: LABEL,
    minWidth: LABEL,
    maxWidth: LABEL,
    overflow: "hidden",
    textOverflow: "ellipsis",
    boxSizing: "border-box" as const,
  };
  const grey = { color: colors.ombrelGray[400] };

  const showTable = (data.headers_y ?? []).length > 0 && error === "";
  return (
    <Box data-testid="view-crosstable" sx={{ display: "flex", flexDirection: "column", height: "100%", gap: 1, py: 1 }}>
      <Box sx={{ display: "flex", gap: 1, alignItems: "center", flexWrap: "wrap" }}>
        <Box>
          <Typography sx={{ fontSize: 12 }}>Vertical column</Typography>
          <SearchSelect<string>
            options={axisOptions(s.horizontal)}
            value={s.vertical || null}
            onChange={(v) => write({ vertical: v ?? "" })}
            disabled={isLoading}
            error={inError(s.vertical)}
            width={200}
            testId="ct-vertical"
          />
        </Box>
        <IconButton
          aria-label="Swap columns"
          title="Swap columns"
          disabled={isLoading}
          onClick={() => write({ vertical: s.horizontal, horizontal: s.vertical })}
        >
          <SwapHorizIcon />
        </IconButton>
        <Box>
          <Typography sx={{ fontSize: 12 }}>Horizontal column</Typography>
          <SearchSelect<string>
            options={axisOptions(s.vertical)}
            value={s.horizontal || null}
            onChange={(v) => write({ horizontal: v ?? "" })}
            disabled={isLoading}
            error={inError(s.horizontal)}
            width={200}
            testId="ct-horizontal"
          />
        </Box>
        <Box>
          <Typography sx={{ fontSize: 12 }}>Aggregation column</Typography>
          <SearchSelect<string>
            options={contentOptions}
            value={s.content || null}
            disabled={isLoading}
            width={200}
            testId="ct-content"
            onChange={(v) => {
              const content = v ?? "";
              const type = typeOf(content);
              const aggregation =
                type === "ID" ? "COUNT" : type === "Number" && s.aggregation === "COUNT" ? "SUM" : s.aggregation;
              write({ content, aggregation });
            }}
          />
        </Box>
        <Box>
          <Typography sx={{ fontSize: 12 }}>Aggregation type</Typography>
          <SearchSelect<string>
            options={aggregations.map((a) => ({ label: a, value: a }))}
            value={s.aggregation || null}
            onChange={(v) => write({ aggregation: v ?? "" })}
            disabled={isLoading || calculated.isPerCategory(s.content)}
            clearable={false}
            width={120}
            testId="ct-aggregation"
          />
        </Box>
        <Button disabled={isLoading} onClick={() => write({ decimals: !s.decimals })}>
          {s.decimals ? "Hide decimals" : "Show decimals"}
        </Button>
        <Button disabled={isLoading} onClick={() => write({ percentage: !s.percentage })}>
          {s.percentage ? "Show values" : "Show percentage"}
        </Button>
        <Box sx={{ flex: 1 }} />
        <ZoomControl target={zoomRef} />
      </Box>
      {(!s.vertical || !s.horizontal) && <Typography data-testid="ct-message">Select 2 columns to compare</Typography>}
      {error !== "" && (
        <Box data-testid="ct-error" sx={{ color: ERROR_RED }}>
          {error.split("\n").map((l, i) => (
            <Typography key={i}>{l}</Typography>
          ))}
        </Box>
      )}
      <Box ref={scrollRef} sx={{ flex: 1, minHeight: 0, overflow: "auto" }}>
        <Box ref={zoomRef} sx={{ width: "max-content" }}>
          {showTable && s.vertical && s.horizontal && (
            <Box
              component="table"
              data-testid="ct-table"
              sx={{
                borderCollapse: "separate",
                borderSpacing: 0,
                tableLayout: "fixed",
                width: LABEL + COL_W * (cols.length + 1),
              }}
            >
              <thead>
                <tr>
                  <Box
                    component="th"
                    sx={{ ...base, ...stickyTop, left: 0, zIndex: 3, width: LABEL }}
                    title="Restore the order"
                    onClick={() => (setRowSort(null), setColSort(null))}
                  >
                    {rowSort || colSort ? <RestartAltIcon sx={{ fontSize: 16 }} /> : <SortIcon sx={{ fontSize: 16 }} />}
                  </Box>
                  <Box
                    component="th"
                    sx={{ ...base, ...stickyTop, left: LABEL, zIndex: 3, width: COL_W }}
                    onClick={() => setRowSort((c) => nextSort(c, TOTAL))}
                  >
                    Total
                  </Box>
                  {colPads("left")}
                  {shownCols.map((x) => (
                    <Box
                      component="th"
                      key={x}
                      data-testid="ct-col"
                      title={label(x)}
                      sx={{
                        width: COL_W,
                        ...base,
                        ...stickyTop,
                        ...(xOut(x) ? grey : {}),
                        ...(hover?.x === x ? { background: colors.almondineMist[500] } : {}),
                      }}
                      onClick={() => setRowSort((c) => nextSort(c, x))}
                    >
                      {label(x)}
                    </Box>
                  ))}
                  {colPads("right")}
                </tr>
              </thead>
              <tbody>
                <tr>
                  <Box
                    component="th"
                    sx={{ ...base, ...stickyLeft, position: "sticky", top: ROW_H, zIndex: 3 }}
                    onClick={() => setColSort((c) => nextSort(c, TOTAL))}
                  >
                    Total
                  </Box>
                  <Box
                    component="td"
                    data-testid="ct-total"
                    sx={{
                      ...base,
                      fontWeight: 700,
                      textAlign: "right",
                      position: "sticky",
                      top: ROW_H,
                      left: LABEL,
                      zIndex: 3,
                    }}
                  >
                    {value(total, true)}
                  </Box>
                  {colPads("left")}
                  {shownCols.map((x) => (
                    <Box
                      component="td"
                      key={x}
                      sx={{ ...base, fontWeight: 700, textAlign: "right", position: "sticky", top: ROW_H, zIndex: 2 }}
                    >
                      {value(data.totals_x?.[x], true)}
                    </Box>
                  ))}
                  {colPads("right")}
                </tr>
                {rowPad(rowSpan.start * ROW_H)}
                {shownRows.map((y) => {
                  const out = yOut(y);
                  return (
                    <tr key={y} data-testid="ct-row">
                      <Box
                        component="th"
                        sx={{
                          ...base,
                          ...stickyLeft,
                          ...(out ? grey : {}),
                          ...(hover?.y === y ? { background: colors.almondineMist[500] } : {}),
                        }}
                        title={label(y)}
                        onClick={() => setColSort((c) => nextSort(c, y))}
                      >
                        {label(y)}
                      </Box>
                      <Box
                        component="td"
                        sx={{
                          ...base,
                          fontWeight: 700,
                          textAlign: "right",
                          position: "sticky",
                          left: LABEL,
                          zIndex: 1,
                        }}
                      >
                        {value(data.totals_y?.[y], true)}
                      </Box>
                      {colPads("left")}
                      {shownCols.map((x) => {
                        const blocked = out || xOut(x);
                        return (
                          <Box
                            component="td"
                            key={x}
                            data-testid="ct-cell"
                            onMouseEnter={() => setHover({ y, x })}
                            onMouseLeave={() => setHover(null)}
                            onClick={blocked ? undefined : () => drill(y, x)}
                            sx={{
                              ...base,
                              textAlign: "right",
                              cursor: blocked ? "default" : "pointer",
                              ...(blocked ? grey : {}),
                            }}
                          >
                            {value(cell(x, y), false)}
                          </Box>
                        );
                      })}
                      {colPads("right")}
                    </tr>
                  );
                })}
                {rowPad((rows.length - rowSpan.end) * ROW_H)}
              </tbody>
            </Box>
          )}
        </Box>
      </Box>
    </Box>
  );
}
