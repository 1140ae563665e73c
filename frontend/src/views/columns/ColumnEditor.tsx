// The list of a data set's columns with rename, retype, remove and add.

import { useEffect, useMemo, useRef, useState } from "react";
import { Box, IconButton, TextField, Tooltip, Typography } from "@mui/material";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutline";
import UndoIcon from "@mui/icons-material/Undo";
import { Button } from "../../shared/components/Button";
import { ERROR_RED } from "../../shared/palette";
import { dependencyTooltip, type ColumnUse } from "./dependencyTooltip";
import {
  acceptName,
  addColumn,
  duplicateNames,
  isAdded,
  isChanged,
  isDuplicate,
  MAX_COLUMN_NAME,
  removeColumn,
  undoChanges,
  updateColumn,
  type EditableColumn,
} from "./editableColumns";
import { IMPORT_TYPES } from "./options";
import { PlainSelect, typeOptions } from "./Select";

export interface ColumnEditorProps {
  columns: readonly EditableColumn[];
  onChange: (columns: EditableColumn[]) => void;
  /** Example value per column key. */
  examples: Record<string, string>;
  /** The data has rows: the ID column stays, and no other column may become ID. */
  hasRows: boolean;
  /** What of the model uses a loaded column; nothing when omitted. */
  columnUse?: (name: string) => ColumnUse;
}

const NO_USE: ColumnUse = { formulaColumns: false, categorizations: false };
const HIGHLIGHT_MS = 1500;

export function ColumnEditor({ columns, onChange, examples, hasRows, columnUse }: ColumnEditorProps) {
  const [search, setSearch] = useState("");
  const [highlight, setHighlight] = useState<string | null>(null);
  const nameInputs = useRef(new Map<string, HTMLInputElement>());
  const dups = useMemo(() => duplicateNames(columns), [columns]);
  const listed = columns.filter((c) => c.name.toLowerCase().includes(search.toLowerCase()));

  useEffect(() => {
    if (highlight === null) return;
    const input = nameInputs.current.get(highlight);
    input?.scrollIntoView?.({ block: "nearest" });
    input?.focus();
    input?.select();
    const t = setTimeout(() => setHighlight(null), HIGHLIGHT_MS);
    return () => clearTimeout(t);
  }, [highlight]);

  const add = () => {
    const r = addColumn(columns);
    setSearch("");
    onChange(r.columns);
    setHighlight(r.key);
  };

  return (
    <Box data-testid="column-editor" sx={{ fontSize: 13 }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1.5, mb: 1 }}>
        <Button variant="secondary" onClick={add} tooltip="Add column">
          Add Column
        </Button>
        <TextField
          size="small"
          placeholder="Search columns..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          slotProps={{ htmlInput: { "aria-label": "Search columns" } }}
        />
        <Typography sx={{ fontSize: 13 }} data-testid="column-count">
          {`Showing ${listed.length} of ${columns.length}`}
        </Typography>
      </Box>
      <Box component="table" sx={{ borderCollapse: "collapse", width: "100%" }}>
        {hasRows && (
          <thead>
            <tr>
              <th />
              <Box component="th" sx={{ textAlign: "left" }}>
                Name
              </Box>
              <Box component="th" sx={{ textAlign: "left" }}>
                Type
              </Box>
              <Box component="th" sx={{ textAlign: "left" }}>
                Example value
              </Box>
            </tr>
          </thead>
        )}
        <tbody>
          {listed.map((c) => {
            const lockedId = hasRows && c.loadedType === "ID" && !isAdded(c);
            const use = c.loadedName !== null && columnUse ? columnUse(c.loadedName) : NO_USE;
            const used = use.formulaColumns || use.categorizations;
            const dup = isDuplicate(c, dups);
            const typeWarning = used && !c.removed && c.type !== c.loadedType;
            const tip = dup ? (
              <span>
                Column name <b>{c.name}</b> is already used by another column. Column names must be unique.
              </span>
            ) : typeWarning ? (
              dependencyTooltip(c.loadedName ?? c.name, c.loadedType, use)
            ) : (
              ""
            );
            return (
              <Box
                component="tr"
                key={c.key}
                data-column-row={c.key}
                sx={{ background: highlight === c.key ? "#fff7d6" : undefined, transition: "background 0.3s" }}
              >
                <td>
                  <Tooltip title="Remove column">
                    <span>
                      <IconButton
                        size="small"
                        aria-label="Remove column"
                        disabled={lockedId || c.removed}
                        onClick={() => onChange(removeColumn(columns, c.key))}
                      >
                        <DeleteOutlineIcon fontSize="small" />
                      </IconButton>
                    </span>
                  </Tooltip>
                  {isChanged(c) && !c.removed && (
                    <Tooltip title="Undo changes">
                      <IconButton
                        size="small"
                        aria-label="Undo changes"
                        onClick={() => onChange(undoChanges(columns, c.key))}
                      >
                        <UndoIcon fontSize="small" />
                      </IconButton>
                    </Tooltip>
                  )}
                </td>
                <td>
                  <Tooltip title={tip}>
                    <TextField
                      size="small"
                      value={c.name}
                      disabled={c.removed}
                      error={dup || typeWarning}
                      onChange={(e) => {
                        const name = acceptName(e.target.value);
                        if (name !== null) onChange(updateColumn(columns, c.key, { name }));
                      }}
                      inputRef={(el: HTMLInputElement | null) => {
                        if (el) nameInputs.current.set(c.key, el);
                        else nameInputs.current.delete(c.key);
                      }}
                      slotProps={{
                        htmlInput: {
                          maxLength: MAX_COLUMN_NAME,
                          "aria-label": "Column name",
                          style: { textDecoration: c.removed ? "line-through" : undefined },
                        },
                      }}
                      sx={{ "& .Mui-error input": { color: ERROR_RED } }}
                    />
                  </Tooltip>
                </td>
                <td>
                  {c.removed ? (
                    <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
                      <i>removed</i>
                      <Button
                        variant="plain"
                        onClick={() => onChange(updateColumn(columns, c.key, { removed: false }))}
                      >
                        Undo remove
                      </Button>
                    </Box>
                  ) : (
                    <PlainSelect
                      value={c.type}
                      options={typeOptions(IMPORT_TYPES)}
                      disabled={lockedId}
                      disabledValues={hasRows ? ["ID"] : []}
                      onChange={(type) => onChange(updateColumn(columns, c.key, { type }))}
                      testId="column-type"
                      width={120}
                    />
                  )}
                </td>
                <Box component="td" sx={{ color: "text.secondary", px: 1 }}>
                  {hasRows ? (examples[c.key] ?? "") : ""}
                </Box>
              </Box>
            );
          })}
        </tbody>
      </Box>
    </Box>
  );
}
