import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Box, IconButton, MenuItem, Select, Tooltip, Typography } from "@mui/material";
import AddIcon from "@mui/icons-material/Add";
import CheckIcon from "@mui/icons-material/Check";
import EditIcon from "@mui/icons-material/Edit";
import {
  DndContext,
  KeyboardSensor,
  PointerSensor,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import { useNavigate } from "react-router-dom";
import { useDimensionLimits } from "../../state/useDimensionLimits";
import { Button } from "../../shared/components/Button";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { ZoomControl } from "../../shared/components/ZoomControl";
import { useConfirm } from "../../shared/components/useConfirm";
import { compareColumns, formatNumber } from "../../format/format";
import { isMissingColumn, missingColumnText } from "../../shared/missingColumn";
import { ERROR_RED, colors } from "../../shared/palette";
import { DraggableCell } from "../../shared/components/DraggableCell";
import { useColumns } from "../../state/Columns";
import { useEditMode } from "../../state/EditMode";
import { useSettings } from "../../state/Settings";
import { useSlicers } from "../../state/Slicers";
import { excludedBySlicer, makeCriterion } from "../../domain/criteria";
import { useCalculatedColumns } from "../../state/useCalculatedColumns";
import { categoryGrid, categoryTooltip, rgb, type Categorization, type CategoryCell } from "../../domain/categories";
import { useKpi, type KpiData } from "./KpiProvider";
import { EMPTY_COLUMN, aggregationFor, gridRows, placeholder, swapTiles, tileValue, type Tile } from "./model";

const AGGREGATIONS = ["SUM", "COUNT", "AVG", "MIN", "MAX"];

export interface KpiViewProps {
  categorizations: Categorization[];
  shown: string | null;
  onShow: (name: string) => void;
}

function CategoryGrid({
  cells,
  rows,
  render,
}: {
  cells: CategoryCell[];
  rows: number;
  render: (c: CategoryCell) => ReactNode;
}) {
  const grid: (CategoryCell | null)[] = Array.from({ length: rows * 3 }, () => null);
  for (const c of cells) if (c.y < rows && c.x < 3) grid[c.y * 3 + c.x] = c;
  return (
    <Box sx={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 0.5 }}>
      {grid.map((c, i) => (
        <Box key={i} sx={{ minHeight: 24 }}>
          {c ? render(c) : null}
        </Box>
      ))}
    </Box>
  );
}

function Dot({ color }: { color: CategoryCell["color"] }) {
  return (
    <Box
      component="span"
      sx={{
        display: "inline-block",
        width: 10,
        height: 10,
        borderRadius: "50%",
        background: rgb(color),
        mr: 0.5,
        flex: "0 0 auto",
      }}
    />
  );
}

