// Choosing and making simulation columns: names in use, the drawer's groups, the
// columns a matrix may be indexed by, and the cells of a new matrix formula.

import type { legacy } from "../bridge/records";
import type { AdjColumn } from "./simulationKpis";

const lower = (s: string) => s.toLowerCase();

/** A new name is in use when it equals a calculated column, a state-table column or a categorization, ignoring case. */
export function nameInUse(name: string, taken: string[]): boolean {
  const n = lower(name.trim());
  return n !== "" && taken.some((t) => lower(t) === n);
}

/** The name proposed for a copy of a column. */
export const copyName = (column: string) => `${column} - New`;

/** Adjustment columns grouped by original column, groups sorted by name; the other slot's group left out. */
export function drawerGroups(adjustments: AdjColumn[], otherOrig: string | undefined): [string, AdjColumn[]][] {
  const groups = new Map<string, AdjColumn[]>();
  for (const a of adjustments) {
    if (otherOrig !== undefined && lower(a.orig_name) === lower(otherOrig)) continue;
    const list = groups.get(a.orig_name) ?? [];
    list.push(a);
    groups.set(a.orig_name, list);
  }
  return [...groups].sort(([a], [b]) => a.localeCompare(b));
}

/** Whether the swap button opens the drawer (some column has another original than the other slot's). */
export function drawerHasChoices(adjustments: AdjColumn[], otherOrig: string | undefined): boolean {
  return adjustments.some((a) => otherOrig === undefined || lower(a.orig_name) !== lower(otherOrig));
}

/** The state-table columns a matrix or per-value formula may be indexed by, sorted by name. */
export function categoryColumns<T extends { name: string; type: string }>(columns: T[]): T[] {
  return columns
    .filter((c) => c.type === "Text" || c.type === "NewABC" || c.type === "OldABC")
    .sort((a, b) => a.name.localeCompare(b.name));
}

/** The average written with at most four decimals (a half rounded up), as the shortest text that reads back. */
export function fourDecimals(value: number): string {
  // shift by the decimal text, so that 1.23455 rounds as written, not as its binary value
  const text = String(value);
  const shifted = text.includes("e") ? value * 10000 : Number(`${text}e4`);
  const r = Math.floor(shifted + 0.5) / 10000;
  return String(Number(r.toFixed(4)));
}

export type Cell = legacy.XmlMatrixFormulaCell;

/**
 * Cells of a two-dataset matrix from averages of the replaced column per main value: every
 * main value that has one gets it for every relation value and for "no match" (""); none
 * when no main value has an average.
 */
export function doubleDatasetCells(
  mainValues: string[],
  relationValues: string[],
  averages: Record<string, number> | null,
): Cell[] {
  const foreign = [...relationValues, ""];
  const out: Cell[] = [];
  if (averages) {
    for (const m of mainValues) {
      const avg = averages[m];
      if (avg === undefined || !Number.isFinite(avg)) continue;
      for (const f of foreign) out.push({ MainCategory: m, ForeignCategory: f, Value: fourDecimals(avg) });
    }
  }
  return out;
}

/** Whether the connected bucket stands before the relation bucket in the setup's column list. */
export function connectedFirst(buckets: string[], connected: string, relation: string): boolean {
  const a = buckets.indexOf(connected);
  const b = buckets.indexOf(relation);
  return a >= 0 && b >= 0 && a < b;
}
