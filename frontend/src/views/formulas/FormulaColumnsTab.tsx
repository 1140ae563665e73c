import { useCallback, useEffect, useState } from "react";
import { Box } from "@mui/material";
import { GetNodeDependencies } from "../../bridge/app";
import type { app } from "../../bridge/records";
import { useFormulaColumns } from "../../state/FormulaColumns";
import { Button } from "../../shared/components/Button";
import { Modal } from "../../shared/components/Modal";
import { BusyVeil } from "../../shared/components/misc";
import type { CalculatedColumn } from "../../domain/formulaColumns";
import { DeleteColumnConfirmation } from "./DeleteColumnConfirmation";
import { FormulaColumnEditor } from "./FormulaColumnEditor";
import { FormulaColumnList } from "./FormulaColumnList";

export type FormulaTabMode = { kind: "overview" } | { kind: "edit"; name: string } | { kind: "new" };

export interface FormulaColumnsTabProps {
  mode: FormulaTabMode;
  setMode: (m: FormulaTabMode) => void;
  selected: string | null;
  setSelected: (n: string | null) => void;
  onTemplates: () => void;
  onDirty: (dirty: boolean, save: () => Promise<boolean>) => void;
}

/** The list of formula columns, and the editor of one. */
export function FormulaColumnsTab({
  mode,
  setMode,
  selected,
  setSelected,
  onTemplates,
  onDirty,
}: FormulaColumnsTabProps) {
  const store = useFormulaColumns();
  const [search, setSearch] = useState("");
  const [veil, setVeil] = useState(false);
  const [deleting, setDeleting] = useState<{ column: CalculatedColumn; deps: app.ColumnDependencies | null } | null>(
    null,
  );
  const selectedColumn = store.calculatedColumns.find((c) => c.Name === selected) ?? null;

  useEffect(() => {
    if (mode.kind === "overview") onDirty(false, () => Promise.resolve(true));
  }, [mode.kind, onDirty]);

  const askDelete = useCallback(async (column: CalculatedColumn) => {
    let deps: app.ColumnDependencies | null = null;
    try {
      deps = await GetNodeDependencies(column.Name);
    } catch (err) {
      console.error("error reading the column's dependencies", err);
    }
    setDeleting({ column, deps });
  }, []);

  const duplicate = async () => {
    if (!selectedColumn) return;
    setVeil(true);
    try {
      const copy = await store.duplicate(selectedColumn);
      if (copy) {
        await store.recalculate(copy);
        setSelected(copy.Name);
        setMode({ kind: "edit", name: copy.Name });
      }
    } finally {
      setVeil(false);
    }
  };

  if (mode.kind !== "overview") {
    const stored = mode.kind === "edit" ? (store.calculatedColumns.find((c) => c.Name === mode.name) ?? null) : null;
    return (
      <>
        <FormulaColumnEditor
          key={mode.kind === "edit" ? `edit:${mode.name}` : "new"}
          stored={stored}
          onDirty={onDirty}
          onBack={(name) => {
            setSelected(name);
            setMode({ kind: "overview" });
          }}
          onDelete={(c) => void askDelete(c)}
        />
        {deleteDialog()}
      </>
    );
  }

  function deleteDialog() {
    return (
      <Modal
        open={deleting !== null}
        onClose={() => setDeleting(null)}
        title="Delete column"
        confirmation
        closeText="Cancel"
        action={{
          text: "Delete",
          color: "danger",
          onClick: () => {
            const d = deleting;
            setDeleting(null);
            if (!d) return;
            void store.remove(d.column).then(() => {
              setSelected(null);
              setMode({ kind: "overview" });
            });
          },
        }}
      >
        {deleting && <DeleteColumnConfirmation name={deleting.column.Name} deps={deleting.deps} />}
      </Modal>
    );
  }

  return (
    <Box sx={{ display: "flex", gap: 2, position: "relative", minHeight: 360 }}>
      <FormulaColumnList
        search={search}
        onSearch={setSearch}
        selected={selected}
        onSelect={setSelected}
        onOpen={(name) => setMode({ kind: "edit", name })}
      />
      <Box sx={{ display: "flex", flexDirection: "column", gap: 1, width: 140 }}>
        <Button variant="secondary" onClick={onTemplates}>
          Templates
        </Button>
        <Button variant="primary" onClick={() => setMode({ kind: "new" })}>
          New
        </Button>
        {selectedColumn && (
          <>
            <Button variant="plain" onClick={() => setMode({ kind: "edit", name: selectedColumn.Name })}>
              Edit
            </Button>
            <Button variant="plain" onClick={() => void duplicate()}>
              Duplicate
            </Button>
            <Button variant="danger" onClick={() => void askDelete(selectedColumn)}>
              Delete
            </Button>
          </>
        )}
      </Box>
      {veil && <BusyVeil spinner />}
      {deleteDialog()}
    </Box>
  );
}
