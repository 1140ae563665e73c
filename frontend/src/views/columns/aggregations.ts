// The aggregation map of an import whose ID values repeat.

import { aggregationChoices } from "./options";

export interface TypedColumn {
  name: string;
  type: string;
}

/** The columns to aggregate and the type whose choices they get (ID columns as Text). */
export function aggregatedColumns(columns: readonly TypedColumn[]): TypedColumn[] {
  const ids = columns.filter((c) => c.type === "ID");
  const list = ids.length > 1 ? columns : columns.filter((c) => c.type !== "ID");
  return list.map((c) => ({ name: c.name, type: c.type === "ID" ? "Text" : c.type }));
}

/** One function per aggregated column: the earlier choice while still offered, else the first. */
export function fillAggregations(
  columns: readonly TypedColumn[],
  previous: Readonly<Record<string, string>>,
): Record<string, string> {
  const out: Record<string, string> = {};
  for (const c of aggregatedColumns(columns)) {
    const choices = aggregationChoices(c.type);
    const earlier = previous[c.name];
    out[c.name] = choices.some((o) => o.value === earlier) ? earlier : choices[0].value;
  }
  return out;
}

/** The repeated IDs, highest count first. */
export function duplicateRows(repeated: Readonly<Record<string, number>>): [string, number][] {
  return Object.entries(repeated).sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]));
}
