import { useMemo, useState } from "react";
import { Box, Chip, IconButton, InputBase, Tooltip, Typography } from "@mui/material";
import AddIcon from "@mui/icons-material/Add";
import CloseIcon from "@mui/icons-material/Close";
import ListIcon from "@mui/icons-material/FormatListBulleted";
import { useLocation } from "react-router-dom";
import { Dropdown } from "../../shared/components/Dropdown";
import { FixedSlicerSelect } from "./FixedSlicerSelect";
import { ColumnTypeIcon, EditToggle } from "../../shared/components/misc";
import { compareLabels, formatNumber } from "../../format/format";
import { colors } from "../../shared/palette";
import { useColumns } from "../../state/Columns";
import { useEditMode } from "../../state/EditMode";
import { useLoading } from "../../state/Loading";
import { useSettings } from "../../state/Settings";
import { useData } from "../../state/Data";
import { useSlicers } from "../../state/Slicers";
import { compareLabel, hasTargets, type Criterion } from "../../domain/criteria";
import { SlicerEditor, type SlicerEditTarget } from "./SlicerEditor";
import { CategoryPicker, toggle } from "./CategoryPicker";
import { IdSearchBox } from "./IdSearchBox";
import { Modal } from "../../shared/components/Modal";
import GridViewIcon from "@mui/icons-material/GridView";

function CriterionChip({
  criterion,
  onClick,
  onDelete,
}: {
  criterion: Criterion;
  onClick?: () => void;
  onDelete: () => void;
}) {
  const targets = criterion.Target ?? [];
  const label = (
    <Box component="span" sx={{ display: "inline-flex", alignItems: "center", gap: 0.5 }}>
      <ColumnTypeIcon type={criterion.Column?.ColumnType ?? ""} />
      <span>{criterion.Column?.Name}</span>
      {targets.length === 1 ? (
        <span>
          {compareLabel(criterion.CompareType)} {targets[0]}
        </span>
      ) : (
        <>
          <span>({targets.length})</span>
          <ListIcon sx={{ fontSize: 14 }} />
        </>
      )}
    </Box>
  );
  return (
    <Tooltip title={targets.length > 1 ? targets.join(", ") : ""}>
      <Chip data-testid="slicer-chip" size="small" label={label} onClick={onClick} onDelete={onDelete} />
    </Tooltip>
  );
}

/** A categorization pinned to the bar: its chosen categories, chosen in a dialog of its category grid. */
function CategorizationSlicer({
  column,
  value,
  onChange,
  disabled,
}: {
  column: string;
  value: string[];
  onChange: (v: string[]) => void;
  disabled: boolean;
}) {
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState<string[]>(value);
  const shown = disabled ? [] : value;
  return (
    <Box
      data-testid={`categorization-slicer-${column}`}
      sx={{
        display: "inline-flex",
        alignItems: "center",
        gap: 0.5,
        border: `1px solid ${colors.ombrelGray[300]}`,
        borderRadius: 1,
        px: 0.5,
      }}
    >
      <Tooltip title={shown.length >= 4 ? shown.join(", ") : ""}>
        <Box
          component="button"
          type="button"
          disabled={disabled}
          onClick={() => {
            setDraft(value);
            setOpen(true);
          }}
          sx={{
            display: "inline-flex",
            alignItems: "center",
            gap: 0.5,
            border: 0,
            background: "none",
            cursor: disabled ? "default" : "pointer",
            fontFamily: "inherit",
            fontSize: 13,
          }}
        >
          <GridViewIcon sx={{ fontSize: 14 }} />
          {column}
          {shown.length >= 4 && <span>({shown.length})</span>}
        </Box>
      </Tooltip>
      {shown.length > 0 &&
        shown.length < 4 &&
        shown.map((n) => (
          <Chip key={n} size="small" label={n} onDelete={() => onChange(value.filter((v) => v !== n))} />
        ))}
      {shown.length > 0 && (
        <IconButton size="small" aria-label={`Clear ${column}`} onClick={() => onChange([])}>
          <CloseIcon sx={{ fontSize: 14 }} />
        </IconButton>
      )}
      {open && (
        <Modal
          open
          onClose={() => setOpen(false)}
          title="Data slicer"
          action={{
            text: "Save",
            onClick: () => {
              onChange(draft);
              setOpen(false);
            },
          }}
          closeText="Cancel"
          testId="categorization-slicer-dialog"
        >
          <CategoryPicker categorization={column} value={draft} onToggle={(n) => setDraft((d) => toggle(d, n))} />
        </Modal>
      )}
    </Box>
  );
}

