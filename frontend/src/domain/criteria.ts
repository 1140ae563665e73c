// Criteria of the slicers and the pre-filter: equality, the list operations of the
// slicer store, and the compare types and targets that fit a column type.

import type { legacy } from "../bridge/records";
import { compareLabel, parseDateText, dateText } from "../format/format";
import { isPlainNumber, readLocalNumber, type NumberFormat } from "../format/localNumbers";

export type Criterion = legacy.XmlCriterion;

/** The top-or-bottom-N restriction sent to the operations ending in WithLimitSlicer. */
export interface LimitSlicer {
  sort_direction: "asc" | "desc";
  sort_column: { name: string; type: string };
  limit: number;
}

export function makeCriterion(
  column: { name: string; type: string },
  compareType: string,
  targets: string[],
  logic = "AND",
): Criterion {
  return {
    LogicOperator: logic,
    Column: { Name: column.name, ColumnType: column.type },
    CompareType: compareType,
    Target: targets,
  };
}

/**
 * The list with AND as its first criterion's logic. Criteria fold one by one onto "1=1", so a
 * first OR would make the list match every row; editors store every changed list through this.
 */
export function withFirstAnd(list: readonly Criterion[]): Criterion[] {
  if (list.length === 0 || list[0].LogicOperator === "AND") return [...list];
  return [{ ...list[0], LogicOperator: "AND" }, ...list.slice(1)];
}

/**
 * True when the first criterion is joined with OR. Folded onto "1=1" it then lets every item
 * through, whatever it says; `withFirstAnd` makes it count.
 */
export const firstIsOr = (list: readonly Criterion[] | null | undefined): boolean =>
  (list?.[0]?.LogicOperator ?? "").toUpperCase() === "OR";

/** What an editor says of a list stored with OR first, which the save will change. */
export const OR_FIRST_NOTICE =
  "The first criterion was joined with OR, so it matched every item. Saving will apply it, which can change the items that match.";

/** A criteria list as the backend answers it; no list is an empty one. */
export const asCriteria = (list: Criterion[] | null | undefined): Criterion[] => (Array.isArray(list) ? list : []);

const targetsOf = (c: Criterion) => c.Target ?? [];

/** Deep equality of column, compare type, logic operator and targets. */
export function criterionEquals(a: Criterion, b: Criterion): boolean {
  const ta = targetsOf(a);
  const tb = targetsOf(b);
  return (
    a.LogicOperator === b.LogicOperator &&
    a.CompareType === b.CompareType &&
    (a.Column?.Name ?? "") === (b.Column?.Name ?? "") &&
    (a.Column?.ColumnType ?? "") === (b.Column?.ColumnType ?? "") &&
    ta.length === tb.length &&
    ta.every((t, i) => t === tb[i])
  );
}

export const hasTargets = (c: Criterion) => targetsOf(c).length > 0;

/** Ignored when present; a NewABC criterion on the same column is replaced; else appended. */
export function addOther(list: Criterion[], c: Criterion): Criterion[] {
  if (list.some((x) => criterionEquals(x, c))) return list;
  const i = list.findIndex((x) => x.Column?.Name === c.Column?.Name && x.Column?.ColumnType === "NewABC");
  if (i >= 0) return list.map((x, j) => (j === i ? c : x));
  return [...list, c];
}

export function addOtherMultiple(list: Criterion[], cs: Criterion[]): Criterion[] {
  const out = [...list];
  for (const c of cs) if (!out.some((x) => criterionEquals(x, c))) out.push(c);
  return out;
}

/** Replaces the criterion at the index, or deletes it when an equal one exists elsewhere. */
export function editOther(list: Criterion[], c: Criterion, index: number): Criterion[] {
  if (list.some((x, j) => j !== index && criterionEquals(x, c))) return list.filter((_, j) => j !== index);
  return list.map((x, j) => (j === index ? c : x));
}

export function withoutColumns(list: Criterion[], columns: string[]): Criterion[] {
  const drop = new Set(columns);
  return list.filter((x) => !drop.has(x.Column?.Name ?? ""));
}

export interface FixedSlicer {
  column: string;
  type: string;
}

/** The criterion of a fixed slicer: "Equal" on the column, NewABC for categorizations. */
export function fixedCriterion(fs: FixedSlicer, values: string[]): Criterion {
  return makeCriterion({ name: fs.column, type: fs.type === "categorization" ? "NewABC" : "Text" }, "Equal", values);
}

/** One criterion per fixed slicer: kept ones keep their targets, new ones start empty. */
export function syncFixed(criteria: Criterion[], fixed: FixedSlicer[]): Criterion[] {
  return fixed.map((fs) => criteria.find((c) => c.Column?.Name === fs.column) ?? fixedCriterion(fs, []));
}

/** The list sent with every data request: the ID search, chosen fixed slicers, other criteria with targets. */
export function combineSlicers(
  idColumn: { name: string; type: string } | undefined,
  idSearch: string,
  fixedCriteria: Criterion[],
  fixed: FixedSlicer[],
  other: Criterion[],
): Criterion[] {
  const out: Criterion[] = [];
  if (idColumn) out.push(makeCriterion(idColumn, "Contains", [idSearch]));
  const fixedColumns = new Set(fixed.map((f) => f.column));
  for (const c of fixedCriteria) if (hasTargets(c) && fixedColumns.has(c.Column?.Name ?? "")) out.push(c);
  for (const c of other) if (hasTargets(c)) out.push(c);
  return out;
}