/** KPI tiles of the shown categorization, with the categories in a side panel. */
export default function KpiView({ categorizations, shown, onShow }: KpiViewProps) {
  // a click is not a drag: the pointer moves a little before a tile is picked up
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    useSensor(KeyboardSensor),
  );
  const { columns, idColumn } = useColumns();
  const { editMode } = useEditMode();
  const { settings, updateKpiViewSettings, setHighlightedColumn } = useSettings();
  const { slicers } = useSlicers();
  const kpi = useKpi();
  const calculated = useCalculatedColumns();
  const navigate = useNavigate();
  const zoomRef = useRef<HTMLDivElement | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [marked, setMarked] = useState<string | null>(null);
  const confirmDelete = useConfirm({ title: "Delete KPI", confirmText: "Delete", declineText: "Cancel" });

  useEffect(() => {
    if (!editMode) setEditing(null);
  }, [editMode]);

  const stored = useMemo(() => settings?.KpiViewSettings ?? [], [settings]);
  // Once the columns are known; a tile whose column a data update dropped stays and says so.
  const tiles = columns.length > 0 ? stored : [];
  const rows = gridRows(tiles);
  // placeholders keep their ids while the layout stays
  const placeholders = useMemo(() => new Map<string, Tile>(), []);
  const cellTile = (x: number, y: number): Tile | null => tiles.find((t) => t.x === x && t.y === y) ?? null;
  const emptyAt = (x: number, y: number) => {
    const k = `${x},${y}`;
    if (!placeholders.has(k)) placeholders.set(k, placeholder(x, y));
    return placeholders.get(k)!;
  };

  const cat = categorizations.find((c) => c.Name === shown) ?? null;
  const abcColors = useMemo(
    () => (settings?.CategorizationSettings ?? []).find((c) => c.categorization === shown)?.abc_colors ?? [],
    [settings, shown],
  );
  const grid = useMemo(() => (cat ? categoryGrid(cat, abcColors) : { cells: [], rows: 0 }), [cat, abcColors]);

  const limits = useDimensionLimits(cat);

  const tooltipOf = (c: CategoryCell): string => categoryTooltip(cat, c, limits);

  const storeTiles = async (list: Tile[]) => updateKpiViewSettings(list);
  const changeTile = async (tile: Tile, patch: Partial<Tile>) => {
    const next = { ...tile, ...patch };
    await storeTiles(stored.map((t) => (t.id === tile.id ? next : t)));
    await kpi.getKpiDataByPosition(next.x, next.y);
  };
  const addTile = async (ph: Tile) => {
    if (!idColumn) return;
    const tile: Tile = { ...ph, column: idColumn.name, aggregation: "COUNT" };
    await storeTiles([...stored, tile]);
    setEditing(tile.id);
    await kpi.getKpiDataByPosition(tile.x, tile.y);
  };
  const removeTile = async (tile: Tile) => {
    if (!(await confirmDelete.confirm("Are you sure you want to delete this KPI?"))) return;
    setEditing(null);
    await storeTiles(stored.filter((t) => t.id !== tile.id));
  };
  const onDragEnd = async (e: DragEndEvent) => {
    const from = e.active.data.current as { x: number; y: number } | undefined;
    const to = e.over?.data.current as { x: number; y: number } | undefined;
    if (!from || !to || (from.x === to.x && from.y === to.y)) return;
    await storeTiles(swapTiles(stored, from, to));
    kpi.swapKpiDataPos(from.x, from.y, to.x, to.y);
  };

  const excluded = (name: string) => !!cat && excludedBySlicer(cat.Name, name, slicers);
  const drill = (tile: Tile, category: string) => {
    if (!cat) return;
    setHighlightedColumn(tile.column);
    navigate("/data", {
      state: {
        clickSlicer: makeCriterion({ name: cat.Name, type: "NewABC" }, "Equal", [category]),
        backLocation: "/kpi",
      },
    });
  };

  if (!cat) {
    return (
      <Box data-testid="view-kpi" sx={{ p: 3 }}>
        <Typography data-testid="kpi-message">
          {categorizations.length > 0
            ? "Please select a categorization to use this view"
            : "You have no categorizations. Please create a categorization to use this view."}
        </Typography>
        {categorizations.length > 0 && (
          <CategorizationChoice
            categorizations={categorizations}
            shown={shown}
            onShow={onShow}
            active={settings?.ActiveCategorizationSetting ?? ""}
          />
        )}
      </Box>
    );
  }

  const columnOptions = [...columns]
    .filter((c) => c.type !== "NewABC" && c.type !== "Date")
    .sort(compareColumns)
    .map((c) => ({ label: c.name, value: c.name }));

  const tileView = (tile: Tile) => {
    const data: KpiData | undefined = kpi.kpiData.find((d) => d.x === tile.x && d.y === tile.y);
    const allLoading = kpi.kpiDataIsLoading;
    const total = data?.total_value ?? 0;
    const editingThis = editMode || editing === tile.id;
    const dimmed = editing !== null && editing !== tile.id;
    const type = columns.find((c) => c.name === tile.column)?.type ?? "";
    const show = (v: number) => (allLoading ? "-" : formatNumber(v, tile.decimals));
    const missing = tile.column !== EMPTY_COLUMN && isMissingColumn(tile.column, columns);
    return (
      <Box
        data-testid="kpi-tile"
        sx={{
          border: `1px solid ${colors.ombrelGray[300]}`,
          borderRadius: 1,
          p: 1,
          opacity: dimmed ? 0.4 : 1,
          background: "#fff",
        }}
      >
        <Box sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
          <Tooltip title={`${tile.column} (${tile.aggregation})`}>
            <Typography
              data-testid="kpi-column"
              sx={{
                fontWeight: 700,
                fontSize: 13,
                flex: 1,
                minWidth: 0,
                overflow: "hidden",
                textOverflow: "ellipsis",
                whiteSpace: "nowrap",
              }}
            >
              {tile.column}
            </Typography>
          </Tooltip>
          <Typography data-testid="kpi-aggregation" sx={{ fontSize: 12 }}>
            {calculated.isPerCategory(tile.column) ? "Per Category" : tile.aggregation.toLowerCase()}
          </Typography>
        </Box>
        <Box sx={{ display: "flex", alignItems: "center", gap: 0.5, mt: 0.5 }}>
          <Button
            onClick={() => void changeTile(tile, { decimals: !tile.decimals })}
            sx={{ fontSize: 11, py: 0, px: 0.75 }}
          >
            {tile.decimals ? "Hide decimals" : "Show decimals"}
          </Button>
          <Button
            onClick={() => void changeTile(tile, { percentage: !tile.percentage })}
            sx={{ fontSize: 11, py: 0, px: 0.75 }}
          >
            {tile.percentage ? "Show values" : "Show percentage"}
          </Button>
          <Box sx={{ flex: 1 }} />
          <IconButton
            size="small"
            title={editing === tile.id ? "Leave edit mode" : "Edit KPI"}
            onClick={() => setEditing(editing === tile.id ? null : tile.id)}
          >
            <EditIcon sx={{ fontSize: 16 }} />
          </IconButton>
        </Box>
        {editingThis && (
          // presses in the choices (and their lists) never reach the tile's dragging
          <Box
            sx={{ display: "flex", gap: 1, my: 1 }}
            onPointerDown={(e) => e.stopPropagation()}
            onKeyDown={(e) => e.stopPropagation()}
          >
            <SearchSelect<string>
              options={columnOptions}
              value={tile.column}
              placeholder="Select Column"
              clearable={false}
              width={180}
              testId="kpi-select-column"
              onChange={(v) => {
                if (!v) return;
                const t = columns.find((c) => c.name === v)?.type ?? "";
                void changeTile(tile, { column: v, aggregation: aggregationFor(t, tile.aggregation) });
              }}
            />
            <Select
              size="small"
              value={tile.aggregation}
              displayEmpty
              disabled={calculated.isPerCategory(tile.column)}
              inputProps={{ "data-testid": "kpi-select-aggregation" }}
              onChange={(e) => void changeTile(tile, { aggregation: String(e.target.value) })}
            >
              {(type === "Number" ? AGGREGATIONS : ["COUNT"]).map((a) => (
                <MenuItem key={a} value={a}>
                  {a}
                </MenuItem>
              ))}
            </Select>
          </Box>
        )}
        {missing ? (
          <Typography data-testid="kpi-missing-column" sx={{ color: ERROR_RED, fontSize: 13, my: 0.5 }}>
            {missingColumnText(tile.column, "Edit the KPI and choose another column.")}
          </Typography>
        ) : (
          <>
            <Box
              data-testid="kpi-total"
              sx={{ display: "flex", justifyContent: "space-between", fontWeight: 700, fontSize: 13, my: 0.5 }}
            >
              <span>Total</span>
              <span>{allLoading ? "-" : tile.percentage ? formatNumber(100, tile.decimals) : show(total)}</span>
            </Box>
            <CategoryGrid
              cells={grid.cells}
              rows={grid.rows}
              render={(c) => {
                const out = excluded(c.name);
                const v = tileValue(data?.category_value_map?.[c.name], total, tile.percentage);
                const lit = hovered === c.name || marked === c.name;
                return (
                  <Box
                    data-testid="kpi-value"
                    data-category={c.name}
                    onClick={out || editMode ? undefined : () => drill(tile, c.name)}
                    sx={{
                      display: "flex",
                      alignItems: "center",
                      justifyContent: "space-between",
                      fontSize: 12,
                      px: 0.5,
                      borderRadius: 0.5,
                      cursor: out || editMode ? "default" : "pointer",
                      color: out ? colors.ombrelGray[400] : "inherit",
                      background: lit ? colors.almondineMist[500] : "transparent",
                    }}
                  >
                    <Box component="span" sx={{ display: "inline-flex", alignItems: "center" }}>
                      <Dot color={c.color} />
                      {c.name}
                    </Box>
                    <span>{show(v)}</span>
                  </Box>
                );
              }}
            />
          </>
        )}
        {editing === tile.id && (
          <Box sx={{ display: "flex", justifyContent: "space-between", mt: 1 }}>
            <Button variant="danger" onClick={() => void removeTile(tile)}>
              Delete
            </Button>
            <IconButton size="small" aria-label="Done" onClick={() => setEditing(null)}>
              <CheckIcon />
            </IconButton>
          </Box>
        )}
      </Box>
    );
  };

  const cells: ReactNode[] = [];
  for (let y = 0; y < rows; y++) {
    for (let x = 0; x < 3; x++) {
      const tile = cellTile(x, y);
      if (tile) {
        cells.push(
          <DraggableCell
            key={tile.id}
            dragId={tile.id}
            dropPrefix="cell"
            x={tile.x}
            y={tile.y}
            enabled={editMode}
            minHeight={120}
          >
            {tileView(tile)}
          </DraggableCell>,
        );
      } else {
        const ph = emptyAt(x, y);
        cells.push(<EmptyCell key={`e-${x}-${y}`} tile={ph} editMode={editMode} onAdd={() => void addTile(ph)} />);
      }
    }
  }

  return (
    <Box data-testid="view-kpi" sx={{ display: "flex", gap: 2, height: "100%", py: 1 }}>
      <Box sx={{ flex: 1, minWidth: 0, overflow: "auto" }}>
        <Box sx={{ display: "flex", justifyContent: "flex-end" }}>
          <ZoomControl target={zoomRef} />
        </Box>
        <Box ref={zoomRef}>
          <DndContext sensors={sensors} onDragEnd={(e) => void onDragEnd(e)}>
            <Box data-testid="kpi-grid" sx={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 1 }}>
              {cells}
            </Box>
          </DndContext>
        </Box>
      </Box>
      <Box
        data-testid="kpi-panel"
        sx={{ width: 280, flex: "0 0 auto", borderLeft: `1px solid ${colors.ombrelGray[200]}`, pl: 1 }}
      >
        <Typography sx={{ fontWeight: 700 }}>{cat.Name}</Typography>
        <Typography sx={{ fontSize: 13, fontWeight: 700, my: 0.5 }}>Total</Typography>
        <CategoryGrid
          cells={grid.cells}
          rows={grid.rows}
          render={(c) => (
            <Tooltip title={<span style={{ whiteSpace: "pre-line" }}>{tooltipOf(c)}</span>}>
              <Box
                data-testid="kpi-category"
                onMouseEnter={() => setHovered(c.name)}
                onMouseLeave={() => setHovered(null)}
                onClick={() => setMarked((m) => (m === c.name ? null : c.name))}
                sx={{
                  display: "flex",
                  alignItems: "center",
                  fontSize: 12,
                  cursor: "pointer",
                  fontWeight: marked === c.name ? 700 : 400,
                }}
              >
                <Dot color={c.color} />
                {c.name}
              </Box>
            </Tooltip>
          )}
        />
        <CategorizationChoice
          categorizations={categorizations}
          shown={shown}
          onShow={onShow}
          active={settings?.ActiveCategorizationSetting ?? ""}
        />
      </Box>
      {confirmDelete.dialog}
    </Box>
  );
}

