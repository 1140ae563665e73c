import { useMemo, useState, type ReactNode } from "react";
import { Box, InputBase, Typography } from "@mui/material";
import DragIndicatorIcon from "@mui/icons-material/DragIndicator";
import { DndContext, closestCenter, type DragEndEvent } from "@dnd-kit/core";
import { SortableContext, arrayMove, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { UpdateSetting } from "../../bridge/app";
import { Modal } from "../../shared/components/Modal";
import { ColumnTypeIcon } from "../../shared/components/misc";
import { compareLabels } from "../../format/format";
import { toast } from "../../shared/toast";
import { useColumns } from "../../state/Columns";
import { useSettings } from "../../state/Settings";

interface Col {
  name: string;
  type: string;
}

function SortableRow({ id, children }: { id: string; children: ReactNode }) {
  const { attributes, listeners, setNodeRef, transform, transition } = useSortable({ id });
  return (
    <Box
      ref={setNodeRef}
      data-testid="layout-row"
      style={{ transform: CSS.Transform.toString(transform), transition }}
      sx={{ display: "flex", alignItems: "center", gap: 0.5, fontSize: 13, py: 0.25 }}
    >
      <Box component="span" {...attributes} {...listeners} sx={{ cursor: "grab", display: "inline-flex" }}>
        <DragIndicatorIcon sx={{ fontSize: 16 }} />
      </Box>
      {children}
    </Box>
  );
}

const sameNames = (a: Col[], b: Col[]) => a.length === b.length && a.every((c, i) => c.name === b[i].name);

function LinkButton({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <Box
      component="button"
      type="button"
      onClick={onClick}
      sx={{
        border: 0,
        background: "none",
        cursor: "pointer",
        fontSize: 12,
        textDecoration: "underline",
        p: 0,
        fontFamily: "inherit",
      }}
    >
      {children}
    </Box>
  );
}

/** "Show/Hide columns": which columns the grid shows, which are locked, and their order. */
export function ColumnLayoutDialog({ onClose, onSaved }: { onClose: () => void; onSaved: () => void }) {
  const { columns } = useColumns();
  const { settings, loadSettings } = useSettings();
  const exists = (n: string) => columns.some((c) => c.name === n);
  const typeOf = (n: string) => columns.find((c) => c.name === n)?.type ?? "";
  const initialShown = useMemo<Col[]>(
    () =>
      (settings?.ShownColumnsSetting ?? [])
        .filter((c) => exists(c.name))
        .map((c) => ({ name: c.name, type: c.type || typeOf(c.name) })),
    [],
  );
  const initialLocked = useMemo<Col[]>(() => (settings?.FixedColumnsSetting ?? []).filter((c) => exists(c.name)), []);
  const [shown, setShown] = useState<Col[]>(initialShown);
  const [locked, setLocked] = useState<Col[]>(initialLocked);
  const [search, setSearch] = useState("");
  const q = search.toLowerCase();
  const match = (c: Col) => c.name.toLowerCase().includes(q);

  const lockedNames = new Set(locked.map((c) => c.name));
  const others = shown.filter((c) => !lockedNames.has(c.name));
  const hidden = columns
    .filter((c) => !shown.some((s) => s.name === c.name))
    .sort((a, b) => compareLabels(a.name, b.name));
  const changed = !sameNames(shown, initialShown) || !sameNames(locked, initialLocked);

  const reorder = (list: Col[], set: (l: Col[]) => void) => (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    const from = list.findIndex((c) => c.name === e.active.id);
    const to = list.findIndex((c) => c.name === e.over!.id);
    if (from >= 0 && to >= 0) set(arrayMove(list, from, to));
  };
  const reorderOthers = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    const moved = arrayMove(
      others,
      others.findIndex((c) => c.name === e.active.id),
      others.findIndex((c) => c.name === e.over!.id),
    );
    // locked columns keep their places in the shown list
    let k = 0;
    setShown(shown.map((c) => (lockedNames.has(c.name) ? c : moved[k++])));
  };

  const save = async () => {
    toast.info("Saving settings...");
    try {
      await UpdateSetting("ShownColumnsSetting", shown);
      await UpdateSetting("FixedColumnsSetting", locked);
      await loadSettings();
      toast.success("Settings updated!");
      onSaved();
    } catch (err) {
      console.error("error saving the column layout", err);
      toast.error("Failed to save settings");
    }
    onClose();
  };

  const section = (title: string, action: ReactNode) => (
    <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", mt: 1 }}>
      <Typography sx={{ fontWeight: 700, fontSize: 13 }}>{title}</Typography>
      {action}
    </Box>
  );
  const name = (c: Col) => (
    <>
      <ColumnTypeIcon type={c.type} />
      <Box component="span" sx={{ flex: 1 }}>
        {c.name}
      </Box>
    </>
  );

  return (
    <Modal
      open
      onClose={onClose}
      title="Show/Hide columns"
      size="3xl"
      action={{ text: "Save", onClick: () => void save(), disabled: !changed }}
      closeText="Close"
      testId="column-layout-dialog"
    >
      <InputBase
        placeholder="Search"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        sx={{ fontSize: 13, border: "1px solid #ccc", borderRadius: 1, px: 1, width: "100%" }}
      />
      <Box sx={{ display: "flex", gap: 3 }}>
        <Box sx={{ flex: 1 }} data-testid="shown-columns">
          {section("Shown columns", <LinkButton onClick={() => (setShown([]), setLocked([]))}>Hide All</LinkButton>)}
          <Typography sx={{ fontSize: 12, mt: 0.5, color: "#666" }}>Locked</Typography>
          <DndContext collisionDetection={closestCenter} onDragEnd={reorder(locked, setLocked)}>
            <SortableContext items={locked.map((c) => c.name)} strategy={verticalListSortingStrategy}>
              {locked.filter(match).map((c) => (
                <SortableRow key={c.name} id={c.name}>
                  {name(c)}
                  <LinkButton onClick={() => setLocked(locked.filter((l) => l.name !== c.name))}>Unlock</LinkButton>
                </SortableRow>
              ))}
            </SortableContext>
          </DndContext>
          <DndContext collisionDetection={closestCenter} onDragEnd={reorderOthers}>
            <SortableContext items={others.map((c) => c.name)} strategy={verticalListSortingStrategy}>
              {others.filter(match).map((c) => (
                <SortableRow key={c.name} id={c.name}>
                  {name(c)}
                  <LinkButton onClick={() => setLocked([...locked, c])}>Lock</LinkButton>
                  <LinkButton onClick={() => setShown(shown.filter((s) => s.name !== c.name))}>Hide</LinkButton>
                </SortableRow>
              ))}
            </SortableContext>
          </DndContext>
        </Box>
        <Box sx={{ flex: 1 }} data-testid="hidden-columns">
          {section(
            "Hidden columns",
            <LinkButton onClick={() => setShown([...shown, ...hidden.map((c) => ({ name: c.name, type: c.type }))])}>
              Show All
            </LinkButton>,
          )}
          {hidden.filter(match).map((c) => (
            <Box
              key={c.name}
              data-testid="hidden-column"
              onClick={() => setShown([...shown, { name: c.name, type: c.type }])}
              sx={{ display: "flex", alignItems: "center", gap: 0.5, fontSize: 13, py: 0.25, cursor: "pointer" }}
            >
              {name(c)}
            </Box>
          ))}
        </Box>
      </Box>
    </Modal>
  );
}