// Compare types offered per column type, with their names on the page.
export const TEXT_COMPARES = [
  "Equal",
  "NotEqual",
  "Contains",
  "DoesNotContain",
  "StartsWith",
  "EndsWith",
  "DoesNotStartWith",
  "DoesNotEndWith",
];
export const NUMBER_COMPARES = ["Greater", "EqualOrMore", "Less", "EqualOrLess", "Equal", "NotEqual"];
export const DATE_COMPARES = ["Equal", "NotEqual", "Less", "EqualOrLess", "Greater", "EqualOrMore"];
const ALL_COMPARES = [
  "Equal",
  "NotEqual",
  "Greater",
  "EqualOrMore",
  "Less",
  "EqualOrLess",
  "Contains",
  "DoesNotContain",
  "StartsWith",
  "EndsWith",
  "DoesNotStartWith",
  "DoesNotEndWith",
];

const NAMES: Record<string, string> = {
  Equal: "Equal",
  NotEqual: "Not equal",
  Contains: "Contains",
  DoesNotContain: "Does not contain",
  StartsWith: "Starts with",
  EndsWith: "Ends with",
  DoesNotStartWith: "Does not start with",
  DoesNotEndWith: "Does not end with",
  Greater: "Greater",
  EqualOrMore: "Equal or more",
  Less: "Less",
  EqualOrLess: "Equal or less",
};
const DATE_NAMES: Record<string, string> = {
  Equal: "On",
  NotEqual: "Not on",
  Less: "Before",
  EqualOrLess: "On or before",
  Greater: "After",
  EqualOrMore: "On or after",
};

export function comparesFor(type: string): string[] {
  if (["Text", "ID", "OldABC", "NewABC"].includes(type)) return TEXT_COMPARES;
  if (type === "Number") return NUMBER_COMPARES;
  if (type === "Date") return DATE_COMPARES;
  return ALL_COMPARES;
}

export function compareName(type: string, compare: string): string {
  return (type === "Date" ? DATE_NAMES[compare] : NAMES[compare]) ?? compare;
}

/**
 * The targets of a Number criterion with those stored as typed in the project's format
 * ("2,5" in a decimal-comma project) as the plain numbers the backend reads. Plain numbers
 * keep their reading, and text that is no number stays as it is, to be shown with its error.
 */
export function plainNumberTargets(targets: string[], format: NumberFormat): string[] {
  return targets.map((t) => (isPlainNumber(t) ? t : (readLocalNumber(t, format) ?? t)));
}

/** The criterion with `plainNumberTargets` when its column is a Number column (`type`). */
export function withPlainNumbers(c: Criterion, type: string, format: NumberFormat): Criterion {
  if (type !== "Number") return c;
  const targets = c.Target ?? [];
  const plain = plainNumberTargets(targets, format);
  return plain.every((t, i) => t === targets[i]) ? c : { ...c, Target: plain };
}

/** True when a target of a Number criterion is no number the backend reads: it cannot be stored. */
export const hasUnreadableNumber = (type: string, targets: readonly string[] | null | undefined) =>
  type === "Number" && (targets ?? []).some((t) => !isPlainNumber(t));

/** YYYY-MM-DD of a readable date text, else null. */
export function normaliseDate(t: string): string | null {
  const d = parseDateText(t);
  return d ? dateText(d) : null;
}

/**
 * The targets kept when the column changes: one number for Number, one readable date for
 * Date, only known values for the other types except ID.
 */
export function fitTargets(type: string, targets: string[], known: string[] | null): string[] {
  if (type === "Number") return targets.length === 1 && isPlainNumber(targets[0]) ? targets : [];
  if (type === "Date") return targets.length === 1 && normaliseDate(targets[0]) !== null ? targets : [];
  if (type === "ID" || known === null) return targets;
  const set = new Set(known);
  return targets.every((t) => set.has(t)) ? targets : [];
}

/** The compare type kept when the column changes: Equal when it is not offered. */
export function fitCompare(type: string, compare: string): string {
  return comparesFor(type).includes(compare) ? compare : "Equal";
}

/** True when a criterion on a column of `type` with `compare` may hold several values (any of them). */
export function takesSeveralValues(type: string, compare: string): boolean {
  return ["Text", "ID", "OldABC", "NewABC"].includes(type) && (compare === "Equal" || compare === "NotEqual");
}

export const targetsText = (targets: string[]) => `{${targets.join(", ")}}`;

/** True when a slicer on the categorization column leaves the value out. */
export function excludedBySlicer(column: string, value: string, slicers: Criterion[]): boolean {
  return slicers.some((c) => {
    if (c.Column?.Name !== column) return false;
    const t = c.Target ?? [];
    if (c.CompareType === "NotEqual") return t.includes(value);
    if (c.CompareType === "Equal" && c.Column?.ColumnType === "NewABC") return t.length > 0 && !t.includes(value);
    return false;
  });
}

export { compareLabel };
