import { useEffect, useMemo, useState } from "react";
import { Box, IconButton, TextField, Tooltip, Typography } from "@mui/material";
import AddIcon from "@mui/icons-material/Add";
import ContentCopyIcon from "@mui/icons-material/ContentCopy";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutline";
import EditIcon from "@mui/icons-material/Edit";
import WarningAmberIcon from "@mui/icons-material/WarningAmber";
import DragIndicatorIcon from "@mui/icons-material/DragIndicator";
import {
  DndContext,
  PointerSensor,
  useDraggable,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import { SortableContext, arrayMove, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { GetDimensionLimits } from "../../bridge/app";
import { useCategorizations } from "../../state/Categorizations";
import { useColumns } from "../../state/Columns";
import { endToEndNames, useMatrixFormulas } from "../../state/MatrixFormulas";
import { Button } from "../../shared/components/Button";
import { useConfirm } from "../../shared/components/useConfirm";
import { abcNames, categoryGrid, rgb, type Categorization, type Color } from "../../domain/categories";
import {
  addAbc,
  addCustomCategory,
  customNameInvalid,
  duplicateCustomCategory,
  editInvalid,
  gridRows,
  moveCustomCategory,
  removeAbc,
  removeCustomCategory,
} from "../../domain/categorizationEdit";
import { ColorPicker } from "./ColorPicker";
import { CustomCategoryEditor } from "./CustomCategoryEditor";
import { DimensionEditor } from "./DimensionEditor";

type Area = { kind: "dimension" } | { kind: "custom"; index: number } | null;

export interface CategorizationEditorProps {
  /** The edited categorization; the store's edited copy when absent. */
  value?: Categorization;
  onChange?: (c: Categorization) => void;
  /** ABC colours by grid cell, when the caller keeps them (combined mode). */
  abcColor?: (x: number, y: number, name: string) => Color | undefined;
  onAbcColor?: (x: number, y: number, name: string, color: Color) => void;
  /** Extra tool buttons (combined mode), disabled like the others while the editing area is open. */
  tools?: (disabled: boolean) => React.ReactNode;
  /** What a custom category's undo goes back to when `value` is given. */
  saved?: Categorization | null;
}

/** Edit mode of a categorization: the category grid as the editor of dimensions and custom categories. */
export function CategorizationEditor(props: CategorizationEditorProps) {
  const store = useCategorizations();
  const { columns } = useColumns();
  const { matrixFormulas } = useMatrixFormulas();
  const cat = props.value ?? store.editedCopy;
  const setCat = props.onChange ?? ((c: Categorization) => store.setEditedCopy(c));
  const saved = props.value ? (props.saved ?? null) : store.shownCategorization;
  const [area, setArea] = useState<Area>(null);
  const [queue, setQueue] = useState(false);
  const [cutoffs, setCutoffs] = useState<number[][]>([]);
  const del = useConfirm({ title: "Delete Category", confirmText: "Delete", declineText: "Cancel" });
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));

  const excluded = useMemo(() => new Set(endToEndNames(matrixFormulas)), [matrixFormulas]);
  const numberColumns = useMemo(
    () =>
      columns
        .filter((c) => c.type === "Number" && !excluded.has(c.name))
        .map((c) => c.name)
        .sort((a, b) => a.localeCompare(b)),
    [columns, excluded],
  );
  // The categorization's own column is left out under its saved name and under a name typed in this edit.
  const criterionColumns = useMemo(
    () => columns.filter((c) => c.name !== cat?.Name && c.name !== saved?.Name && !excluded.has(c.name)),
    [columns, excluded, cat?.Name, saved?.Name],
  );

  const dimsKey = JSON.stringify(cat?.Dimensions ?? []);
  useEffect(() => {
    let live = true;
    const dims = cat?.Dimensions ?? [];
    if (dims.length === 0) return setCutoffs([]);
    GetDimensionLimits(dims)
      .then((l) => live && setCutoffs(l ?? []))
      .catch(() => live && setCutoffs([]));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- whenever the dimensions change
  }, [dimsKey]);

  if (!cat) return null;
  const abcColors = props.value
    ? (store.categorizationSettings.find((s) => s.categorization === cat.Name)?.abc_colors ?? [])
    : (store.editedAbcColors ?? store.storedAbcColors);
  const grid = categoryGrid(cat, abcColors);
  const names = abcNames(cat.Dimensions ?? []);
  const rows = gridRows(cat);
  const invalid = editInvalid(cat);
  const blocked = (area !== null && invalid) || queue;
  const customs = cat.CustomCategories ?? [];

  const abcColorOf = (x: number, y: number, name: string, fallback: Color) => props.abcColor?.(x, y, name) ?? fallback;
  // picked colours are kept with the edit and saved with it
  const setAbcColor = (x: number, y: number, name: string, color: Color) => {
    if (props.onAbcColor) return props.onAbcColor(x, y, name, color);
    const pos = names[y * 3 + x]?.pos ?? [x, y];
    store.setEditedAbcColor(pos[0], pos[1], color);
  };

  const confirmDelete = async (index: number) => {
    const c = customs[index];
    if (!(await del.confirm(`Are you sure you want to delete category ${c.Name}?`))) return;
    setArea(null);
    setCat(removeCustomCategory(cat, index));
  };

  const clickCell = (x: number, y: number) => {
    if (blocked) return;
    const abcIndex = y * 3 + x;
    const customIndex = customs.findIndex((c) => c.Position.X === x && c.Position.Y === y);
    if (customIndex >= 0) return setArea({ kind: "custom", index: customIndex });
    if (abcIndex < names.length) return setArea({ kind: "dimension" });
    const next = addCustomCategory(cat, x, y);
    setCat(next);
    setArea({ kind: "custom", index: next.CustomCategories.length - 1 });
  };

  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over) return;
    const from = Number(String(e.active.id).replace("custom-", ""));
    const [x, y] = String(e.over.id).replace("cell-", "").split(",").map(Number);
    const abcIndex = y * 3 + x;
    if (abcIndex < names.length) return;
    setCat(moveCustomCategory(cat, from, x, y));
  };

  const cells: React.ReactNode[] = [];
  for (let y = 0; y < rows; y++) {
    for (let x = 0; x < 3; x++) {
      const abcIndex = y * 3 + x;
      const ci = customs.findIndex((c) => c.Position.X === x && c.Position.Y === y);
      const cell = grid.cells.find((c) => c.x === x && c.y === y && (ci >= 0 ? c.custom !== undefined : !c.custom));
      const editingThis = area?.kind === "custom" && area.index === ci;
      const dimmed = queue || (area?.kind === "dimension" && ci >= 0) || (area?.kind === "custom" && !editingThis);
      if (ci >= 0) {
        const c = customs[ci];
        cells.push(
          <CustomTile
            key={`c${x},${y}`}
            id={ci}
            x={x}
            y={y}
            name={c.Name}
            color={c.Color}
            editing={editingThis}
            dimmed={dimmed}
            missing={(c.Criteria ?? []).some((k) => (k.Target ?? []).length === 0)}
            nameInvalid={customNameInvalid(cat, ci, c.Name)}
            onClick={() => clickCell(x, y)}
            onRename={(n) =>
              setCat({ ...cat, CustomCategories: customs.map((k, i) => (i === ci ? { ...k, Name: n } : k)) })
            }
            onColor={(color) =>
              setCat({ ...cat, CustomCategories: customs.map((k, i) => (i === ci ? { ...k, Color: color } : k)) })
            }
            onEdit={() => clickCell(x, y)}
            onDuplicate={() => setCat(duplicateCustomCategory(cat, ci))}
            onDelete={() => void confirmDelete(ci)}
          />,
        );
      } else if (abcIndex < names.length && cell) {
        const color = abcColorOf(x, y, cell.name, cell.color);
        cells.push(
          <Tile
            key={`a${x},${y}`}
            x={x}
            y={y}
            color={color}
            dimmed={queue || area?.kind === "custom"}
            onClick={() => clickCell(x, y)}
            testId={`tile-${cell.name}`}
          >
            <Typography sx={{ fontWeight: 700 }}>{cell.name}</Typography>
            <Typography sx={{ fontSize: 12 }}>Click to edit</Typography>
            {area?.kind === "dimension" && (
              <ColorPicker value={color} onChange={(c) => setAbcColor(x, y, cell.name, c)} />
            )}
          </Tile>,
        );
      } else {
        cells.push(
          <EmptyCell
            key={`e${x},${y}`}
            x={x}
            y={y}
            dimmed={queue || area?.kind === "custom"}
            onClick={() => clickCell(x, y)}
          />,
        );
      }
    }
  }

  const hasDims = (cat.Dimensions ?? []).length > 0;
  const openArea = area !== null;
  return (
    <Box data-testid="categorization-editor" sx={{ display: "flex", flexDirection: "column", p: 1 }}>
      <Box sx={{ display: "flex", gap: 2, alignItems: "flex-start" }}>
        <DndContext sensors={sensors} onDragEnd={onDragEnd}>
          <Box sx={{ flex: 1, display: "grid", gridTemplateColumns: "repeat(3, minmax(0, 1fr))", gap: 1 }}>{cells}</Box>
        </DndContext>
        <Box sx={{ width: 200, display: "flex", flexDirection: "column", gap: 1 }}>
          {queue ? (
            <CategoryQueue cat={cat} onChange={setCat} onBack={() => setQueue(false)} />
          ) : (
            <>
              {!hasDims ? (
                <>
                  <Button
                    variant="plain"
                    disabled={openArea}
                    onClick={() => (setCat(addAbc(cat, 2, numberColumns)), setArea({ kind: "dimension" }))}
                  >
                    {" "}
                    Add double ABC
                  </Button>
                  <Button
                    variant="plain"
                    disabled={openArea}
                    onClick={() => (setCat(addAbc(cat, 1, numberColumns)), setArea({ kind: "dimension" }))}
                  >
                    {" "}
                    Add single ABC
                  </Button>
                </>
              ) : (
                <Button variant="plain" disabled={openArea} onClick={() => setCat(removeAbc(cat))}>
                  {" "}
                  Remove ABC
                </Button>
              )}
              <Button variant="plain" disabled={openArea} onClick={() => setQueue(true)}>
                {" "}
                Manage Queue
              </Button>
              {props.tools?.(openArea)}
            </>
          )}
        </Box>
      </Box>
      {area?.kind === "dimension" && hasDims && (
        <DimensionEditor
          cat={cat}
          numberColumns={numberColumns}
          cutoffs={cutoffs}
          onChange={setCat}
          onClose={() => setArea(null)}
        />
      )}
      {area?.kind === "custom" && customs[area.index] && (
        <CustomCategoryEditor
          key={area.index}
          category={customs[area.index]}
          saved={saved?.CustomCategories?.find(
            (c) => c.Position.X === customs[area.index].Position.X && c.Position.Y === customs[area.index].Position.Y,
          )}
          columns={criterionColumns}
          onChange={(c) => setCat({ ...cat, CustomCategories: customs.map((k, i) => (i === area.index ? c : k)) })}
          onDelete={() => void confirmDelete(area.index)}
          onClose={() => setArea(null)}
        />
      )}
      {del.dialog}
    </Box>
  );
}

