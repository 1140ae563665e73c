// The box listing columns the current setup uses but the new data lacks, with their dependants.

import { Box, Typography } from "@mui/material";
import type { app } from "../../bridge/records";
import { ERROR_RED } from "../../shared/palette";

export interface MissingColumnsProps {
  columns: readonly string[];
  dependencies: Record<string, app.ColumnDependencies>;
}

function hasDependants(name: string, d: app.ColumnDependencies | undefined): boolean {
  if (!d) return false;
  const cats = Object.keys(d.custom_categories ?? {}).filter((c) => c !== name);
  return (
    cats.length > 0 ||
    (d.calculated_columns ?? []).length > 0 ||
    (d.matrix_formulas ?? []).length > 0 ||
    (d.dimension_categorizations ?? []).length > 0 ||
    (d.kpi_tiles ?? []).length > 0 ||
    d.cross_table === true
  );
}

const WillBeDeleted = () => (
  <Box component="i" sx={{ mx: 0.5 }}>
    (will be deleted on save)
  </Box>
);

// Kept, but without the column they give no figures until the user chooses another.
const StopsWorking = () => (
  <Box component="i" sx={{ mx: 0.5 }}>
    (will stop working until changed)
  </Box>
);

export function MissingColumnsView({ columns, dependencies }: MissingColumnsProps) {
  const sorted = [...columns].sort((a, b) => {
    const da = hasDependants(a, dependencies[a]) ? 0 : 1;
    const db = hasDependants(b, dependencies[b]) ? 0 : 1;
    return da - db || a.localeCompare(b);
  });
  return (
    <Box data-testid="missing-columns" sx={{ border: `1px solid ${ERROR_RED}`, borderRadius: 1, p: 1.5, fontSize: 13 }}>
      <Typography sx={{ color: ERROR_RED, fontWeight: 700, fontSize: 14, mb: 1 }}>
        {`Missing ${columns.length} column${columns.length > 1 ? "s" : ""} used in setup`}
      </Typography>
      {sorted.map((name) => {
        const d = dependencies[name];
        const cats = Object.entries(d?.custom_categories ?? {}).filter(([c]) => c !== name);
        const calc = d?.calculated_columns ?? [];
        const matrix = d?.matrix_formulas ?? [];
        const dimensions = d?.dimension_categorizations ?? [];
        const tiles = d?.kpi_tiles ?? [];
        return (
          <Box key={name} sx={{ mb: 1 }} data-missing-column={name}>
            <Box sx={{ color: ERROR_RED, fontWeight: 600 }}>{name}</Box>
            {hasDependants(name, d) && (
              <Box sx={{ pl: 1 }}>
                Dependencies:
                {cats.map(([cat, categories]) => (
                  <Box key={cat} sx={{ pl: 1 }}>
                    {cat} Categories:
                    <WillBeDeleted />
                    {categories.map((c) => c.Name).join(", ")}
                  </Box>
                ))}
                {calc.length > 0 && (
                  <Box sx={{ pl: 1 }}>
                    {" Calculated columns "}
                    <WillBeDeleted />: {calc.map((c) => c.Name).join(", ")}
                  </Box>
                )}
                {matrix.length > 0 && (
                  <Box sx={{ pl: 1 }}>
                    {" Matrix formulas "}
                    <WillBeDeleted />: {matrix.map((m) => m.Name).join(", ")}
                  </Box>
                )}
                {dimensions.length > 0 && (
                  <Box sx={{ pl: 1 }} data-stops-working="categorizations">
                    {" Categorizations "}
                    <StopsWorking />: {dimensions.join(", ")}
                  </Box>
                )}
                {tiles.length > 0 && (
                  <Box sx={{ pl: 1 }} data-stops-working="kpi">
                    {" KPI tiles "}
                    <StopsWorking />: {tiles.map((t) => `${t.column} (${t.aggregation})`).join(", ")}
                  </Box>
                )}
                {d?.cross_table === true && (
                  <Box sx={{ pl: 1 }} data-stops-working="crosstable">
                    {" Cross table "}
                    <StopsWorking />
                  </Box>
                )}
              </Box>
            )}
          </Box>
        );
      })}
    </Box>
  );
}
