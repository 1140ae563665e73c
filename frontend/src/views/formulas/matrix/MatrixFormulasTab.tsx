import { useEffect, useMemo, useRef, useState } from "react";
import { Box, TextField, Typography } from "@mui/material";
import { useConfiguratorMode } from "../../../state/ConfiguratorMode";
import { useMatrixFormulas } from "../../../state/MatrixFormulas";
import { Button } from "../../../shared/components/Button";
import { Modal } from "../../../shared/components/Modal";
import { MatrixFormulaEditor } from "./MatrixFormulaEditor";
import { NewMatrixFormula } from "./NewMatrixFormula";
import { typeLabel } from "./categories";

type View = { kind: "overview" } | { kind: "new" } | { kind: "edit"; name: string };

const ROW_PX = 32;

/** The "Matrix Formulas" tab: list, new form and editor. */
export function MatrixFormulasTab({ onDirty }: { onDirty: (dirty: boolean, save: () => Promise<boolean>) => void }) {
  const store = useMatrixFormulas();
  const configurator = useConfiguratorMode();
  const [view, setView] = useState<View>({ kind: "overview" });
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [pendingCopy, setPendingCopy] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const shown = useMemo(
    () => store.matrixFormulas.filter((f) => f.Name.toLowerCase().includes(search.toLowerCase())),
    [store.matrixFormulas, search],
  );

  useEffect(() => {
    if (selected !== null && !shown.some((f) => f.Name === selected)) setSelected(null);
  }, [shown, selected]);

  // A duplicate opens in the editor as soon as it is listed.
  useEffect(() => {
    if (pendingCopy && store.matrixFormulas.some((f) => f.Name === pendingCopy)) {
      setSelected(pendingCopy);
      setView({ kind: "edit", name: pendingCopy });
      setPendingCopy(null);
    }
  }, [pendingCopy, store.matrixFormulas]);

  useEffect(() => {
    if (view.kind !== "edit") onDirty(false, async () => true);
  }, [view.kind, onDirty]);

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const i = shown.findIndex((f) => f.Name === selected);
    const j = e.key === "ArrowDown" ? Math.min(shown.length - 1, i + 1) : Math.max(0, i - 1);
    if (!shown[j]) return;
    setSelected(shown[j].Name);
    listRef.current?.scrollBy({ top: e.key === "ArrowDown" ? ROW_PX : -ROW_PX });
  };

  const deleteDialog = (
    <Modal
      open={deleting !== null}
      onClose={() => setDeleting(null)}
      title="Delete matrix formula"
      confirmation
      closeText="Cancel"
      action={{
        text: "Delete",
        color: "danger",
        onClick: () => {
          const name = deleting;
          setDeleting(null);
          if (name)
            void store.remove(name).then(() => {
              setSelected(null);
              setView({ kind: "overview" });
            });
        },
      }}
    >
      <Typography sx={{ fontSize: 14 }}>Delete matrix formula "{deleting}"? This cannot be undone.</Typography>
    </Modal>
  );

  if (view.kind === "new")
    return (
      <NewMatrixFormula
        onBack={() => setView({ kind: "overview" })}
        onCreated={(name) => {
          setSelected(name);
          setView({ kind: "edit", name });
        }}
      />
    );
  if (view.kind === "edit")
    return (
      <>
        <MatrixFormulaEditor
          key={view.name}
          name={view.name}
          onDirty={onDirty}
          onBack={() => setView({ kind: "overview" })}
          onDelete={setDeleting}
        />
        {deleteDialog}
      </>
    );

  return (
    <Box data-testid="matrix-formulas-overview" sx={{ display: "flex", gap: 2, minHeight: 360 }} onKeyDown={onKey}>
      <Box sx={{ flex: 1, display: "flex", flexDirection: "column", gap: 1 }}>
        <TextField
          size="small"
          autoFocus
          placeholder="Search by name"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <Box
          ref={listRef}
          tabIndex={0}
          sx={{ border: "1px solid #e5e7eb", borderRadius: 1, maxHeight: 360, overflow: "auto" }}
        >
          <Box sx={{ display: "grid", gridTemplateColumns: "2fr 1fr", px: 1, py: 0.5, bgcolor: "#f3f4f6" }}>
            <Typography sx={{ fontSize: 12, fontWeight: 600 }}>Name</Typography>
            <Typography sx={{ fontSize: 12, fontWeight: 600 }}>Type</Typography>
          </Box>
          {shown.map((f) => (
            <Box
              key={f.Name}
              data-testid={`matrix-row-item-${f.Name}`}
              onClick={() => setSelected(f.Name)}
              onDoubleClick={() => setView({ kind: "edit", name: f.Name })}
              sx={{
                display: "grid",
                gridTemplateColumns: "2fr 1fr",
                px: 1,
                height: ROW_PX,
                alignItems: "center",
                fontSize: 13,
                cursor: "pointer",
                bgcolor: selected === f.Name ? "#dbeafe" : "transparent",
                "&:hover": { bgcolor: selected === f.Name ? "#dbeafe" : "#f9fafb" },
              }}
            >
              <span>{f.Name}</span>
              <span>{typeLabel(f)}</span>
            </Box>
          ))}
          {shown.length === 0 && (
            <Typography sx={{ p: 2, fontSize: 13, color: "text.secondary" }}>
              {store.matrixFormulas.length === 0 ? "No matrix formulas yet" : "No results"}
            </Typography>
          )}
        </Box>
      </Box>
      <Box sx={{ display: "flex", flexDirection: "column", gap: 1, width: 140 }}>
        {!configurator && (
          <Button variant="primary" onClick={() => setView({ kind: "new" })}>
            New
          </Button>
        )}
        {selected && (
          <>
            <Button variant="plain" onClick={() => setView({ kind: "edit", name: selected })}>
              Edit
            </Button>
            <Button variant="plain" onClick={() => void store.duplicate(selected, (copy) => setPendingCopy(copy.Name))}>
              Duplicate
            </Button>
            <Button variant="danger" onClick={() => setDeleting(selected)}>
              Delete
            </Button>
          </>
        )}
      </Box>
      {deleteDialog}
    </Box>
  );
}
