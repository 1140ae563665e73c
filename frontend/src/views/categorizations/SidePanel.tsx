import { useState, type ReactNode } from "react";
import { Box, Button, IconButton, Menu, MenuItem, Tooltip, Typography } from "@mui/material";
import AddIcon from "@mui/icons-material/Add";
import DeleteIcon from "@mui/icons-material/Delete";
import DragIndicatorIcon from "@mui/icons-material/DragIndicator";
import ExpandLessIcon from "@mui/icons-material/ExpandLess";
import ExpandMoreIcon from "@mui/icons-material/ExpandMore";
import MoreVertIcon from "@mui/icons-material/MoreVert";
import WarningAmberIcon from "@mui/icons-material/WarningAmber";
import { GetNodeDependencies } from "../../bridge/app";
import { useConfiguratorMode } from "../../state/ConfiguratorMode";
import { useEditMode } from "../../state/EditMode";
import { useLoading } from "../../state/Loading";
import { useConfirm } from "../../shared/components/useConfirm";
import type { Categorization } from "../../domain/categories";
import { useCategorizations } from "../../state/Categorizations";
import { RelationsDialog } from "./RelationsDialog";
import { CombinedWizard, type CombinedGroup } from "./wizard/CombinedWizard";
import { hasMissingTargets, panelGroups, type PanelGroup } from "./model";

interface Dependencies {
  calculatedColumns: string[];
  customCategories: { categorization: string; categories: string[] }[];
}

/** What depends on a node, as far as the panel reads it. */
type NodeDeps = {
  calculated_columns?: { Name?: string }[] | null;
  custom_categories?: Record<string, { Name?: string }[] | null> | null;
} | null;

/** Merges what depends on each of the categorizations: columns once per name, categories per categorization. */
export function mergeDependencies(all: NodeDeps[]): Dependencies {
  const columns = new Set<string>();
  const cats = new Map<string, Set<string>>();
  for (const d of all) {
    for (const c of d?.calculated_columns ?? []) if (c?.Name) columns.add(c.Name);
    for (const [k, v] of Object.entries(d?.custom_categories ?? {})) {
      const set = cats.get(k) ?? new Set<string>();
      cats.set(k, set);
      for (const c of v ?? []) if (c?.Name) set.add(c.Name);
    }
  }
  return {
    calculatedColumns: [...columns],
    customCategories: [...cats.entries()].map(([categorization, s]) => ({ categorization, categories: [...s] })),
  };
}

