// Part of the conversion step: when Date cells failed, the date format is the likely cause, and
// the user can choose another one there.

import { Box, Typography } from "@mui/material";
import { ERROR_RED } from "../../shared/palette";
import { commonDateFormat, DATE_FORMAT_OPTIONS, findDateFormat } from "./dateFormats";
import { PlainSelect } from "./Select";

export interface DateFormatHintProps {
  /** The failing cell texts of the Date columns, by column. */
  failures: Record<string, string[]>;
  format: string;
  onChange: (format: string) => void;
}

export function DateFormatHint({ failures, format, onChange }: DateFormatHintProps) {
  const columns = Object.keys(failures);
  const texts = columns.flatMap((c) => failures[c].filter((t) => t !== ""));
  const fits = commonDateFormat(texts);
  const current = findDateFormat(format);
  return (
    <Box data-testid="date-format-hint" sx={{ mt: 1.5, display: "flex", alignItems: "center", gap: 2 }}>
      <Typography sx={{ fontSize: 14, color: ERROR_RED }}>
        The dates in {columns.map((c) => `"${c}"`).join(", ")} do not match the date format {current.toUpperCase()}.
        {fits && fits !== current && ` They read as ${fits.toUpperCase()}.`} Choose the date format of the file:
      </Typography>
      <PlainSelect
        label="Date format"
        value={current}
        options={DATE_FORMAT_OPTIONS}
        onChange={onChange}
        testId="retry-date-format"
      />
    </Box>
  );
}
