import { useCallback, useEffect, useRef, useState } from "react";
import { Box, Tab, Tabs } from "@mui/material";
import { useFormulaColumns } from "../../state/FormulaColumns";
import { Modal } from "../../shared/components/Modal";
import { useConfirm } from "../../shared/components/useConfirm";
import { MatrixFormulasTab } from "./matrix/MatrixFormulasTab";
import { FormulaTemplatesDialog } from "./templates/FormulaTemplatesDialog";
import { FormulaColumnsTab, type FormulaTabMode } from "./FormulaColumnsTab";

export interface FormulaColumnsDialogProps {
  open: boolean;
  onClose: () => void;
  /** A column to open in the editor. */
  column?: string;
}

/** "Formula columns": the formula columns and the matrix formulas of the project. */
export function FormulaColumnsDialog(props: FormulaColumnsDialogProps) {
  const store = useFormulaColumns();
  const open = props.open || store.dialog.open;
  const editColumn = props.column ?? store.dialog.editColumn;
  const [tab, setTab] = useState(0);
  const [mode, setMode] = useState<FormulaTabMode>({ kind: "overview" });
  const [selected, setSelected] = useState<string | null>(null);
  const [templatesOpen, setTemplatesOpen] = useState(false);
  const [matrixDirty, setMatrixDirty] = useState(false);
  const dirty = useRef<{ dirty: boolean; save: () => Promise<boolean> }>({ dirty: false, save: async () => true });
  const onDirty = useCallback((d: boolean, save: () => Promise<boolean>) => {
    dirty.current = { dirty: d, save };
  }, []);
  // the matrix editor's save serves "Save & close" as the formula editor's does
  const onMatrixDirty = useCallback((d: boolean, save: () => Promise<boolean>) => {
    dirty.current = { dirty: d, save };
    setMatrixDirty(d);
  }, []);

  // Opening starts in the overview, or in the editor of the named column.
  useEffect(() => {
    if (!open) return;
    setTab(0);
    if (editColumn) {
      setSelected(editColumn);
      setMode({ kind: "edit", name: editColumn });
    } else {
      setSelected(store.dialog.selectColumn ?? null);
      setMode({ kind: "overview" });
    }
  }, [open, editColumn, store.dialog.selectColumn]);

  const close = useCallback(() => {
    dirty.current = { dirty: false, save: async () => true };
    store.closeDialog();
    props.onClose();
  }, [store, props]);

  const closeAsk = useConfirm({
    title: "Unsaved changes",
    confirmText: "Close without saving",
    declineText: "Cancel",
    secondaryAction: {
      text: "Save & close",
      onClick: () => void dirty.current.save().then((ok) => ok && close()),
    },
  });
  const tabAsk = useConfirm({ title: "Unsaved changes", confirmText: "Switch tab", declineText: "Cancel" });

  const requestClose = async () => {
    const editing = tab === 0 ? mode.kind !== "overview" && dirty.current.dirty : matrixDirty;
    if (
      editing &&
      !(await closeAsk.confirm(
        "You have unsaved changes. Are you sure you want to close without saving? All unsaved changes will be lost.",
      ))
    )
      return;
    close();
  };

  const switchTab = async (next: number) => {
    const editing = tab === 0 ? mode.kind !== "overview" && dirty.current.dirty : matrixDirty;
    if (
      editing &&
      !(await tabAsk.confirm("You have unsaved changes in the formula editor. Switch tabs and discard them?"))
    )
      return;
    setMode({ kind: "overview" });
    setMatrixDirty(false);
    setTab(next);
  };

  return (
    <>
      <Modal
        open={open}
        onClose={() => void requestClose()}
        title="Formula columns"
        size="7xl"
        closeText="Close"
        disableClose={templatesOpen}
        testId="formula-columns-dialog"
      >
        <Box sx={{ borderBottom: 1, borderColor: "divider", mb: 2 }}>
          <Tabs value={tab} onChange={(_e, v: number) => void switchTab(v)}>
            <Tab label="Formula Columns" />
            <Tab label="Matrix Formulas" />
          </Tabs>
        </Box>
        {tab === 0 ? (
          <FormulaColumnsTab
            mode={mode}
            setMode={setMode}
            selected={selected}
            setSelected={setSelected}
            onTemplates={() => setTemplatesOpen(true)}
            onDirty={onDirty}
          />
        ) : (
          <MatrixFormulasTab onDirty={onMatrixDirty} />
        )}
      </Modal>
      <FormulaTemplatesDialog open={templatesOpen} onClose={() => setTemplatesOpen(false)} />
      {closeAsk.dialog}
      {tabAsk.dialog}
    </>
  );
}
