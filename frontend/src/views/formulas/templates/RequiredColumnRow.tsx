import { useEffect, useRef } from "react";
import { Box, Chip, Switch, Typography } from "@mui/material";
import { SearchSelect } from "../../../shared/components/SearchSelect";
import type { Mapping } from "./resolve";
import { requirementMet } from "./resolve";
import type { FormulaTemplate, RequiredColumn } from "./templates";

export interface RowContext {
  templates: readonly FormulaTemplate[];
  /** State-table columns offered for a required type, sorted by name. */
  columnsOfType(type: string): string[];
  mapping: Mapping;
  setMapped(name: string, column: string | undefined): void;
  creating: ReadonlySet<string>;
  setCreating(name: string, on: boolean, nested: readonly string[]): void;
}

/** Those no template can create first, each part by name. */
export function orderedRequired(list: readonly RequiredColumn[]): RequiredColumn[] {
  const byName = (a: RequiredColumn, b: RequiredColumn) => a.name.localeCompare(b.name);
  return [...list.filter((r) => !r.is_template).sort(byName), ...list.filter((r) => r.is_template).sort(byName)];
}

export function plural(n: number): string {
  return n > 1 ? "columns" : "column";
}

/** One required column: its match among the project's columns, or the switch to create it. */
export function RequiredColumnRow({ column, level, ctx }: { column: RequiredColumn; level: number; ctx: RowContext }) {
  const options = ctx.columnsOfType(column.type);
  const value = ctx.mapping[column.name] ?? "";
  const creating = ctx.creating.has(column.name);
  const template = column.is_template ? ctx.templates.find((t) => t.name === column.name) : undefined;
  const met =
    value !== "" || (creating && !!template && requirementMet(template.requiredColumns, ctx.mapping, ctx.templates));

  // Once per row: the column of the same name, ignoring case, is chosen.
  const matched = useRef(false);
  useEffect(() => {
    if (matched.current) return;
    matched.current = true;
    if (value !== "") return;
    const same = options.find((o) => o.toLowerCase() === column.name.toLowerCase());
    if (same) ctx.setMapped(column.name, same);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per row
  }, []);

  const nested = template ? orderedRequired(template.requiredColumns) : [];
  return (
    <Box
      data-testid={`required-${column.name}`}
      sx={{
        pl: 1 + level * 2,
        pr: 1,
        py: 1,
        bgcolor: met ? "#ecfdf5" : level % 2 === 0 ? "#fff" : "#f9fafb",
        borderBottom: "1px solid #eef0f2",
      }}
    >
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
        <Typography sx={{ fontSize: 13, fontWeight: 600, minWidth: 200 }}>{column.name}</Typography>
        {column.is_template && <Chip size="small" label="Can be created using a Template" />}
        <Box sx={{ flex: 1 }} />
        {!creating && (
          <SearchSelect<string>
            options={options.map((o) => ({ label: o, value: o }))}
            value={value === "" ? null : value}
            placeholder="Select matching column"
            width={260}
            onChange={(v) => ctx.setMapped(column.name, v ?? undefined)}
            testId={`map-${column.name}`}
          />
        )}
        {template && value === "" && level <= 1 && (
          <>
            {!creating && <Typography sx={{ fontSize: 13 }}>or</Typography>}
            <Box sx={{ display: "flex", alignItems: "center" }}>
              <Switch
                size="small"
                checked={creating}
                slotProps={{ input: { "aria-label": `Create ${column.name}` } }}
                onChange={(e) =>
                  ctx.setCreating(
                    column.name,
                    e.target.checked,
                    template.requiredColumns.map((r) => r.name),
                  )
                }
              />
              <Typography sx={{ fontSize: 13 }}>Create</Typography>
            </Box>
          </>
        )}
      </Box>
      {column.description && (
        <Typography sx={{ fontSize: 12, color: "text.secondary" }}>{column.description}</Typography>
      )}
      {creating && template && (
        <Box sx={{ mt: 1 }}>
          <Typography sx={{ fontSize: 12, color: "text.secondary", pl: 1 }}>
            requires <b>{template.requiredColumns.length}</b> {plural(template.requiredColumns.length)}
          </Typography>
          {nested.map((r) => (
            <RequiredColumnRow key={r.name} column={r} level={level + 1} ctx={ctx} />
          ))}
        </Box>
      )}
    </Box>
  );
}
