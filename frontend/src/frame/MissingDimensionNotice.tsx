// Over the categorization view: the shown categorization lost its dimensions when a data
// update dropped the columns they used, and classifies nothing by them until it is changed.

import { Box, Typography } from "@mui/material";
import { useCategorizations } from "./providers/Categorizations";
import { useSettings } from "./providers/Settings";
import { missingColumnText } from "../shared/missingColumn";
import { ERROR_RED } from "../shared/palette";

/** The columns the shown categorization's dimensions used, while it has no dimensions again. */
export function missingDimensionColumns(
  notes: Readonly<Record<string, readonly string[]>> | null | undefined,
  categorization: { Name: string; Dimensions?: readonly unknown[] | null } | null,
): readonly string[] {
  if (!categorization || (categorization.Dimensions ?? []).length > 0) return [];
  const name = categorization.Name.toLowerCase();
  const entry = Object.entries(notes ?? {}).find(([n]) => n.toLowerCase() === name);
  return entry?.[1] ?? [];
}

export function MissingDimensionNotice() {
  const { shownCategorization } = useCategorizations();
  const { settings } = useSettings();
  const columns = missingDimensionColumns(settings?.MissingDimensionColumns, shownCategorization);
  if (columns.length === 0) return null;
  return (
    <Box
      data-testid="missing-dimension-columns"
      sx={{ border: `1px solid ${ERROR_RED}`, borderRadius: 1, px: 1.5, py: 1, mx: 2, mt: 1 }}
    >
      {columns.map((c) => (
        <Typography key={c} sx={{ color: ERROR_RED, fontSize: 14 }}>
          {missingColumnText(c, "Edit the categorization and give it dimensions on another column.")}
        </Typography>
      ))}
    </Box>
  );
}
