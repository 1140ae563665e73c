import { useEffect, useMemo, useRef } from "react";
import { Box, TextField, Tooltip, Typography } from "@mui/material";
import WarningAmberIcon from "@mui/icons-material/WarningAmber";
import CheckIcon from "@mui/icons-material/Check";
import { useFormulaColumns, useNodeDependencies } from "../../state/FormulaColumns";
import { capitaliseSentences, type CalculatedColumn } from "../../domain/formulaColumns";

export interface FormulaColumnListProps {
  search: string;
  onSearch: (s: string) => void;
  selected: string | null;
  onSelect: (name: string | null) => void;
  onOpen: (name: string) => void;
}

function matches(c: CalculatedColumn, s: string): boolean {
  if (s === "") return true;
  const t = s.toLowerCase();
  const texts = [
    c.Name,
    c.DefaultFormula?.FormulaString ?? "",
    c.Column?.Name ?? "",
    ...(c.Values ?? []).map((v) => v.Formula?.FormulaString ?? ""),
  ];
  return texts.some((x) => x.toLowerCase().includes(t));
}

/** The searchable list of formula columns, columns with errors first, and a review of the selected one. */
export function FormulaColumnList({ search, onSearch, selected, onSelect, onOpen }: FormulaColumnListProps) {
  const { calculatedColumns, calculatedColumnErrorMap } = useFormulaColumns();
  const { dependencyErr, columnsWithDependencyErr } = useNodeDependencies();
  const hasError = (n: string) => calculatedColumnErrorMap[n] !== undefined || columnsWithDependencyErr.includes(n);
  const shown = useMemo(
    () =>
      calculatedColumns
        .filter((c) => matches(c, search))
        .sort((a, b) => Number(hasError(b.Name)) - Number(hasError(a.Name)) || a.Name.localeCompare(b.Name)),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- hasError reads the two maps listed
    [calculatedColumns, search, calculatedColumnErrorMap, columnsWithDependencyErr],
  );
  const sel = shown.find((c) => c.Name === selected) ?? null;
  const selectedRef = useRef(selected);
  selectedRef.current = selected;

  useEffect(() => {
    if (selectedRef.current !== null && !shown.some((c) => c.Name === selectedRef.current)) onSelect(null);
  }, [shown, onSelect]);

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp" && e.key !== "Enter") return;
    e.preventDefault();
    if (e.key === "Enter") {
      if (sel) onOpen(sel.Name);
      return;
    }
    const i = shown.findIndex((c) => c.Name === selected);
    const j = e.key === "ArrowDown" ? Math.min(shown.length - 1, i + 1) : Math.max(0, i - 1);
    if (shown[j]) onSelect(shown[j].Name);
  };

  const errors = sel ? (calculatedColumnErrorMap[sel.Name] ?? {}) : {};
  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 1, minWidth: 0, flex: 1 }} onKeyDown={onKey}>
      <TextField
        size="small"
        autoFocus
        placeholder="Search by name, content"
        value={search}
        onChange={(e) => onSearch(e.target.value)}
        inputProps={{ "data-testid": "formula-search" }}
      />
      {dependencyErr && (
        <Box sx={{ display: "flex", gap: 1, color: "error.main", fontSize: 13, whiteSpace: "pre-wrap" }}>
          <WarningAmberIcon fontSize="small" />
          <span data-testid="dependency-error">{capitaliseSentences(dependencyErr)}</span>
        </Box>
      )}
      <Box
        role="grid"
        tabIndex={0}
        sx={{ border: "1px solid #e5e7eb", borderRadius: 1, maxHeight: 320, overflow: "auto", outline: "none" }}
      >
        <Box sx={{ display: "grid", gridTemplateColumns: "2fr 1fr 1.5fr 0.8fr", px: 1, py: 0.5, bgcolor: "#f3f4f6" }}>
          {["Name", "Type", "Column", "Per group"].map((h) => (
            <Typography key={h} sx={{ fontSize: 12, fontWeight: 600 }}>
              {h}
            </Typography>
          ))}
        </Box>
        {shown.map((c) => {
          const err = hasError(c.Name);
          const isSel = c.Name === selected;
          return (
            <Box
              key={c.Name}
              role="row"
              data-testid={`formula-row-${c.Name}`}
              aria-selected={isSel}
              onClick={() => onSelect(c.Name)}
              onDoubleClick={() => onOpen(c.Name)}
              sx={{
                display: "grid",
                gridTemplateColumns: "2fr 1fr 1.5fr 0.8fr",
                px: 1,
                py: 0.5,
                cursor: "pointer",
                fontSize: 13,
                bgcolor: isSel ? "#dbeafe" : err ? "#fee2e2" : "transparent",
                "&:hover": { bgcolor: isSel ? "#dbeafe" : "#f9fafb" },
              }}
            >
              <Tooltip title={err ? `${c.Name} has errors` : c.Name}>
                <Box sx={{ display: "flex", alignItems: "center", gap: 0.5, overflow: "hidden" }}>
                  {err && <WarningAmberIcon sx={{ fontSize: 16, color: "error.main" }} />}
                  <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{c.Name}</span>
                </Box>
              </Tooltip>
              <span>{(c.Values ?? []).length > 0 ? "Advanced" : "Simple"}</span>
              <span>{c.Column?.Name || "-"}</span>
              <span>{c.PerCategory ? <CheckIcon sx={{ fontSize: 16 }} /> : null}</span>
            </Box>
          );
        })}
        {shown.length === 0 && (
          <Typography sx={{ p: 2, fontSize: 13, color: "text.secondary" }}>
            {calculatedColumns.length === 0 ? "No formula columns yet" : "No results"}
          </Typography>
        )}
      </Box>
      {sel && (
        <Box data-testid="formula-review" sx={{ border: "1px solid #e5e7eb", borderRadius: 1, p: 1 }}>
          <Typography sx={{ fontSize: 13, fontWeight: 600, mb: 0.5 }}>Review column content</Typography>
          <ReviewRow
            label="Default"
            text={sel.DefaultFormula?.FormulaString ?? ""}
            error={errors.defaultFormula}
            dependency={columnsWithDependencyErr.includes(sel.Name)}
          />
          {(sel.Values ?? []).map((v) => (
            <ReviewRow key={v.Key} label={v.Key} text={v.Formula?.FormulaString ?? ""} error={errors[v.Key]} />
          ))}
        </Box>
      )}
    </Box>
  );
}

function ReviewRow(props: { label: string; text: string; error?: string; dependency?: boolean }) {
  return (
    <Box sx={{ display: "grid", gridTemplateColumns: "120px 1fr", gap: 1, fontSize: 13, py: 0.25 }}>
      <Typography sx={{ fontSize: 13, fontWeight: 500 }}>{props.label}</Typography>
      <Box>
        <Typography sx={{ fontSize: 13, fontFamily: "monospace", whiteSpace: "pre-wrap" }}>{props.text}</Typography>
        {props.error && <Typography sx={{ fontSize: 12, color: "error.main" }}>{props.error}</Typography>}
        {props.dependency && (
          <Typography sx={{ fontSize: 12, color: "error.main" }}>
            This column could not be calculated, see the error above
          </Typography>
        )}
      </Box>
    </Box>
  );
}
