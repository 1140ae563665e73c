// Shown by a criteria editor over a list stored with OR on its first criterion.

import { Typography } from "@mui/material";
import { OR_FIRST_NOTICE } from "../../domain/criteria";
import { ERROR_RED } from "../palette";

export function OrFirstNotice() {
  return (
    <Typography data-testid="or-first-notice" sx={{ color: ERROR_RED, fontSize: 13, mb: 1 }}>
      {OR_FIRST_NOTICE}
    </Typography>
  );
}
