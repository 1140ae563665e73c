import { useEffect, useMemo, useRef, useState } from "react";
import { Box, Chip, IconButton, Link, MenuItem, Select, Tooltip, Typography } from "@mui/material";
import AddIcon from "@mui/icons-material/Add";
import InfoOutlinedIcon from "@mui/icons-material/InfoOutlined";
import ListIcon from "@mui/icons-material/FormatListBulleted";
import type { legacy } from "../../bridge/records";
import { useColumns } from "../../state/Columns";
import { useLoading } from "../../state/Loading";
import { useCalculatedColumns } from "../../state/useCalculatedColumns";
import { Button } from "../../shared/components/Button";
import { ColumnTypeIcon } from "../../shared/components/misc";
import { colors } from "../../shared/palette";
import {
  MASTER_FIELDS,
  PROCUREMENT_FIELDS,
  REFERENCE_FIELD,
  SALE_FIELDS,
  autoPick,
  byName,
  chipText,
  drilldownUnion,
  isSetupComplete,
  type SetupField,
} from "../../domain/transactionSetup";
import { ColumnPicker, type PickerColumn } from "./ColumnPicker";
import { GraphFilterEditor } from "./GraphFilterEditor";
import { useTransactionData, type E2ESettings } from "../../state/TransactionData";
import { useDrilldownColumns } from "./useDrilldownColumns";

function ColumnSetupField({
  field,
  options,
  settings,
  write,
  busy,
  autoNames,
  marked,
}: {
  field: SetupField;
  options: PickerColumn[];
  settings: E2ESettings;
  write(patch: Partial<E2ESettings>): void;
  busy: boolean;
  autoNames: string[];
  marked?: (name: string) => string;
}) {
  const value = String(settings[field.field] ?? "");
  const sorted = useMemo(() => [...options].sort(byName), [options]);
  const namesKey = autoNames.join("\u0000");
  useEffect(() => {
    if (value !== "" || busy || field.optional) return;
    const pick = autoPick(sorted, autoNames);
    if (pick !== null) write({ [field.field]: pick });
  }, [sorted, namesKey, value, busy]);
  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 0.5 }} data-testid={`setup-${field.field}`}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
        <Typography sx={{ fontSize: 13, fontWeight: 600 }}>{field.label}</Typography>
        <Tooltip title={field.info}>
          <InfoOutlinedIcon sx={{ fontSize: 15, color: colors.ombrelGray[500] }} />
        </Tooltip>
        {field.optional && <Typography sx={{ fontSize: 11, color: colors.ombrelGray[500] }}>Optional</Typography>}
      </Box>
      <ColumnPicker
        columns={sorted}
        value={value}
        clearable={!!field.optional}
        error={field.field === "reference_id_column" && value === ""}
        marked={marked}
        width={220}
        onChange={(name) => {
          if (name !== null) write({ [field.field]: name });
          else if (field.optional) write({ [field.field]: "" });
        }}
      />
    </Box>
  );
}

function Section({ title, note, children }: { title: string; note?: string; children: React.ReactNode }) {
  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
      <Typography sx={{ fontWeight: 700, fontSize: 14 }}>{title}</Typography>
      {note && <Typography sx={{ fontSize: 12, color: colors.ombrelGray[600] }}>{note}</Typography>}
      <Box sx={{ display: "flex", flexWrap: "wrap", gap: 2 }}>{children}</Box>
    </Box>
  );
}

function SignSelect({
  label,
  tooltip,
  flipped,
  onChange,
}: {
  label: string;
  tooltip: string;
  flipped: boolean;
  onChange(f: boolean): void;
}) {
  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 0.5 }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
        <Typography sx={{ fontSize: 13, fontWeight: 600 }}>{label}</Typography>
        <Tooltip title={tooltip}>
          <InfoOutlinedIcon sx={{ fontSize: 15, color: colors.ombrelGray[500] }} />
        </Tooltip>
      </Box>
      <Select
        size="small"
        value={flipped ? "Negative" : "Positive"}
        onChange={(e) => onChange(e.target.value === "Negative")}
        sx={{ width: 160 }}
        MenuProps={{ sx: { zIndex: 1500 } }}
        inputProps={{ "aria-label": label }}
      >
        <MenuItem value="Positive">Positive</MenuItem>
        <MenuItem value="Negative">Negative</MenuItem>
      </Select>
    </Box>
  );
}

function GraphFilterChip({
  criterion,
  onOpen,
  onDelete,
}: {
  criterion: legacy.XmlCriterion;
  onOpen(): void;
  onDelete(): void;
}) {
  const targets = criterion.Target ?? [];
  const many = targets.length !== 1;
  const label = (
    <Box component="span" sx={{ display: "inline-flex", alignItems: "center", gap: 0.5 }}>
      <ColumnTypeIcon type={criterion.Column?.ColumnType ?? "Text"} />
      {criterion.Column?.Name ?? ""} {chipText(criterion)}
      {many && <ListIcon sx={{ fontSize: 14 }} />}
    </Box>
  );
  return (
    <Tooltip title={many ? targets.join(", ") : ""}>
      <Chip data-testid="graph-filter-chip" label={label} onClick={onOpen} onDelete={onDelete} size="small" />
    </Tooltip>
  );
}

