// The question before a save that deletes what depends on columns the new setup lacks.

import { useCallback } from "react";
import { Box, Typography } from "@mui/material";
import type { app } from "../../bridge/records";
import { useConfirm } from "../../shared/components/useConfirm";
import { MissingColumnsView } from "./MissingColumns";

/** `ask` resolves true when the user consents to deleting the listed dependants. */
export function useMissingConfirmation() {
  const confirm = useConfirm({
    title: "Missing columns",
    confirmText: "Save & delete dependencies",
    declineText: "Cancel",
  });
  const ask = useCallback(
    (missing: readonly string[], dependencies: Record<string, app.ColumnDependencies>) =>
      confirm.confirm(
        <Box>
          <Typography sx={{ fontSize: 14 }}>
            Updated data is missing columns used by current setup.
            <br />
            Are you sure you want to proceed?
            <br />
            <Box component="i" sx={{ color: "text.secondary" }}>
              This will delete the listed dependencies from the setup (marked with red).
            </Box>
          </Typography>
          <MissingColumnsView columns={missing} dependencies={dependencies} />
        </Box>,
      ),
    [confirm],
  );
  return { ask, dialog: confirm.dialog };
}
