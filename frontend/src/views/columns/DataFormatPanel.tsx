// The data-format choices of an import: separators and text qualifier of a delimited file, the
// date format of any file.

import { useEffect } from "react";
import { Box, Typography } from "@mui/material";
import type { dataimport } from "../../bridge/records";
import { DATE_FORMAT_OPTIONS, findDateFormat } from "./dateFormats";
import { DELIMITERS, ENCODINGS, SEPARATORS, TEXT_QUALIFIERS, otherSeparator } from "./options";
import { PlainSelect } from "./Select";

export interface DataFormatPanelProps {
  options: dataimport.ImportSettings;
  onChange: (options: dataimport.ImportSettings) => void;
  /** Shows the delimiter and encoding too (configurator mode). */
  showFileChoices?: boolean;
}

export function DataFormatPanel({ options, onChange, showFileChoices = false }: DataFormatPanelProps) {
  const csv = options.file_type === "CSV";
  const set = (change: Partial<dataimport.ImportSettings>) => onChange({ ...options, ...change });

  // A workbook's cells arrive as displayed: quotes and separators are fixed.
  useEffect(() => {
    if (csv) return;
    if (options.text_qualifier === '"' && options.decimal_separator === ".") return;
    const change: Partial<dataimport.ImportSettings> = { text_qualifier: '"' };
    if (options.decimal_separator !== ".") Object.assign(change, { decimal_separator: ".", thousand_separator: "," });
    onChange({ ...options, ...change });
  }, [csv, options, onChange]);

  return (
    <Box data-testid="data-format-panel">
      <Typography sx={{ fontWeight: 600, fontSize: 14, mb: 1.5 }}>Select data format used in the file.</Typography>
      <Box sx={{ display: "flex", flexWrap: "wrap", gap: 1.5 }}>
        {csv && showFileChoices && (
          <>
            <PlainSelect
              label="Delimiter"
              value={options.field_delimiter}
              options={DELIMITERS}
              onChange={(v) => set({ field_delimiter: v })}
              testId="format-delimiter"
            />
            <PlainSelect
              label="Encoding"
              value={options.encoding}
              options={ENCODINGS}
              onChange={(v) => set({ encoding: v })}
              testId="format-encoding"
            />
          </>
        )}
        {csv && (
          <>
            <PlainSelect
              label="Text qualifier"
              value={options.text_qualifier}
              options={TEXT_QUALIFIERS}
              onChange={(v) => set({ text_qualifier: v })}
              testId="text-qualifier"
            />
            <PlainSelect
              label="Thousand separator"
              value={options.thousand_separator}
              options={SEPARATORS}
              onChange={(v) => set({ thousand_separator: v, decimal_separator: otherSeparator(v) })}
              testId="thousand-separator"
            />
            <PlainSelect
              label="Decimal separator"
              value={options.decimal_separator}
              options={SEPARATORS}
              onChange={(v) => set({ decimal_separator: v, thousand_separator: otherSeparator(v) })}
              testId="decimal-separator"
            />
          </>
        )}
        <PlainSelect
          label="Date format"
          value={findDateFormat(options.date_format)}
          options={DATE_FORMAT_OPTIONS}
          onChange={(v) => set({ date_format: v })}
          testId="date-format"
        />
      </Box>
    </Box>
  );
}
