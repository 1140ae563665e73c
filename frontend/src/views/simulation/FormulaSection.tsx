// The editor of a formula simulation column: its name, the column it replaces, a plain
// value or one value per value of a chosen column, its slider and its own KPI.

import { useEffect, useMemo, useState, type ReactNode } from "react";
import { Box, IconButton, Slider, Tooltip, Typography } from "@mui/material";
import UndoIcon from "@mui/icons-material/Undo";
import TuneIcon from "@mui/icons-material/Tune";
import { ValidateNewColumnName } from "../../bridge/app";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { Button } from "../../shared/components/Button";
import { useDistinctValues } from "../../shared/components/ValueInputs";
import { NumberField } from "../../shared/components/NumberField";
import { NumberScope, useNumberScope } from "../../shared/components/numberScope";
import { useLatestRequest } from "../../shared/latestRequest";
import { textColorFor } from "../../format/format";
import { useColumns } from "../../state/Columns";
import { useEditMode } from "../../state/EditMode";
import { useSlicers } from "../../state/Slicers";
import { useCategorizations } from "../../state/Categorizations";
import { categoryGrid, rgb, type CategoryCell, type Color } from "../../domain/categories";
import { categoryColumns } from "../../domain/simulationColumns";
import { isExcludedValue, type AdjColumn, type KpiResult, type SliderConfig } from "../../domain/simulationKpis";
import {
  hasPerValueColumn,
  NO_COLUMN,
  perValueFormula,
  type CalcColumn,
  type Section,
} from "../../domain/simulationSections";
import { ReplacesLine } from "./ReplacesLine";
import { SectionTitle } from "./SectionTitle";
import { SliderDialog } from "./SliderDialog";
import { AdjKpiBox } from "./AdjKpiBox";
import { useSimulation } from "./SimulationProvider";

export interface FormulaSectionProps {
  adj: AdjColumn;
  other: AdjColumn | undefined;
  section: Section;
  setSection(update: (s: Section) => Section): void;
  stored: CalcColumn | undefined;
  hasChanges: boolean;
  saving: boolean;
  canSave: boolean;
  onSave(): void;
  onRevert(): void;
  bothShown: boolean;
  secondary: boolean;
  /** Cross (secondary) and swap button of the header. */
  leading: ReactNode;
  kpiTotal: KpiResult | undefined;
  kpiLoading: boolean;
}

function ValueInput({
  label,
  color,
  text,
  slider,
  disabled,
  hidden,
  small,
  onChange,
}: {
  label: string;
  color?: Color;
  text: string;
  slider: SliderConfig | null;
  disabled: boolean;
  hidden: boolean;
  small: boolean;
  onChange(text: string): void;
}) {
  const number = Number(text.trim() === "" ? 0 : text);
  const withSlider = !!slider?.enabled;
  const step = withSlider && slider!.step > 0 ? slider!.step : 1;
  return (
    <Box sx={{ opacity: disabled ? 0.4 : 1 }} data-testid={`value-${label}`}>
      <Typography
        sx={{
          fontSize: 12,
          fontWeight: 600,
          px: 0.75,
          py: 0.25,
          borderRadius: 1,
          background: color ? rgb(color) : undefined,
          color: color ? textColorFor({ r: color.Red, g: color.Green, b: color.Blue }) : "text.primary",
        }}
      >
        {label}
      </Typography>
      {!hidden && (
        <>
          {withSlider && (
            <Slider
              size={small ? "small" : "medium"}
              value={Number.isFinite(number) ? number : 0}
              step={step}
              min={slider!.min}
              max={slider!.max}
              disabled={disabled}
              onChange={(_e, v) => onChange(String(v))}
              sx={{ mx: 1, width: "calc(100% - 16px)" }}
            />
          )}
          <NumberField value={text} emptyValue="" onValue={onChange} disabled={disabled} ariaLabel={label} fullWidth />
        </>
      )}
    </Box>
  );
}