function EmptyCell({ tile, editMode, onAdd }: { tile: Tile; editMode: boolean; onAdd: () => void }) {
  const drop = useDroppable({ id: `cell-${tile.x}-${tile.y}`, data: { x: tile.x, y: tile.y } });
  return (
    <Box
      ref={drop.setNodeRef}
      data-testid="kpi-empty"
      data-column={EMPTY_COLUMN}
      sx={{
        minHeight: 120,
        border: `1px dashed ${colors.ombrelGray[200]}`,
        borderRadius: 1,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
      }}
    >
      {editMode && (
        <IconButton aria-label="Add KPI" onClick={onAdd}>
          <AddIcon />
        </IconButton>
      )}
    </Box>
  );
}

function CategorizationChoice({
  categorizations,
  shown,
  onShow,
  active,
}: {
  categorizations: Categorization[];
  shown: string | null;
  onShow: (n: string) => void;
  active: string;
}) {
  return (
    <Box sx={{ mt: 2 }}>
      <SearchSelect<string>
        options={categorizations.map((c) => ({
          label: c.Name === active ? `${c.Name} (Active)` : c.Name,
          value: c.Name,
        }))}
        value={shown}
        onChange={(v) => v && onShow(v)}
        clearable={false}
        width="100%"
        testId="kpi-categorization"
      />
    </Box>
  );
}
