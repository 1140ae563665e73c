// Label groups of a matrix: the label a value falls under, default labels from the
// cells, where a new label goes, and which main categories the slicers leave out.

import type { legacy } from "../../bridge/records";
import { textColorFor } from "../../format/format";
import type { MatrixCell } from "./cells";

export type Label = legacy.XmlMatrixFormulaLabel;
export type LabelGroup = legacy.XmlMatrixFormulaLabelGroup;

export const MAX_LABELS = 10;
export const MAX_GROUPS = 2;
export const NEW_LABEL_COLOR: legacy.XmlColor = { Red: 246, Green: 221, Blue: 29 };

const numeric = (text: string): number | null => {
  const t = text.trim();
  if (t === "") return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
};

/** Labels ordered by minimum value, highest first. */
export const sortLabels = (labels: readonly Label[]): Label[] => [...labels].sort((a, b) => b.MinValue - a.MinValue);

/** The first label (highest minimum first) whose minimum is at most the value; null for none or a non-number. */
export function labelFor(value: string, group: LabelGroup | null | undefined): Label | null {
  const n = numeric(value);
  if (n === null || !group) return null;
  return sortLabels(group.Labels ?? []).find((l) => l.MinValue <= n) ?? null;
}

/** What a cell shows under an active label group: the label's name on its colour, else "—" on grey. */
export function labelDisplay(value: string, group: LabelGroup): { text: string; background: string; color: string } {
  const l = labelFor(value, group);
  if (!l) return { text: "—", background: "#e5e7eb", color: "#000" };
  const c = l.Color;
  return {
    text: l.Name,
    background: `rgb(${c.Red}, ${c.Green}, ${c.Blue})`,
    color: textColorFor({ r: c.Red, g: c.Green, b: c.Blue }),
  };
}

/** High, Medium and Low over the range of the cell values that read as numbers. */
export function defaultLabels(cells: readonly MatrixCell[]): Label[] {
  const { lowest, highest } = cellRange(cells);
  const range = highest - lowest === 0 ? 1 : highest - lowest;
  return [
    { Name: "High", MinValue: lowest + (2 / 3) * range, Color: { Red: 165, Green: 226, Blue: 163 } },
    { Name: "Medium", MinValue: lowest + (1 / 3) * range, Color: { Red: 246, Green: 221, Blue: 29 } },
    { Name: "Low", MinValue: lowest, Color: { Red: 255, Green: 26, Blue: 26 } },
  ];
}

/** The smallest and largest cell values that read as numbers (0 and 1 without any). */
export function cellRange(cells: readonly MatrixCell[]): { lowest: number; highest: number } {
  const values = cells.map((c) => numeric(c.Value)).filter((v): v is number => v !== null);
  return values.length ? { lowest: Math.min(...values), highest: Math.max(...values) } : { lowest: 0, highest: 1 };
}

/**
 * A new label inserted at `index` of the ordered list: "New label", yellow, with the mean of its
 * neighbours' minimums (above the first label: the highest cell value and the first minimum).
 */
export function newLabelAt(labels: readonly Label[], index: number, highest: number): Label[] {
  if (labels.length >= MAX_LABELS) return [...labels];
  const above = index === 0 ? highest : labels[index - 1].MinValue;
  const below = labels[index]?.MinValue ?? labels[index - 1]?.MinValue ?? 0;
  const label: Label = { Name: "New label", MinValue: (above + below) / 2, Color: { ...NEW_LABEL_COLOR } };
  return [...labels.slice(0, index), label, ...labels.slice(index)];
}

/** A label row may be deleted while more than one is left. */
export const canDeleteLabel = (labels: readonly Label[]) => labels.length > 1;

/**
 * A main category the slicers leave out: not listed by an "Equal" criterion on the main
 * column, and either listed by a "NotEqual" one or, without any "NotEqual", some "Equal" exists.
 */
export function greyedMain(main: string, column: string, criteria: readonly legacy.XmlCriterion[]): boolean {
  const on = criteria.filter((c) => c.Column?.Name === column);
  const equal = on.filter((c) => c.CompareType === "Equal");
  const notEqual = on.filter((c) => c.CompareType === "NotEqual");
  if (equal.some((c) => (c.Target ?? []).includes(main))) return false;
  if (notEqual.length > 0) return notEqual.some((c) => (c.Target ?? []).includes(main));
  return equal.length > 0;
}
