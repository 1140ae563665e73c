import { useMemo, useState } from "react";
import { Box, IconButton, Link, TextField, Typography } from "@mui/material";
import DragIndicatorIcon from "@mui/icons-material/DragIndicator";
import VisibilityIcon from "@mui/icons-material/Visibility";
import VisibilityOffIcon from "@mui/icons-material/VisibilityOff";
import { DndContext, closestCenter, type DragEndEvent } from "@dnd-kit/core";
import { restrictToVerticalAxis } from "./dragModifiers";
import { SortableContext, arrayMove, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { Modal } from "../../shared/components/Modal";
import { ColumnTypeIcon } from "../../shared/components/misc";
import { colors } from "../../shared/palette";
import {
  byName,
  containsText,
  initialShownColumns,
  sameColumns,
  toShownSetting,
  type ColumnWithType,
} from "../../domain/transactionSetup";
import { useTransactionData } from "../../state/TransactionData";

function ShownEntry({ column, onHide }: { column: ColumnWithType; onHide(): void }) {
  const { attributes, listeners, setNodeRef, transform, transition } = useSortable({ id: column.name });
  return (
    <Box
      ref={setNodeRef}
      data-testid="shown-transaction-column"
      style={{ transform: CSS.Transform.toString(transform), transition }}
      sx={{ display: "flex", alignItems: "center", gap: 0.5, py: 0.25, fontSize: 13 }}
    >
      <Box {...attributes} {...listeners} sx={{ cursor: "grab", display: "flex" }}>
        <DragIndicatorIcon sx={{ fontSize: 16 }} />
      </Box>
      <ColumnTypeIcon type={column.type} />
      <Typography noWrap sx={{ flex: 1, fontSize: 13 }}>
        {column.name}
      </Typography>
      <IconButton size="small" title="Hide" aria-label={`Hide ${column.name}`} onClick={onHide}>
        <VisibilityOffIcon sx={{ fontSize: 16 }} />
      </IconButton>
    </Box>
  );
}

/** Chooses and orders the transaction table's columns; saved only on "Save". */
export function TransactionColumnsDialog({ available, onClose }: { available: ColumnWithType[]; onClose(): void }) {
  const { transactionSettings, updateTransactionSettings } = useTransactionData();
  const initial = useMemo(() => initialShownColumns(available, transactionSettings?.shown_columns), []);
  const [shown, setShown] = useState<ColumnWithType[]>(initial);
  const [search, setSearch] = useState("");
  const shownNames = new Set(shown.map((c) => c.name));
  const hidden = available.filter((c) => !shownNames.has(c.name)).sort(byName);
  const visibleShown = shown.filter((c) => containsText(c.name, search));
  const visibleHidden = hidden.filter((c) => containsText(c.name, search));

  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    const from = shown.findIndex((c) => c.name === e.active.id);
    const to = shown.findIndex((c) => c.name === e.over!.id);
    if (from >= 0 && to >= 0) setShown(arrayMove(shown, from, to));
  };
  const save = async () => {
    await updateTransactionSettings({ shown_columns: toShownSetting(shown) });
    onClose();
  };

  return (
    <Modal
      open
      onClose={onClose}
      title="Show/Hide transaction columns"
      size="3xl"
      closeText="Close"
      disableClose
      action={{ text: "Save", onClick: () => void save(), disabled: sameColumns(shown, initial) }}
      testId="transaction-columns-dialog"
    >
      <TextField
        autoFocus
        size="small"
        placeholder="Search"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        sx={{ mb: 1.5, width: 280 }}
      />
      <Box sx={{ display: "flex", gap: 3 }}>
        <Box sx={{ flex: 1 }}>
          <Box sx={{ display: "flex", alignItems: "baseline", gap: 1.5 }}>
            <Typography sx={{ fontWeight: 700 }}>Shown columns</Typography>
            <Link component="button" type="button" onClick={() => setShown([])}>
              Hide All
            </Link>
          </Box>
          <DndContext collisionDetection={closestCenter} modifiers={[restrictToVerticalAxis]} onDragEnd={onDragEnd}>
            <SortableContext items={visibleShown.map((c) => c.name)} strategy={verticalListSortingStrategy}>
              {visibleShown.map((c) => (
                <ShownEntry key={c.name} column={c} onHide={() => setShown(shown.filter((x) => x.name !== c.name))} />
              ))}
            </SortableContext>
          </DndContext>
        </Box>
        <Box sx={{ flex: 1, borderLeft: `1px solid ${colors.ombrelGray[200]}`, pl: 2 }}>
          <Box sx={{ display: "flex", alignItems: "baseline", gap: 1.5 }}>
            <Typography sx={{ fontWeight: 700 }}>Hidden columns</Typography>
            <Link component="button" type="button" onClick={() => setShown(available)}>
              Show All
            </Link>
          </Box>
          {visibleHidden.map((c) => (
            <Box
              key={c.name}
              data-testid="hidden-transaction-column"
              sx={{ display: "flex", alignItems: "center", gap: 0.5, py: 0.25, fontSize: 13 }}
            >
              <ColumnTypeIcon type={c.type} />
              <Typography noWrap sx={{ flex: 1, fontSize: 13 }}>
                {c.name}
              </Typography>
              <IconButton
                size="small"
                title="Show"
                aria-label={`Show ${c.name}`}
                onClick={() => setShown([...shown, c])}
              >
                <VisibilityIcon sx={{ fontSize: 16 }} />
              </IconButton>
            </Box>
          ))}
        </Box>
      </Box>
    </Modal>
  );
}
