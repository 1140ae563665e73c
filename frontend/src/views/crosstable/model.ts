// The cross table's setting defaults, cell values and orders.

import type { app, settings } from "../../bridge/records";
import { formatNumber, percent } from "../../format/format";

export type CrossTableData = app.CrossTableData;

export const EMPTY_DATA: CrossTableData = {
  headers_y: [],
  headers_x: [],
  table_data: {},
  totals_y: {},
  totals_x: {},
  total: 0,
};

export type CrossSetting = settings.CrossTableSettings;

/** The stored setting, or: no axes, the ID column counted, switches off. */
export function crossSetting(stored: Partial<CrossSetting> | null | undefined, idColumn: string): CrossSetting {
  if (!stored || (!stored.vertical && !stored.horizontal && !stored.content && !stored.aggregation)) {
    return {
      vertical: "",
      horizontal: "",
      content: idColumn,
      aggregation: "COUNT",
      percentage: false,
      decimals: false,
    };
  }
  return {
    vertical: stored.vertical ?? "",
    horizontal: stored.horizontal ?? "",
    content: stored.content ?? "",
    aggregation: stored.aggregation ?? "",
    percentage: stored.percentage ?? false,
    decimals: stored.decimals ?? false,
  };
}

/** Loads only with all four choices and, for the ID column, a count. */
export function canLoad(s: CrossSetting, idColumn: string): boolean {
  if (!s.vertical || !s.horizontal || !s.content || !s.aggregation) return false;
  return s.content !== idColumn || s.aggregation === "COUNT";
}

export function loadError(err: unknown): string {
  const text = err instanceof Error ? err.message : typeof err === "string" ? err : "";
  return text.includes("too many") ? text : "Something went wrong while loading Crosstable";
}

/** The text of a value: empty for a missing, zero or non-numeric cell unless it is a total. */
export function valueText(value: unknown, s: CrossSetting, total: number, isTotal: boolean): string {
  const n = typeof value === "number" && Number.isFinite(value) ? value : null;
  if (n === null || n === 0) {
    if (!isTotal) return "";
  }
  const v = n ?? 0;
  const decimals = s.percentage || s.aggregation.toUpperCase() !== "COUNT" ? s.decimals : false;
  if (s.percentage) return `${formatNumber(percent(v, total), decimals)}%`;
  return formatNumber(v, decimals);
}

export type SortKey = { key: string; desc: boolean } | null;

export const TOTAL = "\u0000Total";

/** Orders labels by the values under one key, largest first (or reversed). */
export function sortBy(labels: string[], valueOf: (label: string) => number, sort: SortKey): string[] {
  if (!sort) return labels;
  const out = [...labels].sort((a, b) => valueOf(b) - valueOf(a));
  return sort.desc ? out : out.reverse();
}

/** A header click: a new key sorts largest first, the same key again reverses. */
export function nextSort(current: SortKey, key: string): SortKey {
  if (current && current.key === key) return { key, desc: !current.desc };
  return { key, desc: true };
}

export interface Span {
  start: number;
  end: number; // exclusive
}

/**
 * The items of equal size that a viewport shows, with overscan on both sides. offset and extent
 * are in the items' own units; an unmeasured viewport (extent 0) shows the first `fallback` items.
 */
export function visibleSpan(
  offset: number,
  extent: number,
  size: number,
  count: number,
  overscan: number,
  fallback = 60,
): Span {
  if (count <= 0) return { start: 0, end: 0 };
  if (!(extent > 0)) return { start: 0, end: Math.min(count, fallback) };
  const first = Math.floor(Math.max(0, offset) / size);
  const last = Math.ceil((Math.max(0, offset) + extent) / size);
  return { start: Math.max(0, Math.min(count, first - overscan)), end: Math.min(count, last + overscan) };
}