export function FormulaSection(props: FormulaSectionProps) {
  const { adj, other, section, setSection, stored, saving, canSave, bothShown, secondary } = props;
  // a value typed and not yet left is a change too
  const entries = useNumberScope();
  const hasChanges = props.hasChanges || entries.pending;
  const revert = () => {
    props.onRevert();
    entries.restart();
  };
  const { editMode } = useEditMode();
  const { columns, getDistinctColumnValues } = useColumns();
  const { slicers } = useSlicers();
  const { list: categorizations, categorizationSettings } = useCategorizations();
  const { simulationSettings, updateSimulationSettings } = useSimulation();
  const [renaming, setRenaming] = useState(false);
  const [sliderOpen, setSliderOpen] = useState(false);
  const element = section.element;
  const name = element.Name;

  // Name check against the project's columns, each time the name changes.
  const requests = useLatestRequest();
  useEffect(() => {
    const isLatest = requests.start();
    if (!stored || name === stored.Name || name === "") {
      setSection((s) => (s.invalidName ? { ...s, invalidName: false } : s));
      return;
    }
    ValidateNewColumnName(name)
      .then((ok) => {
        if (isLatest()) setSection((s) => ({ ...s, invalidName: !ok }));
      })
      .catch((err: unknown) => console.error("error validating the column name", err));
  }, [name, stored, setSection, requests]);

  const perValueColumn = hasPerValueColumn(element.Column) ? element.Column : null;
  const catOfColumn =
    perValueColumn && perValueColumn.ColumnType === "NewABC"
      ? (categorizations.find((c) => c.Name === perValueColumn.Name) ?? null)
      : null;
  const distinct = useDistinctValues(
    perValueColumn && !catOfColumn ? perValueColumn.Name : "",
    perValueColumn?.ColumnType ?? "",
    getDistinctColumnValues,
  );
  const grid = useMemo(() => {
    if (!catOfColumn) return null;
    const abc = categorizationSettings.find((s) => s.categorization === catOfColumn.Name)?.abc_colors ?? [];
    return categoryGrid(catOfColumn, abc);
  }, [catOfColumn, categorizationSettings]);

  const textOf = (key: string) => element.Values?.find((v) => v.Key === key)?.Formula?.FormulaString ?? "";
  const writeValue = (key: string, text: string) =>
    setSection((s) => {
      const values = [...(s.element.Values ?? [])];
      const i = values.findIndex((v) => v.Key === key);
      const f = perValueFormula(s.element.Name, key, text);
      if (i >= 0) values[i] = f;
      else values.push(f);
      return { ...s, element: { ...s.element, Values: values } };
    });

  const chooseColumn = (columnName: string | null) =>
    setSection((s) => {
      const type = columns.find((c) => c.name === columnName)?.type;
      const column = columnName && type ? { Name: columnName, ColumnType: type } : { ...NO_COLUMN };
      const keep = stored && stored.Column?.Name === column.Name ? structuredClone(stored.Values ?? []) : [];
      return { ...s, element: { ...s.element, Column: column, Values: keep } };
    });

  const saveSlider = (config: SliderConfig) => {
    setSliderOpen(false);
    if (!simulationSettings) return;
    void updateSimulationSettings({
      ...simulationSettings,
      adjustment_columns: (simulationSettings.adjustment_columns ?? []).map((a) =>
        a.name === adj.name ? { ...a, slider_config: config } : a,
      ),
    });
  };

  const slider = adj.slider_config ?? null;
  const input = (label: string, color?: Color) => {
    const excluded = perValueColumn ? isExcludedValue(label, perValueColumn.Name, slicers) : false;
    return (
      <ValueInput
        key={label}
        label={label}
        color={color}
        text={textOf(label)}
        slider={slider}
        disabled={excluded}
        hidden={excluded && bothShown}
        small={bothShown}
        onChange={(t) => writeValue(label, t)}
      />
    );
  };

  const columnOptions = [
    { label: "None", value: "" },
    ...categoryColumns(columns).map((c) => ({ label: c.name, value: c.name })),
  ];

  const view = (
    <Box
      data-testid={`formula-section-${secondary ? "secondary" : "primary"}`}
      sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}
    >
      <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
        {props.leading}
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <SectionTitle
            name={name}
            secondary={secondary}
            renaming={renaming}
            setRenaming={setRenaming}
            invalid={section.invalidName && name !== ""}
            onName={(n) => setSection((s) => ({ ...s, element: { ...s.element, Name: n } }))}
          />
        </Box>
        <Tooltip title="Revert changes">
          <span>
            <IconButton size="small" aria-label="Revert" disabled={!hasChanges || saving} onClick={revert}>
              <UndoIcon fontSize="small" />
            </IconButton>
          </span>
        </Tooltip>
        <Button variant="primary" disabled={!canSave} onClick={props.onSave} data-testid="section-save">
          {saving ? "Saving" : "Save"}
        </Button>
      </Box>
      <ReplacesLine adj={adj} other={other} selectOpen={renaming} canApply hasChanges={hasChanges} />
      <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
        <SearchSelect<string>
          options={columnOptions}
          value={perValueColumn?.Name ?? null}
          placeholder="By value of column"
          onChange={(v) => chooseColumn(v === "" ? null : v)}
          width="100%"
          testId="per-value-column"
        />
        {editMode && (
          <Button onClick={() => setSliderOpen(true)} sx={{ whiteSpace: "nowrap" }}>
            <TuneIcon sx={{ fontSize: 16, mr: 0.5, verticalAlign: "middle" }} />
            Edit slider
          </Button>
        )}
      </Box>

      {!perValueColumn && (
        <Box sx={{ maxWidth: 320 }}>
          <ValueInput
            label="Value"
            text={element.DefaultFormula?.FormulaString ?? ""}
            slider={slider}
            disabled={false}
            hidden={false}
            small={bothShown}
            onChange={(t) =>
              setSection((s) => ({
                ...s,
                element: {
                  ...s.element,
                  DefaultFormula: {
                    ...(s.element.DefaultFormula ?? { Name: "", FormulaExpression: "", Values: [] }),
                    FormulaString: t,
                  },
                },
              }))
            }
          />
        </Box>
      )}

      {perValueColumn && grid && (
        <Box sx={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: 1 }}>
          {Array.from({ length: grid.rows * 3 }, (_, i) => {
            const cell: CategoryCell | undefined = grid.cells.find((c) => c.y * 3 + c.x === i);
            return <Box key={i}>{cell ? input(cell.name, cell.color) : null}</Box>;
          })}
        </Box>
      )}
      {perValueColumn && !grid && (
        <Box sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
          {distinct === null ? (
            <Typography sx={{ fontSize: 13, color: "text.secondary" }}>Loading values…</Typography>
          ) : (
            distinct.map((v) => input(v))
          )}
        </Box>
      )}

      <AdjKpiBox adj={adj} total={props.kpiTotal} loading={props.kpiLoading} hasChanges={hasChanges} />
      <SliderDialog
        open={sliderOpen}
        initial={adj.slider_config ?? null}
        onSave={saveSlider}
        onClose={() => setSliderOpen(false)}
      />
    </Box>
  );
  return <NumberScope scope={entries}>{view}</NumberScope>;
}
