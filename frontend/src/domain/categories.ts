// The category grid of a categorization as the KPI view shows it: ABC names from the
// dimensions, custom categories at their positions, and the colour of each.

import type { legacy, settings } from "../bridge/records";
import { criterionText, formatNumber } from "../format/format";

export type Color = legacy.XmlColor;
export type Dimension = legacy.XmlCategorizationDimension;
export type CustomCategory = legacy.XmlCustomCategory;
export type Categorization = legacy.XmlElementTypeCategorization;
export type AbcColorSetting = settings.CategorizationABCColorSetting;

export interface CategoryCell {
  name: string;
  x: number;
  y: number;
  color: Color;
  custom?: CustomCategory;
  /** Index of the category among each dimension's names (ABC categories). */
  abcPosition?: [number, number];
}

const SCHEMES: Record<string, string> = { _123: "123456789", _ABC: "ABCDEFGHI", _XYZ: "RSTUVWXYZ" };

/** The names of a naming scheme for n categories; none for an unknown scheme. */
export function schemeNames(variant: string, n: number): string[] {
  const chars = SCHEMES[variant];
  if (!chars) return [];
  const k = Math.max(0, Math.min(9, n));
  return (variant === "_XYZ" && k <= 3 ? chars.slice(9 - k) : chars.slice(0, k)).split("");
}

/** ABC names with their positions: one dimension its names; two, every pair, the first dimension outer. */
export function abcNames(dims: Dimension[]): { name: string; pos: [number, number] }[] {
  if (dims.length === 0) return [];
  const first = schemeNames(dims[0].NamingSchemeVariant, (dims[0].Limits ?? []).length);
  if (dims.length === 1) return first.map((name, i) => ({ name, pos: [i, 0] }));
  const second = schemeNames(dims[1].NamingSchemeVariant, (dims[1].Limits ?? []).length);
  const out: { name: string; pos: [number, number] }[] = [];
  first.forEach((a, i) => second.forEach((b, j) => out.push({ name: a + b, pos: [j, i] })));
  return out;
}

const GREEN: Color = { Red: 165, Green: 226, Blue: 163 };
const YELLOW: Color = { Red: 246, Green: 221, Blue: 29 };
const RED: Color = { Red: 255, Green: 26, Blue: 26 };

/** The cells of the category grid (no empty cells) and its number of rows. */
export function categoryGrid(
  cat: Categorization,
  abcColors: AbcColorSetting[] = [],
): { cells: CategoryCell[]; rows: number } {
  const names = abcNames(cat.Dimensions ?? []);
  const cells: CategoryCell[] = names.map(({ name, pos }, i) => {
    const stored = abcColors.find((c) => c.x === pos[0] && c.y === pos[1]);
    const byGrid = names.length === 3 ? [GREEN, YELLOW, RED][i] : [GREEN, YELLOW, RED][i % 3];
    return { name, x: i % 3, y: Math.floor(i / 3), color: stored?.color ?? byGrid, abcPosition: pos };
  });
  const dims = cat.Dimensions ?? [];
  const abcRows = dims.length === 0 ? 0 : dims.length === 1 ? 1 : (dims[0].Limits ?? []).length;
  let lastCustom = -1;
  for (const c of cat.CustomCategories ?? []) {
    cells.push({ name: c.Name, x: c.Position?.X ?? 0, y: c.Position?.Y ?? 0, color: c.Color, custom: c });
    lastCustom = Math.max(lastCustom, c.Position?.Y ?? 0);
  }
  return { cells, rows: Math.max(abcRows, lastCustom + 1) };
}

export const rgb = (c: Color | undefined) => (c ? `rgb(${c.Red}, ${c.Green}, ${c.Blue})` : "rgb(255, 255, 255)");

/** Category names row by row, left to right. */
export function gridOrder(cells: CategoryCell[]): string[] {
  return [...cells].sort((a, b) => a.y - b.y || a.x - b.x).map((c) => c.name);
}

/** Values in the order of the grid, those not in it first (in the given order). */
export function orderByGrid(values: string[], order: string[]): string[] {
  const present = new Set(values);
  const inGrid = new Set(order);
  return [...values.filter((v) => !inGrid.has(v)), ...order.filter((n) => present.has(n))];
}

/**
 * A category's tooltip: a custom category's criteria, one a line; else per dimension its
 * column, " >= " and the limit value (percentage limits add the percentage).
 */
export function categoryTooltip(cat: Categorization | null, c: CategoryCell, limits: number[][]): string {
  if (c.custom) return (c.custom.Criteria ?? []).map((cr, i) => criterionText(cr, i > 0)).join("\n");
  const dims = cat?.Dimensions ?? [];
  return dims
    .map((d, di) => {
      const idx = c.abcPosition
        ? di === 0
          ? dims.length === 1
            ? c.abcPosition[0]
            : c.abcPosition[1]
          : c.abcPosition[0]
        : 0;
      const value = limits[di]?.[idx];
      const pct = d.LimitType === "Percentage" ? ` (${(d.Limits ?? [])[idx] ?? ""} %)` : "";
      return `${d.Column?.Name} >= ${value === undefined ? "" : formatNumber(value, false)}${pct}`;
    })
    .join("\n");
}