/** The state-table and drill-down columns the stock graph reads, the sign convention and the graph filter. */
export function ColumnSetupPanel({ editMode }: { editMode: boolean }) {
  const { transactionSettings: settings, updateTransactionSettings } = useTransactionData();
  const { columns, idColumn } = useColumns();
  const { isLoading } = useLoading();
  const calculated = useCalculatedColumns();
  const byTable = useDrilldownColumns();
  const [doneOnce, setDoneOnce] = useState(false);
  const firstIncomplete = useRef<boolean | null>(null);
  if (settings && firstIncomplete.current === null) firstIncomplete.current = !isSetupComplete(settings);
  const [editor, setEditor] = useState<{ index: number | null } | null>(null);
  const complete = isSetupComplete(settings);
  const expanded = editMode || (firstIncomplete.current === true && !doneOnce);

  const numberColumns = useMemo(() => columns.filter((c) => c.type === "Number"), [columns]);
  const union = useMemo(() => drilldownUnion(byTable), [byTable]);
  const procurement = byTable?.procurement_columns ?? [];
  const sale = byTable?.sale_columns ?? [];
  if (!settings) return null;
  const write = (patch: Partial<E2ESettings>) => {
    if (!isLoading) void updateTransactionSettings(patch);
  };
  const filter = settings.graph_filter ?? [];
  const field = (f: SetupField, options: PickerColumn[], autoNames = f.names, marked?: (n: string) => string) => (
    <ColumnSetupField
      key={f.field}
      field={f}
      options={options}
      settings={settings}
      write={write}
      busy={isLoading}
      autoNames={autoNames}
      marked={marked}
    />
  );
  if (!expanded) return null;
  const calcMark = (n: string) => (calculated.isCalculated(n) ? " (calculated)" : "");

  return (
    <Box
      data-testid="column-setup"
      sx={{
        display: "flex",
        flexDirection: "column",
        gap: 2,
        p: 2,
        mb: 2,
        border: `1px solid ${colors.ombrelGray[200]}`,
        borderRadius: 1,
      }}
    >
      <Box sx={{ display: "flex", alignItems: "center" }}>
        <Typography sx={{ fontWeight: 700, fontSize: 16, flex: 1 }}>Column setup</Typography>
        {!editMode && (
          <Button disabled={!complete} onClick={() => setDoneOnce(true)}>
            Done
          </Button>
        )}
      </Box>
      <Section title="Master data">{MASTER_FIELDS.map((f) => field(f, numberColumns, f.names, calcMark))}</Section>
      <Section title="E2E transaction data">{field(REFERENCE_FIELD, union, idColumn ? [idColumn.name] : [])}</Section>
      <Section title="Procurement transactions">{PROCUREMENT_FIELDS.map((f) => field(f, procurement))}</Section>
      <Section title="Sale transactions">{SALE_FIELDS.map((f) => field(f, sale))}</Section>
      <Section title="Quantity sign convention" note="Select how quantities are stored in the transactions.">
        <SignSelect
          label="Procurement quantities"
          tooltip="Are procurement quantities stored as positive or negative numbers?"
          flipped={settings.flip_procurement_sign}
          onChange={(f) => write({ flip_procurement_sign: f })}
        />
        <SignSelect
          label="Sale quantities"
          tooltip="Are sale quantities stored as positive or negative numbers?"
          flipped={settings.flip_sale_sign}
          onChange={(f) => write({ flip_sale_sign: f })}
        />
      </Section>
      <Section
        title="Graph filter"
        note="Only transactions matching the specified criteria will be included in the graph."
      >
        <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
          <IconButton size="small" aria-label="Add graph filter" onClick={() => setEditor({ index: null })}>
            <AddIcon />
          </IconButton>
          {filter.map((c, i) => (
            <GraphFilterChip
              key={i}
              criterion={c}
              onOpen={() => setEditor({ index: i })}
              onDelete={() => write({ graph_filter: filter.filter((_, j) => j !== i) })}
            />
          ))}
          {filter.length > 0 && (
            <Link component="button" type="button" onClick={() => write({ graph_filter: [] })}>
              Clear all
            </Link>
          )}
        </Box>
      </Section>
      {editor && (
        <GraphFilterEditor
          columns={union}
          filter={filter}
          index={editor.index}
          onSave={(next) => write({ graph_filter: next })}
          onClose={() => setEditor(null)}
        />
      )}
    </Box>
  );
}
