// Part of the conversion step: the backend found Number columns written with the other decimal
// separator; the user can choose it there instead of letting default values replace the cells.

import { Box, Typography } from "@mui/material";
import { ERROR_RED } from "../../shared/palette";
import { SEPARATORS } from "./options";
import { PlainSelect } from "./Select";

export interface DecimalSeparatorHintProps {
  /** The backend's account of the columns and the separator to choose. */
  advice: string;
  /** With both, the decimal separator can be changed here. */
  separator?: string;
  onChange?: (separator: string) => void;
}

export function DecimalSeparatorHint({ advice, separator, onChange }: DecimalSeparatorHintProps) {
  return (
    <Box data-testid="decimal-separator-hint" sx={{ mt: 1.5, display: "flex", alignItems: "center", gap: 2 }}>
      <Typography sx={{ fontSize: 14, color: ERROR_RED }}>{advice}</Typography>
      {separator !== undefined && onChange && (
        <PlainSelect
          label="Decimal separator"
          value={separator}
          options={SEPARATORS}
          onChange={onChange}
          testId="retry-decimal-separator"
        />
      )}
    </Box>
  );
}
