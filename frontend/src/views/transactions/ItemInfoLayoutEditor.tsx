import { useState, type ReactNode } from "react";
import { Box, IconButton, Typography } from "@mui/material";
import DragIndicatorIcon from "@mui/icons-material/DragIndicator";
import VisibilityOffIcon from "@mui/icons-material/VisibilityOff";
import {
  DndContext,
  DragOverlay,
  PointerSensor,
  pointerWithin,
  rectIntersection,
  useDroppable,
  useSensor,
  useSensors,
  type CollisionDetection,
  type DragEndEvent,
  type DragOverEvent,
} from "@dnd-kit/core";
import { SortableContext, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { useColumns } from "../../state/Columns";
import { Button } from "../../shared/components/Button";
import { ColumnTypeIcon } from "../../shared/components/misc";
import { colors } from "../../shared/palette";
import { hiddenColumns, moveColumn, showAllAlphabetically, type InfoList } from "../../domain/transactionItem";
import { useInfoLayout } from "./useInfoLayout";

const LIST_ID = (list: InfoList) => `list:${list}`;
const ITEM_ID = (list: InfoList, name: string) => `${list}:${name}`;

function parse(id: string): { list: InfoList; name: string | null } {
  if (id.startsWith("list:")) return { list: id.slice(5) as InfoList, name: null };
  const i = id.indexOf(":");
  return { list: id.slice(0, i) as InfoList, name: id.slice(i + 1) };
}

function Entry({ list, name, onHide, marked }: { list: InfoList; name: string; onHide?: () => void; marked: boolean }) {
  const { getColumnType } = useColumns();
  const { attributes, listeners, setNodeRef, isDragging } = useSortable({ id: ITEM_ID(list, name) });
  return (
    <Box
      ref={setNodeRef}
      data-testid={`info-entry-${list}`}
      sx={{
        display: "flex",
        alignItems: "center",
        gap: 0.5,
        px: 1,
        py: 0.25,
        fontSize: 13,
        background: "#fff",
        border: `1px solid ${colors.ombrelGray[200]}`,
        borderTop: marked ? `3px solid ${colors.darkForest[900]}` : `1px solid ${colors.ombrelGray[200]}`,
        borderRadius: 1,
        opacity: isDragging ? 0.4 : 1,
      }}
    >
      <Box {...attributes} {...listeners} sx={{ cursor: "grab", display: "flex" }} aria-label={`Drag ${name}`}>
        <DragIndicatorIcon sx={{ fontSize: 16 }} />
      </Box>
      <ColumnTypeIcon type={getColumnType(name)} />
      <Typography noWrap sx={{ flex: 1, fontSize: 13 }}>
        {name}
      </Typography>
      {onHide && (
        <IconButton size="small" title="Hide" aria-label={`Hide ${name}`} onClick={onHide}>
          <VisibilityOffIcon sx={{ fontSize: 16 }} />
        </IconButton>
      )}
    </Box>
  );
}

function ListBox({
  list,
  title,
  names,
  over,
  onHide,
  footer,
}: {
  list: InfoList;
  title: string;
  names: string[];
  over: string | null;
  onHide?: (name: string) => void;
  footer?: ReactNode;
}) {
  const { setNodeRef } = useDroppable({ id: LIST_ID(list) });
  const endMarked = over === LIST_ID(list);
  return (
    <Box sx={{ flex: 1, minWidth: 200 }}>
      <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>{title}</Typography>
      <SortableContext items={names.map((n) => ITEM_ID(list, n))} strategy={verticalListSortingStrategy}>
        <Box
          ref={setNodeRef}
          data-testid={`info-list-${list}`}
          sx={{
            display: "flex",
            flexDirection: "column",
            gap: 0.5,
            minHeight: 120,
            p: 1,
            background: colors.ombrelGray[100],
            borderRadius: 1,
            borderBottom: endMarked ? `3px solid ${colors.darkForest[900]}` : "3px solid transparent",
          }}
        >
          {names.map((n) => (
            <Entry
              key={n}
              list={list}
              name={n}
              marked={over === ITEM_ID(list, n)}
              onHide={onHide ? () => onHide(n) : undefined}
            />
          ))}
        </Box>
      </SortableContext>
      {footer}
    </Box>
  );
}

// entries first, then the list under the pointer
const collision: CollisionDetection = (args) => {
  const hits = pointerWithin(args);
  const entries = hits.filter((h) => !String(h.id).startsWith("list:"));
  if (entries.length > 0) return entries;
  return hits.length > 0 ? hits : rectIntersection(args);
};

/** Drag columns between the left, right and hidden lists; every change is written at once. */
export function ItemInfoLayoutEditor() {
  const { columnNames } = useColumns();
  const { layout, write } = useInfoLayout();
  const [dragged, setDragged] = useState<string | null>(null);
  const [over, setOver] = useState<string | null>(null);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }));
  const hidden = hiddenColumns(columnNames, layout);
  const save = (l: { left: string[]; right: string[] }) =>
    void write({ shown_columns_left: l.left, shown_columns_right: l.right });

  const onDragEnd = (e: DragEndEvent) => {
    setDragged(null);
    setOver(null);
    if (!e.over) return;
    const from = parse(String(e.active.id));
    const to = parse(String(e.over.id));
    if (from.name === null || (from.list === to.list && from.name === to.name)) return;
    if (from.list === "hidden" && to.list === "hidden") return;
    save(moveColumn(layout, from.name, to.list, to.name));
  };

  return (
    <DndContext
      sensors={sensors}
      collisionDetection={collision}
      onDragStart={(e) => setDragged(parse(String(e.active.id)).name)}
      onDragOver={(e: DragOverEvent) => setOver(e.over ? String(e.over.id) : null)}
      onDragCancel={() => (setDragged(null), setOver(null))}
      onDragEnd={onDragEnd}
    >
      <Box data-testid="info-layout-editor" sx={{ display: "flex", gap: 3, alignItems: "flex-start" }}>
        <Box sx={{ flex: 2, border: `1px solid ${colors.ombrelGray[200]}`, borderRadius: 1, p: 1.5 }}>
          <Typography sx={{ fontWeight: 700, mb: 1 }}>Shown columns</Typography>
          <Box sx={{ display: "flex", gap: 2 }}>
            <ListBox
              list="left"
              title="Left"
              names={layout.left}
              over={over}
              onHide={(n) => save({ left: layout.left.filter((x) => x !== n), right: layout.right })}
            />
            <ListBox
              list="right"
              title="Right"
              names={layout.right}
              over={over}
              onHide={(n) => save({ left: layout.left, right: layout.right.filter((x) => x !== n) })}
            />
          </Box>
          <Box sx={{ mt: 1 }}>
            <Button variant="plain" onClick={() => save({ left: [], right: [] })}>
              Hide all
            </Button>
          </Box>
        </Box>
        <Box sx={{ flex: 1, border: `1px solid ${colors.ombrelGray[200]}`, borderRadius: 1, p: 1.5 }}>
          <Typography sx={{ fontWeight: 700, mb: 1 }}>Hidden columns</Typography>
          <ListBox list="hidden" title="" names={hidden} over={over} />
          <Box sx={{ mt: 1 }}>
            <Button variant="plain" onClick={() => save(showAllAlphabetically(columnNames))}>
              Show all alphabetically
            </Button>
          </Box>
        </Box>
      </Box>
      <DragOverlay>
        {dragged !== null && (
          <Box sx={{ px: 1, py: 0.25, fontSize: 13, background: "#fff", boxShadow: 3, borderRadius: 1 }}>{dragged}</Box>
        )}
      </DragOverlay>
    </DndContext>
  );
}
