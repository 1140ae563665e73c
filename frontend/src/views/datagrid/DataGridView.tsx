import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { useLatestRequest } from "../../shared/latestRequest";
import { Box, CircularProgress, IconButton, Menu, MenuItem, Tooltip, Typography } from "@mui/material";
import ArrowUpwardIcon from "@mui/icons-material/ArrowUpward";
import ArrowDownwardIcon from "@mui/icons-material/ArrowDownward";
import CloseIcon from "@mui/icons-material/Close";
import GridViewIcon from "@mui/icons-material/GridView";
import FunctionsIcon from "@mui/icons-material/Functions";
import UnfoldMoreIcon from "@mui/icons-material/UnfoldMore";
import UnfoldLessIcon from "@mui/icons-material/UnfoldLess";
import VerticalAlignTopIcon from "@mui/icons-material/VerticalAlignTop";
import ReceiptLongIcon from "@mui/icons-material/ReceiptLong";
import { useTransactionData } from "../../state/TransactionData";
import { useLocation, useNavigate } from "react-router-dom";
import { GetSelectedRowTotals } from "../../bridge/app";
import { EventsEmit, PageEvent } from "../../bridge/events";
import { Button } from "../../shared/components/Button";
import { ZoomControl } from "../../shared/components/ZoomControl";
import { fetchRows } from "../../domain/fetchRows";
import { compareLabel, errorText, formatCell, formatNumber } from "../../format/format";
import { colors } from "../../shared/palette";
import { VirtualGrid, usePagedRows, type GridColumn, type Row, type VirtualGridHandle } from "../../shared/grid";
import { useColumns } from "../../state/Columns";
import { useEditMode } from "../../state/EditMode";
import { useSettings } from "../../state/Settings";
import { useSharedZoom } from "../../state/Zoom";
import { useSlicers } from "../../state/Slicers";
import type { Criterion } from "../../domain/criteria";
import type { app, settings as rec } from "../../bridge/records";
import { useData } from "../../state/Data";
import {
  clickSelection,
  clickSort,
  gridLayout,
  requestedColumns,
  showsDecimals,
  sortState,
  type SortState,
} from "./model";
import { ColumnLayoutDialog } from "./ColumnLayoutDialog";
import { useColumnFilter } from "./columnFilter";
import { isAvailable } from "../../domain/features";
import { categoryGrid, rgb } from "../../domain/categories";
import { useCategorizations } from "../../state/Categorizations";
import { useCalculatedColumns } from "../../state/useCalculatedColumns";

const ROW_HEIGHT = 29;
const CELL_WIDTH = 150;
const EXPANDED_WIDTH = 320;
const MIN_ZOOM = 75;

/** Navigation state of a drill-down from another view. */
export interface ClickState {
  clickSlicer?: Criterion & { fromSimulation?: boolean; simulationSetup?: app.SimulationClickSlicerSetup };
  secondaryClickSlicer?: Criterion;
  backLocation?: string;
}

const criterionLabel = (c: Criterion) =>
  `${c.Column?.Name ?? ""} ${compareLabel(c.CompareType)} ${(c.Target ?? []).join(", ")}`;

