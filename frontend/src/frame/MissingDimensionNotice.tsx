// Over the categorization view: the shown categorization lost its dimensions when a data
// update dropped or retyped the columns they used, and classifies nothing by them until it
// is changed. A column the data no longer has is missing; one it has is only no longer a dimension.

import { Box, Typography } from "@mui/material";
import { useCategorizations } from "../state/Categorizations";
import { useColumns } from "../state/Columns";
import { useSettings } from "../state/Settings";
import { missingColumnText } from "../shared/missingColumn";
import { ERROR_RED } from "../shared/palette";

type Notes = Readonly<Record<string, readonly string[]>> | null | undefined;

/** The noted columns of the shown categorization, while it has no dimensions again. */
export function missingDimensionColumns(
  notes: Notes,
  categorization: { Name: string; Dimensions?: readonly unknown[] | null } | null,
): readonly string[] {
  if (!categorization || (categorization.Dimensions ?? []).length > 0) return [];
  const name = categorization.Name.toLowerCase();
  const entry = Object.entries(notes ?? {}).find(([n]) => n.toLowerCase() === name);
  return entry?.[1] ?? [];
}

/** What the note says of a column the data has, by the type it has now ("" while not known). */
export function formerDimensionText(name: string, type: string): string {
  if (type === "Number" || type === "") {
    return `Column "${name}" is in the data but no longer a dimension of this categorization. Edit the categorization to give it dimensions on it again.`;
  }
  return `Column "${name}" is no longer a number column, so it is no longer a dimension of this categorization. Edit the categorization and give it dimensions on a number column.`;
}

export function MissingDimensionNotice() {
  const { shownCategorization } = useCategorizations();
  const { settings } = useSettings();
  const { columns } = useColumns();
  const typeOf = (name: string) => columns.find((c) => c.name.toLowerCase() === name.toLowerCase())?.type ?? "";
  const texts = [
    ...missingDimensionColumns(settings?.MissingDimensionColumns, shownCategorization).map((c) =>
      missingColumnText(c, "Edit the categorization and give it dimensions on another column."),
    ),
    ...missingDimensionColumns(settings?.FormerDimensionColumns, shownCategorization).map((c) =>
      formerDimensionText(c, typeOf(c)),
    ),
  ];
  if (texts.length === 0) return null;
  return (
    <Box
      data-testid="missing-dimension-columns"
      sx={{ border: `1px solid ${ERROR_RED}`, borderRadius: 1, px: 1.5, py: 1, mx: 2, mt: 1 }}
    >
      {texts.map((t) => (
        <Typography key={t} sx={{ color: ERROR_RED, fontSize: 14 }}>
          {t}
        </Typography>
      ))}
    </Box>
  );
}