function Tile(props: {
  x: number;
  y: number;
  color: Color;
  dimmed?: boolean;
  onClick: () => void;
  children: React.ReactNode;
  testId?: string;
  red?: boolean;
}) {
  const { setNodeRef, isOver } = useDroppable({ id: `cell-${props.x},${props.y}` });
  return (
    <Box
      ref={setNodeRef}
      data-testid={props.testId}
      onClick={props.onClick}
      sx={{
        gridColumn: props.x + 1,
        gridRow: props.y + 1,
        minHeight: 96,
        borderRadius: 2,
        border: isOver ? "2px solid #4bb6d8" : "1px solid #d1d5db",
        overflow: "hidden",
        cursor: "pointer",
        opacity: props.dimmed ? 0.4 : 1,
        bgcolor: props.red ? "#fee2e2" : "#fff",
        display: "flex",
        flexDirection: "column",
      }}
    >
      <Box sx={{ height: 8, bgcolor: rgb(props.color) }} />
      <Box sx={{ p: 1, display: "flex", flexDirection: "column", gap: 0.5, alignItems: "flex-start" }}>
        {props.children}
      </Box>
    </Box>
  );
}

function EmptyCell({ x, y, dimmed, onClick }: { x: number; y: number; dimmed: boolean; onClick: () => void }) {
  const { setNodeRef, isOver } = useDroppable({ id: `cell-${x},${y}` });
  return (
    <Box
      ref={setNodeRef}
      data-testid={`empty-${x},${y}`}
      onClick={onClick}
      sx={{
        gridColumn: x + 1,
        gridRow: y + 1,
        minHeight: 96,
        borderRadius: 2,
        border: `2px dashed ${isOver ? "#4bb6d8" : "#d1d5db"}`,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        cursor: "pointer",
        opacity: dimmed ? 0.4 : 1,
        color: "#9ca3af",
      }}
    >
      <AddIcon />
    </Box>
  );
}

