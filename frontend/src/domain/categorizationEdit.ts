// Changes of an edited categorization: dimensions and their limits, custom categories
// and their places on the three-wide category grid. Every change returns a new record.

import type { settings } from "../bridge/records";
import type { AbcColorSetting, Categorization, Color, CustomCategory, Dimension } from "./categories";
import { abcNames, schemeNames } from "./categories";

const DEFAULT_LIMITS: Record<number, number[]> = {
  2: [80, 20],
  3: [80, 15, 5],
  4: [80, 12, 5, 3],
  5: [80, 10, 5, 3, 2],
  6: [80, 8, 5, 3, 2, 2],
  7: [80, 7, 4, 3, 2, 2, 2],
  8: [80, 6, 4, 3, 2, 2, 2, 1],
  9: [80, 5, 4, 3, 2, 2, 2, 1, 1],
};

export function defaultLimits(n: number): number[] {
  return DEFAULT_LIMITS[n] ? [...DEFAULT_LIMITS[n]] : Array.from({ length: n }, () => Math.trunc(100 / n));
}

const SUM_TOLERANCE = 1e-6;

/** Percentages such as 80.1, 14.8 and 5.1 count as 100. */
export function percentagesInvalid(dims: readonly Dimension[]): boolean {
  return dims.some(
    (d) => d.LimitType === "Percentage" && Math.abs((d.Limits ?? []).reduce((a, b) => a + b, 0) - 100) > SUM_TOLERANCE,
  );
}

export function abcRows(dims: readonly Dimension[]): number {
  if (dims.length === 0) return 0;
  if (dims.length === 1) return 1;
  return (dims[0].Limits ?? []).length;
}

/** Rows the grid shows: ABC rows or custom categories, plus one empty row for adding. */
export function gridRows(cat: Categorization): number {
  const lastCustom = Math.max(-1, ...(cat.CustomCategories ?? []).map((c) => c.Position?.Y ?? 0));
  return Math.max(abcRows(cat.Dimensions ?? []), lastCustom + 1) + 1;
}

const clone = (c: Categorization): Categorization => structuredClone(c);

function shiftCustom(cat: Categorization, by: number): Categorization {
  const next = clone(cat);
  next.CustomCategories = (next.CustomCategories ?? []).map((c) => ({
    ...c,
    Position: { X: c.Position.X, Y: Math.max(0, c.Position.Y + by) },
  }));
  return next;
}

/** Moves custom categories down when new ABC rows would cover one of them, or up by removed rows. */
function withDimensions(cat: Categorization, dims: Dimension[]): Categorization {
  const before = abcRows(cat.Dimensions ?? []);
  const after = abcRows(dims);
  let next = clone(cat);
  next.Dimensions = dims;
  if (after > before) {
    const covered = (next.CustomCategories ?? []).some((c) => c.Position.Y < after);
    if (covered) next = shiftCustom(next, after - before);
  } else if (after < before) {
    next = shiftCustom(next, after - before);
  }
  return next;
}

export function newDimension(numberColumns: readonly string[]): Dimension {
  const first = [...numberColumns].sort((a, b) => a.localeCompare(b))[0] ?? "";
  return {
    Column: { Name: first, ColumnType: "Number" },
    LimitType: "Percentage",
    Limits: [80, 15, 5],
    NamingSchemeVariant: "_ABC",
    Priority: 0,
  };
}

export function addAbc(cat: Categorization, count: 1 | 2, numberColumns: readonly string[]): Categorization {
  const d = newDimension(numberColumns);
  return withDimensions(cat, count === 1 ? [d] : [d, structuredClone(d)]);
}

export function removeAbc(cat: Categorization): Categorization {
  return withDimensions(cat, []);
}

export function updateDimension(cat: Categorization, index: number, d: Dimension): Categorization {
  const dims = (cat.Dimensions ?? []).map((x, i) => (i === index ? d : x));
  return withDimensions(cat, dims);
}

/** The first dimension with n cut-offs: default percentages, or actual values padded with zeros or cut. */
export function setCutoffs(cat: Categorization, n: number): Categorization {
  const dims = structuredClone(cat.Dimensions ?? []);
  if (dims.length === 0) return cat;
  const d = dims[0];
  d.Limits =
    d.LimitType === "Percentage"
      ? defaultLimits(n)
      : [...(d.Limits ?? []).slice(0, n), ...Array.from({ length: Math.max(0, n - (d.Limits ?? []).length) }, () => 0)];
  return withDimensions(cat, dims);
}

/** Switching to actual values takes the rounded cut-offs when there are enough of them. */
export function switchLimitType(d: Dimension, type: string, cutoffs: readonly number[] | undefined): Dimension {
  const n = (d.Limits ?? []).length;
  if (type === d.LimitType) return d;
  if (type === "ActualValues") {
    const limits = cutoffs && cutoffs.length >= n ? cutoffs.slice(0, n).map((x) => Math.round(x)) : d.Limits;
    return { ...d, LimitType: type, Limits: limits };
  }
  return { ...d, LimitType: type, Limits: defaultLimits(n) };
}