/** The list of categorizations with their actions. */
export function SidePanel() {
  const store = useCategorizations();
  const { editMode, setEditMode } = useEditMode();
  const configurator = useConfiguratorMode();
  const { isLoading } = useLoading();
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [createMenu, setCreateMenu] = useState<HTMLElement | null>(null);
  const [rowMenu, setRowMenu] = useState<{
    el: HTMLElement;
    group: PanelGroup;
    member: boolean;
    cat: Categorization;
  } | null>(null);
  /** The open wizard: "new", or the group it edits. */
  const [wizard, setWizard] = useState<CombinedGroup | "new" | null>(null);
  const [relations, setRelations] = useState<Categorization | null>(null);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const [deleting, setDeleting] = useState("");
  const confirm = useConfirm({ title: `Delete ${deleting}`, confirmText: "Delete", declineText: "Cancel" });

  const groups = panelGroups(store.list, store.categorizationSettings);
  const shownMemberOf = groups.find((g) => g.members.some((m) => m.Name === store.shown));
  const isOpen = (g: PanelGroup) => open.has(g.cat.Name) || shownMemberOf === g;
  const dragDisabled = groups.some((g) => g.members.length > 0 && isOpen(g)) || shownMemberOf !== undefined;

  const show = (cat: Categorization) => {
    if (editMode) {
      if (store.changesMade) return;
      store.setShown(cat.Name);
      store.setEditedCopy(cat);
      return;
    }
    store.setShown(cat.Name);
  };

  const edit = (cat: Categorization) => {
    store.setShown(cat.Name);
    store.setEditedCopy(cat);
    void setEditMode(true);
  };

  const remove = async (group: PanelGroup, member: boolean) => {
    const all = member ? [group.cat] : [group.cat, ...group.members];
    const target = group.cat;
    const deps = mergeDependencies(
      await Promise.all(
        all.map((c) =>
          GetNodeDependencies(c.Name).catch((err: unknown) => {
            console.error("error reading the dependencies: ", err);
            return null;
          }),
        ),
      ),
    );
    setDeleting(target.Name);
    const ok = await confirm.confirm(
      <DeleteMessage name={target.Name} members={all.slice(1).map((c) => c.Name)} deps={deps} />,
    );
    if (!ok) return;
    const wasShown = all.some((c) => c.Name === store.shown);
    const done = all.length === 1 ? await store.remove(target) : await store.removeSeveral(all);
    if (!done) return;
    if (wasShown) {
      const first = store.list.find((c) => !all.some((d) => d.Name === c.Name)) ?? null;
      store.setShown(first?.Name ?? null);
    }
    store.setEditedCopy(null);
  };

  const rowFor = (group: PanelGroup, cat: Categorization, member: boolean, index: number): ReactNode => {
    const shown = cat.Name === store.shown;
    const warn = hasMissingTargets(cat);
    const draggable = editMode && !member && !dragDisabled;
    return (
      <Box
        key={cat.Name}
        data-testid="categorization-row"
        draggable={draggable}
        onDragStart={() => setDragFrom(index)}
        onDragOver={(e) => {
          if (dragFrom !== null) e.preventDefault();
        }}
        onDrop={() => {
          if (dragFrom !== null && dragFrom !== index) {
            const from = store.list.findIndex((c) => c.Name === groups[dragFrom].cat.Name);
            const to = store.list.findIndex((c) => c.Name === group.cat.Name);
            void store.move(from, to);
          }
          setDragFrom(null);
        }}
        onClick={() => show(cat)}
        sx={{
          display: "flex",
          alignItems: "center",
          gap: 0.5,
          pl: member ? 4 : 1,
          pr: 0.5,
          py: 0.5,
          cursor: "pointer",
          bgcolor: warn ? "#fdecea" : shown ? "#e8f0ee" : "transparent",
          fontWeight: shown ? 700 : 400,
        }}
      >
        {editMode && !member && (
          <Tooltip title={dragDisabled ? "Close other categorization groups to enable drag and drop" : ""}>
            <DragIndicatorIcon
              data-testid="drag-handle"
              aria-disabled={dragDisabled}
              sx={{ fontSize: 16, color: dragDisabled ? "#ccc" : "#666" }}
            />
          </Tooltip>
        )}
        {!member && group.members.length > 0 && (
          <Tooltip title={shownMemberOf === group ? "Change selected Categorization to close group" : ""}>
            <span>
              <IconButton
                size="small"
                aria-label={isOpen(group) ? "Close group" : "Open group"}
                disabled={shownMemberOf === group}
                onClick={(e) => {
                  e.stopPropagation();
                  setOpen((s) => {
                    const n = new Set(s);
                    if (n.has(group.cat.Name)) n.delete(group.cat.Name);
                    else n.add(group.cat.Name);
                    return n;
                  });
                }}
              >
                {isOpen(group) ? <ExpandLessIcon sx={{ fontSize: 16 }} /> : <ExpandMoreIcon sx={{ fontSize: 16 }} />}
              </IconButton>
            </span>
          </Tooltip>
        )}
        <Typography sx={{ flex: 1, fontSize: 14, fontWeight: "inherit" }} noWrap>
          {cat.Name}
        </Typography>
        {cat.Name === store.active && <Typography sx={{ fontSize: 11, color: "#2e7d32" }}>Active</Typography>}
        {warn && <WarningAmberIcon data-testid="missing-targets" sx={{ fontSize: 16, color: "#d32f2f" }} />}
        {editMode && !configurator ? (
          !member && (
            <IconButton
              size="small"
              aria-label="Delete"
              onClick={(e) => {
                e.stopPropagation();
                void remove(group, member);
              }}
            >
              <DeleteIcon sx={{ fontSize: 16 }} />
            </IconButton>
          )
        ) : (
          <IconButton
            size="small"
            aria-label="Actions"
            onClick={(e) => {
              e.stopPropagation();
              setRowMenu({ el: e.currentTarget, group, member, cat });
            }}
          >
            <MoreVertIcon sx={{ fontSize: 16 }} />
          </IconButton>
        )}
      </Box>
    );
  };

  const menu = rowMenu;
  const closeMenu = () => setRowMenu(null);
  return (
    <Box
      data-testid="categorization-panel"
      sx={{ width: 260, borderRight: "1px solid #ddd", overflow: "auto", flexShrink: 0 }}
    >
      <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", p: 1 }}>
        <Typography sx={{ fontWeight: 700, fontSize: 15 }}>Categorizations</Typography>
        {(!editMode || configurator) && (
          <Button size="small" startIcon={<AddIcon />} onClick={(e) => setCreateMenu(e.currentTarget)}>
            Create New
          </Button>
        )}
      </Box>
      <Menu anchorEl={createMenu} open={createMenu !== null} onClose={() => setCreateMenu(null)}>
        <MenuItem
          onClick={async () => {
            setCreateMenu(null);
            if (isLoading) return;
            const cat = await store.create();
            if (cat) {
              store.setShown(cat.Name);
              store.setEditedCopy(cat);
              void setEditMode(true);
            }
          }}
        >
          Categorization
        </MenuItem>
        <MenuItem
          onClick={() => {
            setCreateMenu(null);
            if (!isLoading) setWizard("new");
          }}
        >
          Combined Categorization
        </MenuItem>
      </Menu>
      {groups.map((g, i) => (
        <Box key={g.cat.Name}>
          {rowFor(g, g.cat, false, i)}
          {isOpen(g) && g.members.map((m) => rowFor(g, m, true, i))}
        </Box>
      ))}
      <Menu anchorEl={menu?.el ?? null} open={menu !== null} onClose={closeMenu}>
        {menu && [
          <MenuItem key="edit" onClick={() => (closeMenu(), edit(menu.cat))}>
            Edit
          </MenuItem>,
          !menu.member && menu.group.members.length > 0 && (
            <MenuItem
              key="combined"
              onClick={() => (closeMenu(), setWizard({ master: menu.group.cat, members: menu.group.members }))}
            >
              Edit Combined Setup
            </MenuItem>
          ),
          <MenuItem
            key="duplicate"
            onClick={async () => {
              closeMenu();
              const copy = await store.duplicate(menu.cat);
              if (copy) store.setShown(copy.Name);
            }}
          >
            Duplicate
          </MenuItem>,
          <MenuItem key="relations" onClick={() => (closeMenu(), setRelations(menu.cat))}>
            Relations
          </MenuItem>,
          !menu.member && (
            <MenuItem key="delete" onClick={() => (closeMenu(), void remove(menu.group, false))}>
              Delete
            </MenuItem>
          ),
        ]}
      </Menu>
      {confirm.dialog}
      {wizard && <CombinedWizard group={wizard === "new" ? null : wizard} onClose={() => setWizard(null)} />}
      {relations && <RelationsDialog categorization={relations} onClose={() => setRelations(null)} />}
    </Box>
  );
}

