// The item drawer's pure rules: the information layout, item navigation, the history strip and the category badge.

import type { app } from "../bridge/records";
import type { RGB } from "../format/format";

export type InfoList = "left" | "right" | "hidden";

export interface InfoLayout {
  left: string[];
  right: string[];
}

/** Every column that is in neither list, sorted by name. */
export function hiddenColumns(all: string[], layout: InfoLayout): string[] {
  const shown = new Set([...layout.left, ...layout.right]);
  return all.filter((n) => !shown.has(n)).sort((a, b) => a.localeCompare(b));
}

/** The first ⌊n/2⌋ and the rest. */
export function splitHalf<T>(list: T[]): [T[], T[]] {
  const half = Math.floor(list.length / 2);
  return [list.slice(0, half), list.slice(half)];
}

/** All names sorted; the first half left, the rest right. */
export function showAllAlphabetically(all: string[]): InfoLayout {
  const [left, right] = splitHalf([...all].sort((a, b) => a.localeCompare(b)));
  return { left, right };
}

/**
 * Moves a column onto another entry's position, or to the end of a list when `before` is null.
 * Hidden is not a stored list: dropping there removes the column from the shown lists.
 */
export function moveColumn(layout: InfoLayout, name: string, to: InfoList, before: string | null): InfoLayout {
  const left = layout.left.filter((n) => n !== name);
  const right = layout.right.filter((n) => n !== name);
  if (to === "hidden") return { left, right };
  const target = to === "left" ? left : right;
  const original = to === "left" ? layout.left : layout.right;
  let at = before === null ? target.length : target.indexOf(before);
  if (at < 0) at = target.length;
  // within one list an entry moved downwards lands on the entry's former place
  const from = original.indexOf(name);
  if (from >= 0 && before !== null && original.indexOf(before) > from) at += 1;
  target.splice(at, 0, name);
  return { left, right };
}

/** The previous and next ID values around the current one among the loaded rows (compared as text). */
export function neighbours(
  rows: Record<string, unknown>[] | null | undefined,
  idName: string,
  current: string | null,
): { prev: string | null; next: string | null } {
  const ids = (rows ?? []).map((r) => String(r[idName] ?? ""));
  const i = current === null ? -1 : ids.indexOf(current);
  if (i < 0) return { prev: null, next: null };
  return { prev: i > 0 ? ids[i - 1] : null, next: i < ids.length - 1 ? ids[i + 1] : null };
}

export interface HistorySegment {
  label: string;
  endLabel: string;
  found: boolean;
  value: unknown;
  width: number;
}

const sameValue = (a: app.ItemHistoryDataPoint, b: app.ItemHistoryDataPoint) =>
  a.found === b.found && String(a.value ?? "") === String(b.value ?? "");

/** The last 12 points, neighbours with equal values merged. */
export function historySegments(points: app.ItemHistoryDataPoint[] | null | undefined): HistorySegment[] {
  const last = (points ?? []).slice(-12);
  const out: HistorySegment[] = [];
  let prev: app.ItemHistoryDataPoint | null = null;
  for (const p of last) {
    if (prev && sameValue(prev, p)) {
      const seg = out[out.length - 1];
      seg.endLabel = p.label;
      seg.width += 1;
    } else {
      out.push({ label: p.label, endLabel: p.label, found: !!p.found, value: p.value, width: 1 });
    }
    prev = p;
  }
  return out;
}

export function segmentTooltip(s: HistorySegment): string {
  const span = s.width > 1 ? `${s.label} - ${s.endLabel}` : s.label;
  return s.found ? `${span}: ${String(s.value ?? "")}` : span;
}

/** The badge's gradient ends: the colour times 0.857 and times 0.557, each channel rounded up. */
export function badgeGradient(c: RGB): [RGB, RGB] {
  const scale = (f: number): RGB => ({ r: Math.ceil(c.r * f), g: Math.ceil(c.g * f), b: Math.ceil(c.b * f) });
  return [scale(0.857), scale(0.557)];
}

export const rgbText = (c: RGB) => `rgb(${c.r}, ${c.g}, ${c.b})`;

/** Black on colours whose weighted brightness exceeds 186. */
export function badgeTextColor(c: RGB): "#000" | "#fff" {
  return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b > 186 ? "#000" : "#fff";
}

/** Reads "rgb(r, g, b)". */
export function parseRgb(text: string | undefined): RGB | null {
  const m = /rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(text ?? "");
  return m ? { r: Number(m[1]), g: Number(m[2]), b: Number(m[3]) } : null;
}