/** "2-9" choices of the first dimension: count and first-last names. */
export function cutoffChoices(d: Dimension): { n: number; label: string }[] {
  return [2, 3, 4, 5, 6, 7, 8, 9].map((n) => {
    const names = schemeNames(d.NamingSchemeVariant, n);
    return { n, label: `${n} (${names[0]}-${names[names.length - 1]})` };
  });
}

export const abcNameList = (cat: Categorization) => abcNames(cat.Dimensions ?? []).map((n) => n.name);

/** "New category", then "(1)" appended until the name is free. */
export function freeName(base: string, taken: readonly string[]): string {
  let n = base;
  while (taken.includes(n)) n = `${n}(1)`;
  return n;
}

export function addCustomCategory(cat: Categorization, x: number, y: number): Categorization {
  const next = clone(cat);
  const names = (next.CustomCategories ?? []).map((c) => c.Name);
  const c: CustomCategory = {
    Name: freeName("New category", names),
    Color: { Red: 48, Green: 70, Blue: 66 },
    Criteria: [],
    Position: { X: x, Y: y },
    IsExcludeCategory: false,
  };
  next.CustomCategories = [...(next.CustomCategories ?? []), c];
  return next;
}

function occupied(cat: Categorization): Set<string> {
  const out = new Set<string>();
  abcNames(cat.Dimensions ?? []).forEach((_n, i) => out.add(`${i % 3},${Math.floor(i / 3)}`));
  for (const c of cat.CustomCategories ?? []) out.add(`${c.Position.X},${c.Position.Y}`);
  return out;
}

const MAX_ROWS = 100;

/** A copy named with the first free "(n)", at the first empty cell after the source. */
export function duplicateCustomCategory(cat: Categorization, index: number): Categorization {
  const src = cat.CustomCategories[index];
  const names = cat.CustomCategories.map((c) => c.Name);
  let k = 1;
  while (names.includes(`${src.Name}(${k})`)) k++;
  const taken = occupied(cat);
  let at: { X: number; Y: number } | null = null;
  for (let i = src.Position.Y * 3 + src.Position.X + 1; i < MAX_ROWS * 3; i++) {
    const x = i % 3;
    const y = Math.floor(i / 3);
    if (!taken.has(`${x},${y}`)) {
      at = { X: x, Y: y };
      break;
    }
  }
  if (!at) return cat;
  const next = clone(cat);
  next.CustomCategories = [
    ...next.CustomCategories,
    { ...structuredClone(src), Name: `${src.Name}(${k})`, Position: at },
  ];
  return next;
}

/** Dropping a custom category on an empty cell moves it; on another custom category swaps the two. */
export function moveCustomCategory(cat: Categorization, index: number, x: number, y: number): Categorization {
  const next = clone(cat);
  const list = next.CustomCategories;
  const other = list.findIndex((c, i) => i !== index && c.Position.X === x && c.Position.Y === y);
  if (other >= 0) list[other].Position = { ...list[index].Position };
  list[index].Position = { X: x, Y: y };
  return next;
}

export function removeCustomCategory(cat: Categorization, index: number): Categorization {
  const next = clone(cat);
  next.CustomCategories = next.CustomCategories.filter((_c, i) => i !== index);
  return next;
}

/** Unique ignoring case among custom categories, and not an ABC name in capitals. */
export function customNameInvalid(cat: Categorization, index: number, name: string): boolean {
  const lower = name.toLowerCase();
  const clash = (cat.CustomCategories ?? []).some((c, i) => i !== index && c.Name.toLowerCase() === lower);
  return clash || abcNameList(cat).includes(name.toUpperCase());
}

/** Two custom categories share a name, or percentages do not add up. */
export function editInvalid(cat: Categorization): boolean {
  return (
    percentagesInvalid(cat.Dimensions ?? []) ||
    (cat.CustomCategories ?? []).some((c, i) => customNameInvalid(cat, i, c.Name))
  );
}

/** The ABC colours with the colour of grid position (x, y) set. */
export function withAbcColor(list: readonly AbcColorSetting[], x: number, y: number, color: Color): AbcColorSetting[] {
  return [...list.filter((c) => !(c.x === x && c.y === y)), { x, y, color }];
}

/** Whether a picked ABC colour differs from the stored colour of its position. */
export function abcColorsDiffer(
  picked: readonly AbcColorSetting[] | null,
  stored: readonly AbcColorSetting[],
): boolean {
  if (picked === null) return false;
  return picked.some((p) => {
    const s = stored.find((c) => c.x === p.x && c.y === p.y);
    return !s || s.color.Red !== p.color.Red || s.color.Green !== p.color.Green || s.color.Blue !== p.color.Blue;
  });
}

/** The categorization settings with the entry of `name` holding the picked ABC colours (a new entry when none). */
export function settingsWithAbcColors(
  list: readonly settings.CategorizationSettings[],
  name: string,
  colors: AbcColorSetting[],
): settings.CategorizationSettings[] {
  const entry = list.find((s) => s.categorization === name);
  return entry
    ? list.map((s) => (s === entry ? { ...s, abc_colors: colors } : s))
    : [...list, { categorization: name, abc_colors: colors, master_categorization: "" }];
}