/** Three names, then "and N more..." with the rest in its tooltip. */
function ShortList({ names }: { names: string[] }) {
  const rest = names.slice(3);
  return (
    <Typography component="div" sx={{ fontSize: 13, pl: 1 }}>
      {names.slice(0, 3).join(", ")}
      {rest.length > 0 && (
        <>
          {" "}
          <Tooltip title={rest.join(", ")}>
            <span>{`and ${rest.length} more...`}</span>
          </Tooltip>
        </>
      )}
    </Typography>
  );
}

function DeleteMessage({ name, members, deps }: { name: string; members: string[]; deps: Dependencies }) {
  const others = deps.customCategories.filter((c) => c.categorization !== name && !members.includes(c.categorization));
  return (
    <Box data-testid="delete-message" sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
      <Typography sx={{ fontSize: 14 }}>
        Are you sure you want to delete categorization: <b>{name}</b>?
      </Typography>
      {members.length > 0 && (
        <Box>
          <Typography sx={{ fontSize: 13 }}>
            Deleting this Categorization will also delete the following pre-categorizations:
          </Typography>
          <ShortList names={members} />
        </Box>
      )}
      {others.length > 0 && (
        <Box>
          <Typography sx={{ fontSize: 13 }}>Dependent custom categories (will also be deleted):</Typography>
          {others.map((c) => (
            <Box key={c.categorization} sx={{ display: "flex", gap: 0.5, alignItems: "baseline" }}>
              <Typography sx={{ fontSize: 13, pl: 1 }}>{`Categorization: ${c.categorization}`}</Typography>
              <ShortList names={c.categories} />
            </Box>
          ))}
        </Box>
      )}
      {deps.calculatedColumns.length > 0 && (
        <Box>
          <Typography sx={{ fontSize: 13 }}>Dependent calculated columns (will also be deleted):</Typography>
          <ShortList names={deps.calculatedColumns} />
        </Box>
      )}
    </Box>
  );
}
