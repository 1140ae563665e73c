import { Box } from "@mui/material";
import { SearchSelect } from "../../shared/components/SearchSelect";
import { ColumnTypeIcon } from "../../shared/components/misc";
import { byName } from "../../domain/transactionSetup";

export interface PickerColumn {
  name: string;
  type: string;
}

/** A searchable column select, options sorted by name with their type icons. */
export function ColumnPicker({
  columns,
  value,
  onChange,
  placeholder = "Select column",
  clearable = false,
  error,
  marked,
  width = 240,
  testId,
}: {
  columns: PickerColumn[];
  value: string;
  onChange(name: string | null): void;
  placeholder?: string;
  clearable?: boolean;
  error?: boolean;
  /** Adds a mark after the name, e.g. for calculated columns. */
  marked?: (name: string) => string;
  width?: number;
  testId?: string;
}) {
  const sorted = [...columns].sort(byName);
  const current = sorted.find((c) => c.name === value);
  return (
    <SearchSelect
      options={sorted.map((c) => ({ label: c.name + (marked?.(c.name) ?? ""), value: c.name }))}
      value={value === "" ? null : value}
      onChange={(v) => onChange(v)}
      placeholder={placeholder}
      clearable={clearable}
      error={error}
      width={width}
      testId={testId}
      startAdornment={
        current ? (
          <Box component="span" sx={{ display: "inline-flex", ml: 0.5 }}>
            <ColumnTypeIcon type={current.type} />
          </Box>
        ) : undefined
      }
    />
  );
}
