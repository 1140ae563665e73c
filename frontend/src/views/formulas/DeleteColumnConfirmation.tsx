import { Box, Tooltip, Typography } from "@mui/material";
import type { app } from "../../bridge/records";

/** Up to three names, then "and N more..." with the rest as its tooltip. */
export function ShortList({ names, sx }: { names: string[]; sx?: object }) {
  const head = names.slice(0, 3);
  const rest = names.slice(3);
  return (
    <Box sx={sx}>
      {head.map((n) => (
        <Typography key={n} sx={{ fontSize: 13, ...sx }}>
          - {n}
        </Typography>
      ))}
      {rest.length > 0 && (
        <Tooltip title={rest.join(", ")}>
          <Typography sx={{ fontSize: 13, textDecoration: "underline dotted", ...sx }}>
            and {rest.length} more...
          </Typography>
        </Tooltip>
      )}
    </Box>
  );
}

/** What deleting a column takes with it. */
export function DeleteColumnConfirmation({ name, deps }: { name: string; deps: app.ColumnDependencies | null }) {
  const columns = (deps?.calculated_columns ?? []).map((c) => c.Name).filter((n) => n !== name);
  const custom = Object.entries(deps?.custom_categories ?? {}).filter(
    ([cat, list]) => cat !== name && (list ?? []).length > 0,
  );
  return (
    <Box data-testid="delete-column-confirmation" sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
      <Typography sx={{ fontSize: 14 }}>
        Are you sure you want to delete column: <b>{name}</b>?
      </Typography>
      {columns.length > 0 && (
        <Box>
          <Typography sx={{ fontSize: 13, fontWeight: 600 }}>
            Dependent calculated columns (will also be deleted):
          </Typography>
          <ShortList names={columns} />
        </Box>
      )}
      {custom.length > 0 && (
        <Box>
          <Typography sx={{ fontSize: 13, fontWeight: 600 }}>
            Dependent custom categories (will also be deleted):
          </Typography>
          {custom.map(([cat, list]) => (
            <Box key={cat} sx={{ ml: 1 }}>
              <Typography sx={{ fontSize: 13 }}>Categorization: {cat}</Typography>
              <ShortList names={list.map((c) => c.Name)} sx={{ color: "error.main", fontStyle: "italic" }} />
            </Box>
          ))}
        </Box>
      )}
    </Box>
  );
}
