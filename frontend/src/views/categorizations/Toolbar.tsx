import { Box, Button, Chip, MenuItem, Select, TextField, Tooltip, Typography } from "@mui/material";
import CheckCircleIcon from "@mui/icons-material/CheckCircle";
import { useColumns } from "../../state/Columns";
import { useEditMode } from "../../state/EditMode";
import { useSettings } from "../../state/Settings";
import { DecimalsButton, PercentageButton, SaveButton } from "../../shared/components/ViewButtons";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { compareLabels } from "../../format/format";
import { useCalculatedColumns } from "../../state/useCalculatedColumns";
import { useCategorizations } from "../../state/Categorizations";
import { useViewSettings } from "./CategoryView";
import type { ViewSettings } from "../../domain/categorizations";
import { AGGREGATIONS } from "./model";
import { acceptNameEdit } from "../../domain/combinedWizard";
import type { EntryState } from "../../shared/components/numberScope";

/** The aggregation after a change of content: numbers that counted are summed, other columns counted. */
export function aggregationForContent(type: string, previous: string): string {
  if (type === "Number") return previous === "COUNT" ? "SUM" : previous;
  return "COUNT";
}

/**
 * Content, aggregation, decimals and percentage of the view, the active mark, and cancel and
 * save of an edit; `entries` are the edit's Number fields.
 */
export function Toolbar({
  onCancel,
  onSave,
  entries = { refused: false, pending: false },
}: {
  onCancel: () => void;
  onSave: () => void;
  entries?: EntryState;
}) {
  const store = useCategorizations();
  const { columns, getColumnType, idColumn } = useColumns();
  const { editMode } = useEditMode();
  const { updateOverviewSettings, updateSetting } = useSettings();
  const { isPerCategory } = useCalculatedColumns();
  const view = useViewSettings();
  const overview = store.overviewSettings;
  const defaults: ViewSettings = {
    column: store.contentColumn,
    aggregation: store.contentAggregation,
    percentage: !!overview.percentage,
    decimals: !!overview.decimals,
  };

  const options = columns
    .filter((c) => c.type !== "NewABC" && c.type !== "Date")
    .sort((a, b) => compareLabels(a.name, b.name))
    .map((c) => ({ label: c.name === defaults.column ? `${c.name} (Default)` : c.name, value: c.name }));
  const aggregations = getColumnType(view.column) === "Number" ? AGGREGATIONS : ["COUNT"];

  const change = (patch: Partial<ViewSettings>) => {
    if (editMode) {
      const next = { ...overview };
      if (patch.column !== undefined) next.content = patch.column;
      if (patch.aggregation !== undefined) next.aggregation = patch.aggregation;
      if (patch.percentage !== undefined) next.percentage = patch.percentage;
      if (patch.decimals !== undefined) next.decimals = patch.decimals;
      void updateOverviewSettings(next);
    } else {
      store.setTempViewSettings((t) => ({ ...t, ...patch }));
    }
  };

  const chooseContent = (name: string | null) => {
    if (!name) return;
    const type = getColumnType(name);
    if (editMode) {
      change({
        column: name,
        aggregation: type === "Number" ? (overview.aggregation === "COUNT" ? "SUM" : overview.aggregation) : "COUNT",
      });
    } else {
      const t = store.tempViewSettings;
      change({ column: name, aggregation: aggregationForContent(type, t.aggregation) });
    }
  };

  const t = store.tempViewSettings;
  const differs =
    t.column !== defaults.column ||
    t.aggregation !== defaults.aggregation ||
    t.percentage !== defaults.percentage ||
    t.decimals !== defaults.decimals;
  const cat = store.shownCategorization;

  return (
    <Box
      data-testid="categorization-toolbar"
      sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap", mb: 1 }}
    >
      <SearchSelect<string>
        options={options}
        value={view.column || null}
        onChange={chooseContent}
        clearable={false}
        placeholder="Content"
        testId="content-select"
      />
      <Select
        size="small"
        value={aggregations.includes(view.aggregation) ? view.aggregation : "COUNT"}
        onChange={(e) => change({ aggregation: String(e.target.value) })}
        disabled={isPerCategory(view.column)}
        inputProps={{ "data-testid": "aggregation-select" }}
      >
        {aggregations.map((a) => (
          <MenuItem key={a} value={a}>
            {a}
          </MenuItem>
        ))}
      </Select>
      <DecimalsButton on={view.decimals} onToggle={() => change({ decimals: !view.decimals })} />
      <PercentageButton on={view.percentage} onToggle={() => change({ percentage: !view.percentage })} />
      {(editMode || differs) && (
        <Button
          size="small"
          onClick={() =>
            store.setTempViewSettings(defaults.column ? defaults : { ...defaults, column: idColumn?.name ?? "" })
          }
        >
          Reset to defaults
        </Button>
      )}
      <Box sx={{ flex: 1 }} />
      {cat &&
        (cat.Name === store.active ? (
          <Tooltip title="This is the default categorization shown in Skylo.">
            <Chip size="small" color="success" icon={<CheckCircleIcon />} label="Active" />
          </Tooltip>
        ) : (
          <Tooltip title={`Click to make ${cat.Name} the default categorization shown in Skylo.`}>
            <Button size="small" onClick={() => void updateSetting("ActiveCategorizationSetting", cat.Name)}>
              Make Active
            </Button>
          </Tooltip>
        ))}
      {editMode && (
        <>
          <Button size="small" onClick={onCancel} disabled={!(store.changesMade || entries.pending || entries.refused)}>
            Cancel
          </Button>
          <SaveButton
            onClick={onSave}
            disabled={!(store.changesMade || entries.pending) || store.invalidName || entries.refused}
          />
        </>
      )}
    </Box>
  );
}

/** The message under an invalid edited name. */
export function nameError(name: string): string {
  if (name === "") return "Must have a name.";
  if (name.length > 64) return "Name too long. (64 characters maximum)";
  return "A column with this name already exists.";
}

/** The shown categorization's name; in edit mode the name field of the edited copy. */
export function Title() {
  const store = useCategorizations();
  const { editMode } = useEditMode();
  const copy = store.editedCopy;
  if (!editMode || !copy) {
    return (
      <Typography component="h1" sx={{ fontSize: 22, fontWeight: 700, mb: 1 }}>
        {store.shown ?? ""}
      </Typography>
    );
  }
  const showError = copy.Name !== store.shown && store.invalidName;
  return (
    <TextField
      size="small"
      value={copy.Name}
      onChange={(e) => store.setEditedCopy({ ...copy, Name: acceptNameEdit(copy.Name, e.target.value) })}
      error={showError}
      helperText={showError ? nameError(copy.Name) : undefined}
      inputProps={{ "aria-label": "Categorization name" }}
      sx={{ mb: 1, minWidth: 320 }}
    />
  );
}
