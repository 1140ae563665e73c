// The label groups of an end-to-end matrix: their chips and the dialog that adds or edits one.

import { useState } from "react";
import { LabelGroupChips, LabelGroupDialog } from "./LabelGroups";
import { cellRange, defaultLabels, type LabelGroup } from "./labels";
import type { MatrixCell } from "./cells";

export interface LabelGroupBarProps {
  groups: LabelGroup[];
  onChange(groups: LabelGroup[]): void;
  /** The cells the new labels and the dialog's range come from. */
  cells: readonly MatrixCell[];
  active: string | null;
  onActivate(name: string | null): void;
  editMode: boolean;
}

export function LabelGroupBar({ groups, onChange, cells, active, onActivate, editMode }: LabelGroupBarProps) {
  const [dialog, setDialog] = useState<{ index: number; group: LabelGroup } | null>(null);
  return (
    <>
      <LabelGroupChips
        groups={groups}
        active={active}
        editMode={editMode}
        onActivate={onActivate}
        onEdit={(i) => setDialog({ index: i, group: groups[i] })}
        onDelete={(i) => {
          onChange(groups.filter((_, j) => j !== i));
          onActivate(null);
        }}
        onAdd={() =>
          setDialog({ index: -1, group: { Name: `Label group ${groups.length + 1}`, Labels: defaultLabels(cells) } })
        }
      />
      {dialog && (
        <LabelGroupDialog
          open
          group={dialog.group}
          isNew={dialog.index < 0}
          highest={cellRange(cells).highest}
          onCancel={() => setDialog(null)}
          onSave={(g) => {
            onChange(dialog.index < 0 ? [...groups, g] : groups.map((x, j) => (j === dialog.index ? g : x)));
            setDialog(null);
          }}
        />
      )}
    </>
  );
}
