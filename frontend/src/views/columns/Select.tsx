import { TextField } from "@mui/material";
import type { SelectOption } from "../../shared/components/SearchSelect";

export interface PlainSelectProps {
  label?: string;
  value: string;
  options: readonly SelectOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
  /** Values shown but not choosable. */
  disabledValues?: readonly string[];
  width?: number | string;
  testId?: string;
}

/** A small native select: keyboard friendly and quick with long lists. */
export function PlainSelect({
  label,
  value,
  options,
  onChange,
  disabled,
  disabledValues,
  width = 160,
  testId,
}: PlainSelectProps) {
  return (
    <TextField
      select
      size="small"
      label={label}
      value={value}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value)}
      sx={{ width }}
      slotProps={{
        select: { native: true },
        htmlInput: { "data-testid": testId, "aria-label": label },
        inputLabel: { shrink: true },
      }}
    >
      {options.map((o) => (
        <option key={o.value} value={o.value} disabled={disabledValues?.includes(o.value)}>
          {o.label}
        </option>
      ))}
    </TextField>
  );
}

export const typeOptions = (types: readonly string[]): SelectOption[] => types.map((t) => ({ label: t, value: t }));
