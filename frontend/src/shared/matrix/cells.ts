// Cell access of a matrix of values keyed by a main (column) and a foreign (row) category.

import type { legacy } from "../../bridge/records";

export type MatrixCell = legacy.XmlMatrixFormulaCell;

export function cellKey(main: string, foreign: string): string {
  return `${main}::${foreign}`;
}

/** The value of the cell with that pair, or "". */
export function cellValue(cells: readonly MatrixCell[], main: string, foreign: string): string {
  return cells.find((c) => c.MainCategory === main && c.ForeignCategory === foreign)?.Value ?? "";
}

/** "" removes the cell; an existing cell is replaced where it stands; a new one is appended. */
export function setCell(cells: readonly MatrixCell[], main: string, foreign: string, value: string): MatrixCell[] {
  const at = cells.findIndex((c) => c.MainCategory === main && c.ForeignCategory === foreign);
  if (value === "") return at < 0 ? [...cells] : cells.filter((_, i) => i !== at);
  const cell = { MainCategory: main, ForeignCategory: foreign, Value: value };
  if (at < 0) return [...cells, cell];
  return cells.map((c, i) => (i === at ? cell : c));
}

/** Sets many cells at once, in the order given. */
export function setCells(
  cells: readonly MatrixCell[],
  pairs: readonly (readonly [string, string])[],
  value: string,
): MatrixCell[] {
  let out = [...cells];
  for (const [m, f] of pairs) out = setCell(out, m, f, value);
  return out;
}

export type BulkKind = "all" | "col" | "row" | "nomatch";

/**
 * The cells a bulk fill writes: the whole matrix, a column (every row), a row or the
 * no-match row. Greyed columns are skipped except by their own column's fill.
 */
export function fillPairs(
  kind: BulkKind,
  key: string,
  mains: readonly string[],
  rows: readonly string[],
  greyed: (main: string) => boolean,
): (readonly [string, string])[] {
  const open = mains.filter((m) => !greyed(m));
  if (kind === "all") return rows.flatMap((f) => open.map((m) => [m, f] as const));
  if (kind === "col") return rows.map((f) => [key, f] as const);
  if (kind === "row") return open.map((m) => [m, key] as const);
  return open.map((m) => [m, ""] as const);
}

/** The current entries still fetched, in their order, then the newly fetched ones. */
export function mergePriority(current: readonly string[], fetched: readonly string[]): string[] {
  if (current.length === 0) return [...fetched];
  if (fetched.length === 0) return [...current];
  const f = new Set(fetched);
  const kept = current.filter((c) => f.has(c));
  const k = new Set(kept);
  return [...kept, ...fetched.filter((x) => !k.has(x))];
}

/** Every (main, foreign) pair with "0", foreign major. */
export function zeroCells(mains: readonly string[], foreigns: readonly string[]): MatrixCell[] {
  return foreigns.flatMap((f) => mains.map((m) => ({ MainCategory: m, ForeignCategory: f, Value: "0" })));
}
