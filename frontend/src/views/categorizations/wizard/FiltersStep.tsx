import { Box, IconButton, TextField, Typography } from "@mui/material";
import CloseIcon from "@mui/icons-material/Close";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutline";
import { useColumns } from "../../../state/Columns";
import { Button } from "../../../shared/components/Button";
import { useConfirm } from "../../../shared/components/useConfirm";
import { makeCriterion, withFirstAnd, type Criterion } from "../../../domain/criteria";
import type { CustomCategory } from "../../../domain/categories";
import {
  acceptNameEdit,
  applyCriteriaToAll,
  fullName,
  newFilter,
  type WizardChange,
  type WizardState,
} from "../../../domain/combinedWizard";
import { ColorPicker } from "../ColorPicker";
import { CriterionRows } from "../CriterionRow";
import { useWhereClause } from "../CustomCategoryEditor";

/** One card per pre-categorization with its exclusion filters. */
export function FiltersStep({
  state,
  errors,
  change,
}: {
  state: WizardState;
  errors: string[][];
  change: WizardChange;
}) {
  const del = useConfirm({ title: "Delete Pre Categorization", confirmText: "Delete", declineText: "Cancel" });
  const setFilters = (i: number, f: (list: CustomCategory[]) => CustomCategory[]) =>
    change((x) => ({
      ...x,
      setups: x.setups.map((s, j) => (j === i ? { ...s, exclude_categories: f(s.exclude_categories) } : s)),
    }));

  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }} data-testid="filters-step">
      {state.setups.map((s, i) => (
        <Box key={i} data-testid="setup-card" sx={{ border: "1px solid #d1d5db", borderRadius: 2, p: 1.5 }}>
          <Box sx={{ display: "flex", alignItems: "center" }}>
            <Typography sx={{ fontWeight: 700, flex: 1 }}>
              {fullName(state.base.Name, state.pattern, state.separator, s.name)}
            </Typography>
            <IconButton
              size="small"
              aria-label="Delete Pre Categorization"
              onClick={async () => {
                if (
                  !(await del.confirm(
                    "Are you sure you want to delete this Pre Categorization? This can not be undone.",
                  ))
                )
                  return;
                change((x) => ({ ...x, setups: x.setups.filter((_k, j) => j !== i) }));
              }}
            >
              <DeleteOutlineIcon fontSize="small" />
            </IconButton>
          </Box>
          {s.exclude_categories.map((f, k) => (
            <FilterEditor
              key={k}
              filter={f}
              error={errors[i]?.[k] ?? ""}
              onChange={(n) => setFilters(i, (l) => l.map((x, j) => (j === k ? n : x)))}
              onRemove={() => setFilters(i, (l) => l.filter((_x, j) => j !== k))}
              onApplyToAll={() => change((x) => ({ ...x, setups: applyCriteriaToAll(x.setups, f.Criteria ?? []) }))}
            />
          ))}
          <Button variant="plain" onClick={() => setFilters(i, (l) => [...l, newFilter()])}>
            Add Category
          </Button>
        </Box>
      ))}
      {del.dialog}
    </Box>
  );
}

function FilterEditor({
  filter,
  error,
  onChange,
  onRemove,
  onApplyToAll,
}: {
  filter: CustomCategory;
  error: string;
  onChange: (f: CustomCategory) => void;
  onRemove: () => void;
  onApplyToAll: () => void;
}) {
  const { columns } = useColumns();
  const criteria = filter.Criteria ?? [];
  const { clause: where, error: whereError } = useWhereClause(criteria);
  const setCriteria = (list: Criterion[]) => onChange({ ...filter, Criteria: withFirstAnd(list) });
  return (
    <Box
      data-testid="exclude-filter"
      sx={{
        border: `1px solid ${error ? "#dc2626" : "#e5e7eb"}`,
        bgcolor: error ? "#fee2e2" : "#fff",
        borderRadius: 1,
        p: 1,
        my: 1,
      }}
    >
      <Box sx={{ display: "flex", gap: 1, alignItems: "center" }}>
        <TextField
          size="small"
          placeholder="Exclude Filter"
          value={filter.Name}
          onChange={(e) => onChange({ ...filter, Name: acceptNameEdit(filter.Name, e.target.value) })}
          slotProps={{ htmlInput: { "data-testid": "filter-name" } }}
        />
        <ColorPicker value={filter.Color} onChange={(Color) => onChange({ ...filter, Color })} />
        <IconButton size="small" aria-label="Remove filter" onClick={onRemove}>
          <CloseIcon fontSize="small" />
        </IconButton>
        {error && (
          <Typography sx={{ fontSize: 12, color: "error.main" }} data-testid="filter-error">
            {error}
          </Typography>
        )}
      </Box>
      <CriterionRows criteria={criteria} columns={columns} onChange={setCriteria} />
      <Box sx={{ display: "flex", gap: 1, mt: 1, alignItems: "center", flexWrap: "wrap" }}>
        <Button
          variant="secondary"
          disabled={columns.length === 0}
          onClick={() => setCriteria([...criteria, makeCriterion(columns[0], "Equal", [], "AND")])}
        >
          Add Criterion
        </Button>
        <Button variant="plain" onClick={onApplyToAll}>
          Apply criteria to all
        </Button>
      </Box>
      {criteria.length > 0 &&
        (whereError ? (
          <Typography sx={{ fontSize: 13, mt: 1, color: "error.main" }} data-testid="filter-preview">
            {whereError}
          </Typography>
        ) : (
          <Typography sx={{ fontSize: 13, mt: 1 }} data-testid="filter-preview">
            This Pre Categorization will <b>exclude</b> items where {where}
          </Typography>
        ))}
    </Box>
  );
}