/** The bar under the top bar: the slicers of every view, the counts, the ID search and edit mode. */
export function SlicerBar({
  categorizationCounts = null,
}: {
  /** Off the grid: the items of the shown categorization under the slicers, and all of them. */
  categorizationCounts?: { shown: number; total: number } | null;
}) {
  const { columns, idColumn, textColumns } = useColumns();
  const { editMode, setEditMode } = useEditMode();
  const { isLoading } = useLoading();
  const { settings, updateFixedSlicerSettings } = useSettings();
  const s = useSlicers();
  const { data } = useData();
  const { pathname } = useLocation();
  const [editing, setEditing] = useState<SlicerEditTarget | null>(null);
  const [editorKey, setEditorKey] = useState(0);
  const [fixedSearch, setFixedSearch] = useState("");

  const open = (t: SlicerEditTarget) => {
    setEditorKey((k) => k + 1);
    setEditing(t);
  };

  const stored = settings?.FixedSlicersSettings ?? [];
  const candidates = useMemo(
    () =>
      textColumns
        .filter((c) => !stored.some((f) => f.column === c.name))
        .filter((c) => c.name.toLowerCase().includes(fixedSearch.toLowerCase()))
        .sort((a, b) => compareLabels(a.name, b.name)),
    [textColumns, stored, fixedSearch],
  );

  const fixedChosen = s.fixedCriteria.some(hasTargets);
  const showClear = fixedChosen || s.otherCriteria.length > 0 || s.idSearch !== "";
  const onGrid = pathname.includes("data");
  const counts = onGrid
    ? data && { shown: data.row_count ?? 0, total: data.total_row_count ?? 0 }
    : categorizationCounts;

  return (
    <Box
      data-testid="slicer-bar"
      sx={{
        display: "flex",
        alignItems: "center",
        gap: 1,
        px: 1,
        py: 0.5,
        borderBottom: `1px solid ${colors.ombrelGray[200]}`,
        flexWrap: "wrap",
      }}
    >
      <IconButton
        size="small"
        aria-label="Add slicer"
        disabled={isLoading || editMode}
        onClick={() => open({ kind: "new" })}
      >
        <AddIcon />
      </IconButton>
      {editMode && (
        <Dropdown label="Fixed slicer" alignLeft testId="fixed-slicer-menu">
          {(close) => (
            <Box sx={{ p: 1, minWidth: 220, maxHeight: 320, overflow: "auto" }}>
              <InputBase
                placeholder="Search"
                value={fixedSearch}
                onChange={(e) => setFixedSearch(e.target.value)}
                sx={{ fontSize: 13, mb: 1 }}
              />
              {candidates.map((c) => (
                <Box
                  key={c.name}
                  role="option"
                  onClick={() => {
                    void updateFixedSlicerSettings([
                      ...stored,
                      { column: c.name, type: c.type === "NewABC" ? "categorization" : "text" },
                    ]);
                    close();
                  }}
                  sx={{ display: "flex", gap: 0.5, alignItems: "center", cursor: "pointer", fontSize: 13, py: 0.25 }}
                >
                  <ColumnTypeIcon type={c.type} />
                  {c.name}
                </Box>
              ))}
            </Box>
          )}
        </Dropdown>
      )}
      {s.fixedSlicers.map((fs) => {
        const crit = s.fixedCriteria.find((c) => c.Column?.Name === fs.column);
        const exists = columns.some((c) => c.name === fs.column);
        if (fs.type === "categorization" && !exists) return null;
        return (
          <Box key={fs.column} data-testid="fixed-slicer" sx={{ display: "inline-flex", alignItems: "center" }}>
            {fs.type === "categorization" ? (
              <CategorizationSlicer
                column={fs.column}
                value={crit?.Target ?? []}
                disabled={editMode || isLoading}
                onChange={(values) => s.updateFixedSlicerCriterion(fs, values)}
              />
            ) : (
              <FixedSlicerSelect
                column={fs.column}
                value={crit?.Target ?? []}
                onChange={(values) => s.updateFixedSlicerCriterion(fs, values)}
              />
            )}
            {editMode && (
              <IconButton
                size="small"
                aria-label={`Remove fixed slicer ${fs.column}`}
                sx={{ color: "#dc2626" }}
                onClick={() => void updateFixedSlicerSettings(stored.filter((f) => f.column !== fs.column))}
              >
                <CloseIcon fontSize="small" />
              </IconButton>
            )}
          </Box>
        );
      })}
      {s.otherCriteria.map((c, i) => (
        <CriterionChip
          key={i}
          criterion={c}
          onClick={editMode ? undefined : () => open({ kind: "criterion", index: i, criterion: c })}
          onDelete={() => s.otherCriterionDelete(i)}
        />
      ))}
      {s.limitSlicer && (
        <Chip
          data-testid="limit-chip"
          size="small"
          label={`${s.limitSlicer.sort_column.name} ${s.limitSlicer.sort_direction === "desc" ? "Top" : "Bottom"} ${s.limitSlicer.limit}`}
          onClick={() => s.limitSlicer && open({ kind: "limit", slicer: s.limitSlicer })}
          onDelete={() => s.clearLimitSlicer()}
        />
      )}
      {showClear && (
        <Typography
          component="button"
          onClick={() => s.clearSlicers()}
          sx={{ fontSize: 13, border: 0, background: "none", cursor: "pointer", textDecoration: "underline" }}
        >
          Clear all
        </Typography>
      )}
      <Box sx={{ flex: 1 }} />
      {counts && (
        <Typography data-testid="slicer-counts" sx={{ fontSize: 13 }}>
          {`Showing ${formatNumber(counts.shown, false)} of ${formatNumber(counts.total, false)}`}
        </Typography>
      )}
      {idColumn && <IdSearchBox column={idColumn.name} />}
      <EditToggle on={editMode} onToggle={() => void setEditMode(!editMode)} />
      {editing && <SlicerEditor key={editorKey} target={editing} onClose={() => setEditing(null)} />}
    </Box>
  );
}
