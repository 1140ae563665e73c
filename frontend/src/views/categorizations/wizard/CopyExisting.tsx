import { useState } from "react";
import { Box, TextField } from "@mui/material";
import { useCategorizations } from "../../../state/Categorizations";
import { Button } from "../../../shared/components/Button";
import type { Categorization } from "../../../domain/categories";

/** The categorizations a combined one may start from: every one that is no master of a group. */
export function copyCandidates(
  list: readonly Categorization[],
  entries: readonly { master_categorization?: string }[],
  search: string,
): Categorization[] {
  const masters = new Set(entries.map((e) => e.master_categorization ?? "").filter((m) => m !== ""));
  const text = search.toLowerCase();
  return list.filter((c) => !masters.has(c.Name) && c.Name.toLowerCase().includes(text));
}

/** " Copy Existing": a searchable list of categorizations; choosing one hands over a copy of it. */
export function CopyExisting({ disabled, onCopy }: { disabled?: boolean; onCopy: (c: Categorization) => void }) {
  const store = useCategorizations();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const candidates = copyCandidates(store.list, store.categorizationSettings, search);
  return (
    <Box>
      <Button variant="plain" disabled={disabled} onClick={() => setOpen((o) => !o)}>
        {" "}
        Copy Existing
      </Button>
      {open && !disabled && (
        <Box data-testid="copy-existing" sx={{ display: "flex", flexDirection: "column", gap: 0.5, mt: 0.5 }}>
          <TextField
            size="small"
            placeholder="Search..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            autoFocus
          />
          <Box sx={{ maxHeight: 240, overflow: "auto" }}>
            {candidates.map((c) => (
              <Box
                key={c.Name}
                component="button"
                type="button"
                onClick={() => {
                  onCopy(structuredClone(c));
                  setOpen(false);
                }}
                sx={{
                  display: "block",
                  width: "100%",
                  textAlign: "left",
                  border: "none",
                  bgcolor: "transparent",
                  px: 1,
                  py: 0.5,
                  fontSize: 13,
                  cursor: "pointer",
                  "&:hover": { bgcolor: "#f3f4f6" },
                }}
              >
                {c.Name}
              </Box>
            ))}
          </Box>
        </Box>
      )}
    </Box>
  );
}