function CustomTile(props: {
  id: number;
  x: number;
  y: number;
  name: string;
  color: Color;
  editing: boolean;
  dimmed: boolean;
  missing: boolean;
  nameInvalid: boolean;
  onClick: () => void;
  onRename: (n: string) => void;
  onColor: (c: Color) => void;
  onEdit: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}) {
  const drag = useDraggable({ id: `custom-${props.id}` });
  const style = { transform: CSS.Translate.toString(drag.transform), zIndex: drag.isDragging ? 10 : undefined };
  const isNew = props.name.includes("New category");
  return (
    <Box ref={drag.setNodeRef} style={style} sx={{ gridColumn: props.x + 1, gridRow: props.y + 1, minWidth: 0 }}>
      <Tile
        x={props.x}
        y={props.y}
        color={props.color}
        dimmed={props.dimmed}
        onClick={props.onClick}
        testId={`tile-${props.name}`}
        red={props.missing}
      >
        <Box sx={{ display: "flex", alignItems: "center", width: "100%", gap: 0.5 }}>
          <Box
            component="span"
            {...drag.attributes}
            {...drag.listeners}
            sx={{ cursor: "grab", display: "flex" }}
            onClick={(e) => e.stopPropagation()}
          >
            <DragIndicatorIcon sx={{ fontSize: 16, color: "#9ca3af" }} />
          </Box>
          {props.editing ? (
            <TextField
              size="small"
              value={isNew ? "" : props.name}
              placeholder={props.name}
              error={props.nameInvalid}
              helperText={props.nameInvalid ? "Category name must be unique" : undefined}
              onClick={(e) => e.stopPropagation()}
              onChange={(e) => props.onRename(e.target.value)}
              slotProps={{ htmlInput: { "data-testid": "category-name" } }}
              sx={{ flex: 1 }}
            />
          ) : (
            <Typography sx={{ fontWeight: 700, flex: 1, overflow: "hidden", textOverflow: "ellipsis" }}>
              {props.name}
            </Typography>
          )}
          <Box onClick={(e) => e.stopPropagation()} sx={{ display: "flex" }}>
            <Tooltip title=" Edit">
              <IconButton size="small" onClick={props.onEdit}>
                <EditIcon sx={{ fontSize: 16 }} />
              </IconButton>
            </Tooltip>
            <Tooltip title=" Duplicate">
              <IconButton size="small" onClick={props.onDuplicate}>
                <ContentCopyIcon sx={{ fontSize: 16 }} />
              </IconButton>
            </Tooltip>
            <Tooltip title=" Delete">
              <IconButton size="small" onClick={props.onDelete}>
                <DeleteOutlineIcon sx={{ fontSize: 16 }} />
              </IconButton>
            </Tooltip>
          </Box>
        </Box>
        {props.missing ? (
          <WarningAmberIcon sx={{ color: "error.main" }} />
        ) : (
          <Typography sx={{ fontSize: 12 }}>Click to edit</Typography>
        )}
        {props.editing && (
          <Box onClick={(e) => e.stopPropagation()}>
            <ColorPicker value={props.color} onChange={props.onColor} />
          </Box>
        )}
      </Tile>
    </Box>
  );
}

