// The label group chips of a matrix and the dialog that edits one group.

import { useEffect, useRef, useState } from "react";
import { Box, IconButton, TextField, Typography } from "@mui/material";
import AddIcon from "@mui/icons-material/Add";
import EditIcon from "@mui/icons-material/Edit";
import DeleteIcon from "@mui/icons-material/Delete";
import { Modal } from "../components/Modal";
import { Button } from "../components/Button";
import { hexToRgb } from "../../format/format";
import { NumberField } from "../components/NumberField";
import { useNumberScope } from "../components/numberScope";
import { canDeleteLabel, MAX_GROUPS, MAX_LABELS, newLabelAt, sortLabels, type Label, type LabelGroup } from "./labels";

const css = (l: Label) => `rgb(${l.Color.Red}, ${l.Color.Green}, ${l.Color.Blue})`;
const hex = (l: Label) =>
  `#${[l.Color.Red, l.Color.Green, l.Color.Blue].map((v) => v.toString(16).padStart(2, "0")).join("")}`;

export interface LabelGroupChipsProps {
  groups: LabelGroup[];
  active: string | null;
  editMode: boolean;
  onActivate(name: string | null): void;
  onEdit(index: number): void;
  onDelete(index: number): void;
  onAdd(): void;
}

export function LabelGroupChips({
  groups,
  active,
  editMode,
  onActivate,
  onEdit,
  onDelete,
  onAdd,
}: LabelGroupChipsProps) {
  return (
    <Box sx={{ display: "flex", gap: 1, flexWrap: "wrap", alignItems: "center" }} data-testid="label-group-chips">
      {groups.map((g, i) => {
        const labels = sortLabels(g.Labels ?? []);
        const isActive = active === g.Name;
        return (
          <Box
            key={`${g.Name}-${i}`}
            onClick={() => onActivate(isActive ? null : g.Name)}
            data-testid={`label-group-${g.Name}`}
            sx={{
              display: "flex",
              alignItems: "center",
              gap: 0.5,
              px: 1,
              py: 0.25,
              borderRadius: 4,
              border: `1px solid ${isActive ? "#304642" : "#d1d5db"}`,
              background: isActive ? "#eef4f1" : "#fff",
              cursor: "pointer",
              fontSize: 13,
            }}
          >
            {labels.slice(0, 4).map((l, j) => (
              <Box key={j} sx={{ width: 10, height: 10, borderRadius: "50%", background: css(l) }} />
            ))}
            {labels.length > 4 && <Typography sx={{ fontSize: 11 }}>+{labels.length - 4}</Typography>}
            <span>{g.Name}</span>
            {editMode && (
              <>
                <IconButton
                  size="small"
                  title="Edit group"
                  onClick={(e) => {
                    e.stopPropagation();
                    onEdit(i);
                  }}
                >
                  <EditIcon sx={{ fontSize: 14 }} />
                </IconButton>
                <IconButton
                  size="small"
                  title="Delete group"
                  onClick={(e) => {
                    e.stopPropagation();
                    onDelete(i);
                  }}
                >
                  <DeleteIcon sx={{ fontSize: 14 }} />
                </IconButton>
              </>
            )}
          </Box>
        );
      })}
      {editMode && groups.length < MAX_GROUPS && (
        <Button onClick={onAdd} sx={{ py: 0.25, px: 1, fontSize: 12 }}>
          <AddIcon sx={{ fontSize: 14, verticalAlign: "middle" }} /> Add label group
        </Button>
      )}
    </Box>
  );
}

export interface LabelGroupDialogProps {
  open: boolean;
  /** The group edited; a new group when `isNew`. */
  group: LabelGroup;
  isNew: boolean;
  highest: number;
  onSave(group: LabelGroup): void;
  onCancel(): void;
}