/** The Grid tab: the evaluated items in a virtual table under the slicers. */
export default function DataGridView() {
  const { columns, idColumn, getColumnType } = useColumns();
  const { editMode } = useEditMode();
  const settingsApi = useSettings();
  const { settings, highlightedColumn, setHighlightedColumn } = settingsApi;
  const { slicers, limitSlicer } = useSlicers();
  const { setData } = useData();
  const location = useLocation();
  const navigate = useNavigate();
  const click = (location.state ?? {}) as ClickState;
  // the table scales itself with the zoom (rows of 29 px times the factor); the control's own target stays unused
  const zoomRef = useRef<HTMLSpanElement | null>(null);
  const { zoom, zoomIn } = useSharedZoom();
  const gridRef = useRef<VirtualGridHandle | null>(null);
  const calculated = useCalculatedColumns();
  const { openDrawer } = useTransactionData();

  // This page's zoom never goes below 75 %.
  useEffect(() => {
    if (zoom < MIN_ZOOM) zoomIn(MIN_ZOOM - zoom, 300);
  }, [zoom, zoomIn]);

  const dataView = settings?.DataViewSettings;
  const sort = sortState(dataView);
  const decimalsOn = dataView?.decimals ?? false;
  const wrapHeaders = dataView?.wrap_column_headers ?? false;
  const shown = useMemo(() => (settings?.ShownColumnsSetting ?? []).map((c) => c.name), [settings]);
  const locked = useMemo(() => (settings?.FixedColumnsSetting ?? []).map((c) => c.name), [settings]);
  const expanded = useMemo(() => new Set((settings?.ExpandColumnsSettings ?? []).map((c) => c.name)), [settings]);
  const exists = useCallback((name: string) => columns.some((c) => c.name === name), [columns]);
  const simulation = click.clickSlicer?.simulationSetup;
  const simulatedKey = (simulation?.simulation_kpi_columns ?? []).join("\u0000");
  const layout = useMemo(
    () => gridLayout(shown, locked, highlightedColumn, exists, simulatedKey === "" ? [] : simulatedKey.split("\u0000")),
    [shown, locked, highlightedColumn, exists, simulatedKey],
  );
  const requested = useMemo(() => requestedColumns(layout), [layout]);
  const requestedKey = requested.join("\u0000");

  const criteria = useMemo(() => {
    const extra = [click.clickSlicer, click.secondaryClickSlicer].filter((c): c is Criterion => !!c);
    return [...slicers, ...extra];
  }, [slicers, click.clickSlicer, click.secondaryClickSlicer]);

  const [grid, setGrid] = useState<app.DataHolder | null>(null);
  const typeOf = useCallback(
    (name: string) =>
      grid?.column_type_map?.[name] ?? grid?.columns?.find((c) => c.name === name)?.type ?? getColumnType(name),
    [grid, getColumnType],
  );
  const filter = useColumnFilter(typeOf);
  const search = filter.sent.text;
  const effectiveSearchColumn = filter.sent.column;
  // A refusal that is not the search's own is shown above the table.
  const [gridError, setGridError] = useState("");

  const loader = useMemo(() => {
    if (!settings) return null;
    const cols = requestedKey === "" ? [] : requestedKey.split("\u0000");
    // edit mode takes part so that toggling it reloads the table
    void editMode;
    return (offset: number, limit: number) =>
      fetchRows({
        limit,
        offset,
        sortColumn: sort.column,
        sortDirection: sort.direction,
        search,
        searchColumn: effectiveSearchColumn,
        columns: cols,
        criteria,
        limitSlicer: limitSlicer ?? undefined,
        simulation,
      });
  }, [
    settings !== null,
    sort.column,
    sort.direction,
    search,
    effectiveSearchColumn,
    requestedKey,
    criteria,
    limitSlicer,
    simulation,
    editMode,
  ]);

  const onFirst = useCallback(
    (d: app.DataHolder) => {
      filter.accepted();
      setGridError("");
      setGrid(d);
      setData(d);
    },
    [setData, filter],
  );
  // A refused page keeps the last good rows; the refusal is told where it belongs.
  const onFirstError = useCallback(
    (err: unknown) => {
      if (!filter.refused(err)) setGridError(errorText(err, "The rows could not be read"));
    },
    [filter],
  );
  const pages = usePagedRows<app.DataHolder>(loader, { onFirst, onFirstError, keepLastGood: true });

  // The selection goes with every change of what the table shows.
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const lastClicked = useRef<number | null>(null);
  useEffect(() => {
    setSelected(new Set());
    lastClicked.current = null;
  }, [settings, slicers, limitSlicer, highlightedColumn]);

  const idName = idColumn?.name ?? "";
  const idAt = useCallback(
    (i: number) => {
      const r = pages.rowAt(i);
      return r && idName ? String(r[idName] ?? "") : undefined;
    },
    [pages, idName],
  );

  const displayed = useMemo(
    () => [...layout.locked, ...(layout.highlighted ? [layout.highlighted] : []), ...layout.rest],
    [layout],
  );

  const [selectedTotals, setSelectedTotals] = useState<Record<string, number> | null>(null);
  const totalsRequests = useLatestRequest();
  useEffect(() => {
    const isLatest = totalsRequests.start();
    if (selected.size === 0) {
      setSelectedTotals(null);
      return;
    }
    GetSelectedRowTotals([...selected], displayed)
      .then((t) => {
        if (isLatest()) setSelectedTotals(t ?? {});
      })
      .catch((err: unknown) => console.error("error loading the selected rows' totals", err));
  }, [selected, displayed, totalsRequests]);

  const writeDataView = (patch: Partial<rec.DataViewSettings>) =>
    void settingsApi.updateDataViewSettings({
      decimals: decimalsOn,
      sort_column: sort.column,
      sort_direction: sort.direction,
      wrap_column_headers: wrapHeaders,
      ...patch,
    });
  const setSort = (s: SortState) => writeDataView({ sort_column: s.column, sort_direction: s.direction });

  const shownSetting = settings?.ShownColumnsSetting ?? [];
  const lockedSetting = settings?.FixedColumnsSetting ?? [];
  const setExpanded = (names: string[]) =>
    void settingsApi.updateExpandColumnsSettings(names.map((name) => ({ name })));
  const toggleExpanded = (name: string) =>
    setExpanded(expanded.has(name) ? [...expanded].filter((n) => n !== name) : [...expanded, name]);
  const hide = (name: string) => {
    void settingsApi.updateShownColumnsSettings(shownSetting.filter((c) => c.name !== name));
    if (lockedSetting.some((c) => c.name === name))
      void settingsApi.updateFixedColumnsSettings(lockedSetting.filter((c) => c.name !== name));
    if (highlightedColumn === name) setHighlightedColumn(null);
  };
  const toggleLock = (name: string) => {
    if (lockedSetting.some((c) => c.name === name))
      void settingsApi.updateFixedColumnsSettings(lockedSetting.filter((c) => c.name !== name));
    else void settingsApi.updateFixedColumnsSettings([...lockedSetting, { name, type: typeOf(name) }]);
  };

  const [menu, setMenu] = useState<{ x: number; y: number; column: string } | null>(null);
  const [layoutOpen, setLayoutOpen] = useState(false);

  const firstRows = useMemo(() => grid?.rows ?? [], [grid]);
  const rowCount = grid?.row_count ?? 0;

  // The colour of each category of each categorization, as its overview shows it.
  const { list: categorizations, categorizationSettings } = useCategorizations();
  const categoryColors = useMemo(() => {
    const out = new Map<string, Map<string, string>>();
    for (const cat of categorizations) {
      const abc = categorizationSettings.find((c) => c.categorization === cat.Name)?.abc_colors ?? [];
      out.set(cat.Name ?? "", new Map(categoryGrid(cat, abc).cells.map((cell) => [cell.name, rgb(cell.color)])));
    }
    return out;
  }, [categorizations, categorizationSettings]);

  const columnsModel = useMemo<GridColumn[]>(() => {
    const numberCell = (name: string, type: string, v: unknown) =>
      formatCell(v, type, showsDecimals(decimalsOn, name, firstRows, grid?.column_totals?.[name]));
    const lead: GridColumn = {
      id: "__row",
      pinned: true,
      width: 84,
      header: (
        <IconButton
          size="small"
          title="Jump to top"
          aria-label="Jump to top"
          disabled={pages.loading}
          onClick={() => gridRef.current?.scrollToTop()}
        >
          <VerticalAlignTopIcon fontSize="small" />
        </IconButton>
      ),
      filter: (
        <Typography data-testid="grid-row-count" sx={{ fontSize: "0.9em" }}>
          {formatNumber(rowCount, false)}
        </Typography>
      ),
      total: <span>Σ:</span>,
      cell: (r, i) => (
        <Box sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
          {r && idName && (
            <IconButton
              size="small"
              title="Show item"
              aria-label="Show item"
              data-testid="open-item"
              onClick={(e) => {
                e.stopPropagation();
                openDrawer(String(r[idName] ?? ""));
              }}
              sx={{ p: 0.25 }}
            >
              <ReceiptLongIcon sx={{ fontSize: "1.1em" }} />
            </IconButton>
          )}
          <span>{i + 1}</span>
        </Box>
      ),
    };
    const col = (name: string, pinned: boolean, isHighlighted: boolean): GridColumn => {
      const type = typeOf(name);
      const isSorted = sort.column === name;
      const isExpanded = expanded.has(name);
      const total = grid?.column_totals?.[name];
      const sel = selectedTotals?.[name];
      const totalText = (v: number | undefined) => (v === undefined ? "" : numberCell(name, "Number", v));
      return {
        id: name,
        pinned,
        width: isExpanded ? EXPANDED_WIDTH : CELL_WIDTH,
        expanded: isExpanded,
        align: type === "Number" ? "right" : "left",
        headerTitle: name,
        headerSx: isHighlighted ? { background: colors.tangerine[200] } : undefined,
        onHeaderClick: () => setSort(clickSort(sort, name)),
        onHeaderContextMenu: (e: MouseEvent) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY, column: name });
        },
        header: (
          <Box sx={{ display: "flex", alignItems: "center", gap: 0.25, minWidth: 0, width: "100%" }}>
            {isSorted &&
              (sort.direction === "asc" ? (
                <ArrowUpwardIcon sx={{ fontSize: "1.1em" }} />
              ) : (
                <ArrowDownwardIcon sx={{ fontSize: "1.1em" }} />
              ))}
            {type === "NewABC" && <GridViewIcon sx={{ fontSize: "1.1em" }} />}
            {calculated.isCalculated(name) && <FunctionsIcon sx={{ fontSize: "1.1em" }} data-testid="formula-icon" />}
            <Box component="span" sx={{ overflow: "hidden", textOverflow: "ellipsis", flex: 1 }}>
              {name}
            </Box>
            {editMode && (
              <IconButton
                size="small"
                title={isExpanded ? "Collapse column contents" : "Expand column contents"}
                onClick={(e) => {
                  e.stopPropagation();
                  toggleExpanded(name);
                }}
              >
                {isExpanded ? (
                  <UnfoldLessIcon sx={{ fontSize: "1.1em" }} />
                ) : (
                  <UnfoldMoreIcon sx={{ fontSize: "1.1em" }} />
                )}
              </IconButton>
            )}
            {isHighlighted && !editMode && (
              <IconButton
                size="small"
                aria-label="Clear highlight"
                onClick={(e) => {
                  e.stopPropagation();
                  setHighlightedColumn(null);
                }}
              >
                <CloseIcon sx={{ fontSize: "1.1em" }} />
              </IconButton>
            )}
          </Box>
        ),
        filter: filter.field(name),
        total:
          sel !== undefined ? (
            <Tooltip title={`Selected: ${totalText(sel)} Total: ${totalText(total)}`}>
              <span data-testid={`total-${name}`}>{totalText(sel)}</span>
            </Tooltip>
          ) : (
            <span data-testid={`total-${name}`} style={{ visibility: total === undefined ? "hidden" : "visible" }}>
              {totalText(total)}
            </span>
          ),
        cell: (row: Row | undefined) => {
          if (!row) return null;
          const v = row[name];
          const origKey = `__orig__${name}`;
          if (origKey in row) {
            return (
              <span>
                <Tooltip title="Original value">
                  <span>{numberCell(name, type, row[origKey])}</span>
                </Tooltip>
                {" → "}
                <Tooltip title="Simulated value">
                  <span>{numberCell(name, type, v)}</span>
                </Tooltip>
              </span>
            );
          }
          if (type === "NewABC")
            return (
              <span>
                <Box
                  component="span"
                  data-testid="category-square"
                  sx={{
                    display: "inline-block",
                    width: 8,
                    height: 8,
                    mr: 0.5,
                    background: categoryColors.get(name)?.get(String(v ?? "")) ?? colors.ombrelGray[500],
                  }}
                />
                {formatCell(v, type, false)}
              </span>
            );
          return <span>{numberCell(name, type, v)}</span>;
        },
      };
    };
    const out = [lead, ...layout.locked.map((n) => col(n, true, false))];
    if (layout.highlighted) out.push(col(layout.highlighted, true, true));
    out.push(...layout.rest.map((n) => col(n, false, false)));
    if (shown.length < 15) {
      out.push({
        id: "__more",
        width: 170,
        header: (
          <Button onClick={() => setLayoutOpen(true)} sx={{ fontSize: 12 }}>
            Show more Columns
          </Button>
        ),
        cell: () => null,
      });
    }
    return out;
    // the setters read the current settings through the closure of this render
  }, [
    layout,
    sort,
    expanded,
    editMode,
    typeOf,
    grid,
    firstRows,
    decimalsOn,
    filter,
    selectedTotals,
    rowCount,
    pages.loading,
    shown.length,
    settings,
    calculated,
    categoryColors,
    idName,
    openDrawer,
  ]);

  const onRowClick = (i: number, e: MouseEvent) => {
    const id = idAt(i);
    if (id === undefined) return;
    setSelected((s) =>
      clickSelection(
        s,
        { index: i, id },
        lastClicked.current,
        { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey },
        idAt,
      ),
    );
    lastClicked.current = i;
  };

  const menuName = menu?.column ?? "";
  return (
    <Box data-testid="view-data" sx={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, py: 0.5, flexWrap: "wrap" }}>
        {click.backLocation && (
          <>
            <Button onClick={() => navigate(click.backLocation!)}>Back</Button>
            <Typography data-testid="click-criteria" sx={{ fontSize: 13 }}>
              {[click.clickSlicer, click.secondaryClickSlicer]
                .filter((c): c is Criterion => !!c && (c.Target ?? []).length > 0)
                .map(criterionLabel)
                .join(" AND ")}
            </Typography>
            {simulation && (
              <Typography data-testid="simulation-label" sx={{ fontSize: 13, fontWeight: 600 }}>
                {`Simulation - ${[simulation.adjustment_column_1, simulation.adjustment_column_2].filter(Boolean).join(", ")}`}
              </Typography>
            )}
          </>
        )}
        {editMode && (
          <>
            <Button onClick={() => setExpanded(shown)}>Expand all</Button>
            <Button onClick={() => setExpanded([])}>Collapse all</Button>
          </>
        )}
        {selected.size > 0 && (
          <Button
            onClick={() => setSelected(new Set())}
          >{`Deselect items (${formatNumber(selected.size, false)})`}</Button>
        )}
        {pages.loading && <CircularProgress size={16} data-testid="grid-loading" />}
        {gridError && (
          <Typography data-testid="grid-error" sx={{ fontSize: 13, color: "error.main" }}>
            {gridError}
          </Typography>
        )}
        <Box sx={{ flex: 1 }} />
        <Button onClick={() => writeDataView({ wrap_column_headers: !wrapHeaders })}>Wrap column headers</Button>
        <Button onClick={() => writeDataView({ decimals: !decimalsOn })}>
          {decimalsOn ? "Hide decimals" : "Show decimals"}
        </Button>
        <Button disabled={!isAvailable("export")} onClick={() => EventsEmit(PageEvent.ShowFileExport)}>
          Export
        </Button>
        <Button onClick={() => setLayoutOpen(true)}>Show/Hide Columns</Button>
        <ZoomControl target={zoomRef} options={{ minimum: MIN_ZOOM }} />
        <span ref={zoomRef} hidden />
      </Box>
      <Box sx={{ flex: 1, minHeight: 0 }}>
        <VirtualGrid
          handle={gridRef}
          columns={columnsModel}
          rowCount={rowCount}
          rowAt={pages.rowAt}
          onRangeChange={pages.ensureRange}
          version={pages.version}
          resetKey={pages.generation}
          rowHeight={ROW_HEIGHT}
          filterRow
          totalsRow
          wrapHeaders={wrapHeaders}
          isSelected={(i) => {
            const id = idAt(i);
            return id !== undefined && selected.has(id);
          }}
          onRowClick={onRowClick}
          testId="data-grid"
          scale={zoom / 100}
        />
      </Box>
      <Menu
        open={menu !== null}
        onClose={() => setMenu(null)}
        anchorReference="anchorPosition"
        anchorPosition={menu ? { top: menu.y, left: menu.x } : undefined}
      >
        <MenuItem onClick={() => (toggleExpanded(menuName), setMenu(null))}>
          {expanded.has(menuName) ? "Collapse" : "Expand"}
        </MenuItem>
        <MenuItem onClick={() => (setSort({ column: menuName, direction: "asc" }), setMenu(null))}>
          Sort Ascending
        </MenuItem>
        <MenuItem onClick={() => (setSort({ column: menuName, direction: "desc" }), setMenu(null))}>
          Sort Descending
        </MenuItem>
        <MenuItem onClick={() => (hide(menuName), setMenu(null))}>Hide</MenuItem>
        <MenuItem onClick={() => (toggleLock(menuName), setMenu(null))}>
          {lockedSetting.some((c) => c.name === menuName) ? "Unlock" : "Lock"}
        </MenuItem>
        {calculated.isCalculated(menuName) && (
          <MenuItem
            disabled={!isAvailable("formulaColumns")}
            onClick={() => (EventsEmit(PageEvent.ShowCalculatedColumnsModal, menuName), setMenu(null))}
          >
            Edit
          </MenuItem>
        )}
      </Menu>
      {layoutOpen && <ColumnLayoutDialog onClose={() => setLayoutOpen(false)} onSaved={() => pages.reload()} />}
    </Box>
  );
}