/** The custom categories in the order they are tested; first match wins. */
function CategoryQueue({
  cat,
  onChange,
  onBack,
}: {
  cat: Categorization;
  onChange: (c: Categorization) => void;
  onBack: () => void;
}) {
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }));
  const ids = cat.CustomCategories.map((_c, i) => `q${i}`);
  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    const from = ids.indexOf(String(e.active.id));
    const to = ids.indexOf(String(e.over.id));
    onChange({ ...cat, CustomCategories: arrayMove(cat.CustomCategories, from, to) });
  };
  return (
    <Box data-testid="category-queue">
      <Typography sx={{ fontSize: 13, fontWeight: 700, mb: 1 }}>Category queue</Typography>
      <DndContext sensors={sensors} onDragEnd={onDragEnd}>
        <SortableContext items={ids} strategy={verticalListSortingStrategy}>
          {cat.CustomCategories.map((c, i) => (
            <QueueRow key={ids[i]} id={ids[i]} name={c.Name} color={c.Color} />
          ))}
        </SortableContext>
      </DndContext>
      {(cat.Dimensions ?? []).length > 0 && (
        <Box
          sx={{
            px: 1,
            py: 0.5,
            fontSize: 13,
            color: "text.secondary",
            border: "1px dashed #d1d5db",
            borderRadius: 1,
            mb: 1,
          }}
        >
          ABC Matrix
        </Box>
      )}
      <Button variant="plain" onClick={onBack}>
        Back
      </Button>
    </Box>
  );
}

function QueueRow({ id, name, color }: { id: string; name: string; color: Color }) {
  const s = useSortable({ id });
  return (
    <Box
      ref={s.setNodeRef}
      style={{ transform: CSS.Transform.toString(s.transform), transition: s.transition }}
      {...s.attributes}
      {...s.listeners}
      sx={{
        display: "flex",
        alignItems: "center",
        gap: 1,
        px: 1,
        py: 0.5,
        mb: 0.5,
        border: "1px solid #e5e7eb",
        borderRadius: 1,
        cursor: "grab",
        bgcolor: "#fff",
        fontSize: 13,
      }}
    >
      <DragIndicatorIcon sx={{ fontSize: 16, color: "#9ca3af" }} />
      <Box sx={{ width: 10, height: 10, borderRadius: "50%", bgcolor: rgb(color) }} />
      {name}
    </Box>
  );
}