export function LabelGroupDialog({ open, group, isNew, highest, onSave, onCancel }: LabelGroupDialogProps) {
  const [name, setName] = useState(group.Name);
  const [labels, setLabels] = useState<Label[]>(sortLabels(group.Labels ?? []));
  // a row's field keeps its key (and its typed text) when the rows are re-sorted
  const nextKey = useRef(0);
  const newKeys = (n: number) => Array.from({ length: n }, () => nextKey.current++);
  const [keys, setKeys] = useState<number[]>(() => newKeys(labels.length));
  const box = useRef<HTMLDivElement | null>(null);
  // a minimum that is no number holds the save back
  const entries = useNumberScope();
  useEffect(() => {
    if (!open) return;
    const sorted = sortLabels(group.Labels ?? []);
    setName(group.Name);
    setLabels(sorted);
    setKeys(newKeys(sorted.length));
  }, [open, group]);

  const full = labels.length >= MAX_LABELS;
  const set = (i: number, l: Label) => setLabels((ls) => ls.map((x, j) => (j === i ? l : x)));
  const add = (index: number) => {
    setLabels(newLabelAt(labels, index, highest));
    setKeys((ks) => [...ks.slice(0, index), ...newKeys(1), ...ks.slice(index)]);
  };
  const remove = (i: number) => {
    if (!canDeleteLabel(labels)) return;
    setLabels((ls) => ls.filter((_, j) => j !== i));
    setKeys((ks) => ks.filter((_, j) => j !== i));
  };
  // Rows are re-sorted shortly after a field loses focus, never while one has it.
  const resortLater = () =>
    setTimeout(() => {
      if (box.current?.contains(document.activeElement) && document.activeElement?.tagName === "INPUT") return;
      setLabels((ls) => {
        const order = ls.map((l, i) => [l, i] as const).sort((a, b) => b[0].MinValue - a[0].MinValue);
        setKeys((ks) => order.map(([, i]) => ks[i] ?? nextKey.current++));
        return order.map(([l]) => l);
      });
    }, 150);

  const addButton = (index: number) =>
    full ? null : (
      <Box sx={{ display: "flex", justifyContent: "center" }}>
        <Button onClick={() => add(index)} sx={{ py: 0, px: 1, fontSize: 12 }}>
          <AddIcon sx={{ fontSize: 14, verticalAlign: "middle" }} /> Add label
        </Button>
      </Box>
    );

  return (
    <Modal
      open={open}
      onClose={onCancel}
      disableClose
      hideFooter
      title={isNew ? "New label group" : "Edit label group"}
      size="2xl"
      testId="label-group-dialog"
      numbers={entries}
    >
      <Box ref={box} sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
        <TextField size="small" placeholder="Group name" value={name} onChange={(e) => setName(e.target.value)} />
        <Typography sx={{ fontSize: 12, color: "text.secondary" }}>
          Labels ordered by minimum value (highest first). The bottom label covers all values from its threshold
          downward.
          {full && ` Maximum ${MAX_LABELS} labels reached.`}
        </Typography>
        {addButton(0)}
        {labels.map((l, i) => (
          <Box key={keys[i] ?? `new-${i}`}>
            <Box sx={{ display: "flex", alignItems: "flex-start", gap: 1 }} data-testid="label-row">
              <Box sx={{ width: 6, alignSelf: "stretch", borderRadius: 1, background: css(l) }} />
              <TextField
                size="small"
                placeholder="Label name"
                value={l.Name}
                onChange={(e) => set(i, { ...l, Name: e.target.value })}
                onBlur={resortLater}
              />
              <input
                type="color"
                aria-label="Label colour"
                style={{ marginTop: 8 }}
                value={hex(l)}
                onChange={(e) => {
                  const c = hexToRgb(e.target.value);
                  if (c) set(i, { ...l, Color: { Red: c.r, Green: c.g, Blue: c.b } });
                }}
              />
              <Typography sx={{ lineHeight: "40px" }}>≥</Typography>
              <Box onBlur={resortLater} sx={{ width: 150 }}>
                <NumberField
                  value={l.MinValue}
                  emptyValue="0"
                  ariaLabel="Minimum value"
                  onValue={(plain) => set(i, { ...l, MinValue: Number(plain) })}
                />
              </Box>
              <IconButton
                size="small"
                aria-label="Delete label"
                sx={{ mt: 0.5 }}
                disabled={!canDeleteLabel(labels)}
                onClick={() => remove(i)}
              >
                <DeleteIcon fontSize="small" />
              </IconButton>
            </Box>
            {i < labels.length - 1 && addButton(i + 1)}
          </Box>
        ))}
        <Box sx={{ display: "flex", justifyContent: "flex-end", gap: 1, mt: 1 }}>
          <Button onClick={onCancel}>Cancel</Button>
          <Button
            variant="primary"
            disabled={entries.refused}
            onClick={() => onSave({ Name: name, Labels: sortLabels(labels) })}
            data-testid="label-group-save"
          >
            {isNew ? "Add group" : "Save"}
          </Button>
        </Box>
      </Box>
    </Modal>
  );
}
