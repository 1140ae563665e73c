// Shapes the stock graph result of one item into chart rows, and the chart's ranges, ticks and order markers.

import type { app, settings } from "../bridge/records";

type GraphHolder = app.TransactionGraphDataHolder;
type GraphData = app.TransactionGraphData;
type PolicyPoint = app.TransactionGraphDataPoint;
type E2ESettings = settings.E2ETransactionSettings;

const DAY_MS = 86_400_000;

export interface ChartRow {
  date: string;
  /** DD-MM-YYYY of the row's own calendar day. */
  day: string;
  /** Start of the row's day, local time. */
  time: number;
  value?: number;
  optimal_value?: number;
  forecast_value?: number;
  is_purchase: boolean;
  purchase_amount: number;
  suggested_purchase_amount: number;
  reorder_point?: number;
  safety_stock?: number;
  roq?: number;
  lead_time?: number;
  max_stock?: number;
}

export type StockKey = "value" | "optimal_value" | "forecast_value";
export type PolicyKey = "reorder_point" | "safety_stock" | "max_stock";

/** The calendar day of an RFC 3339 time in its own offset, as [year, month, day]. */
function dayParts(text: string): [number, number, number] | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text ?? "");
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

/** "DD-MM-YYYY" of a time text, "" when unreadable. */
export function dayKey(text: string): string {
  const p = dayParts(text);
  return p ? `${String(p[2]).padStart(2, "0")}-${String(p[1]).padStart(2, "0")}-${p[0]}` : "";
}

/** "DD-MM-YYYY" of a local time stamp. */
export function dayKeyOf(time: number): string {
  const d = new Date(time);
  return `${String(d.getDate()).padStart(2, "0")}-${String(d.getMonth() + 1).padStart(2, "0")}-${d.getFullYear()}`;
}

/** Start of the local day that a time text names (its own calendar day). */
export function dayStart(text: string): number {
  const p = dayParts(text);
  return p ? new Date(p[0], p[1] - 1, p[2]).getTime() : NaN;
}

export function startOfToday(now: Date = new Date()): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}

const num = (v: unknown): number | undefined => {
  if (v === null || v === undefined || v === "") return undefined;
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : undefined;
};

/** A series by day ("DD-MM-YYYY"); a later point of the same day replaces an earlier one. */
function byDay<T>(list: T[] | null | undefined, dateOf: (p: T) => string): Map<string, T> {
  const m = new Map<string, T>();
  for (const p of list ?? []) m.set(dayKey(dateOf(p)), p);
  return m;
}
const policyByDay = (list: PolicyPoint[] | null | undefined) => byDay(list, (p) => p.Date);
const lastUnits = (list: PolicyPoint[] | null | undefined) =>
  list && list.length > 0 ? num(list[list.length - 1].Units) : undefined;

function baseRow(p: GraphData): ChartRow {
  return {
    date: p.date,
    day: dayKey(p.date),
    time: dayStart(p.date),
    is_purchase: !!p.is_purchase,
    purchase_amount: p.purchase_amount ?? 0,
    suggested_purchase_amount: p.suggested_purchase_amount ?? 0,
  };
}

/** Chart rows: the per-day actual stock paired with the optimal stock of the same day, then the forecast days. */
export function buildChartRows(result: GraphHolder | null | undefined): ChartRow[] {
  if (!result || !result.collapsed_graph_data || !result.collapsed_optimal_graph_data) return [];
  // Series are paired by day, never by position: one list may start or end on another day.
  const optimal = byDay(result.collapsed_optimal_graph_data, (p) => p.date);
  const policy = {
    reorder_point: policyByDay(result.reorder_point_data),
    safety_stock: policyByDay(result.safety_stock_data),
    roq: policyByDay(result.roq_data),
    lead_time: policyByDay(result.lead_time_data),
    max_stock: policyByDay(result.max_stock_data),
  };
  const rows: ChartRow[] = [];
  for (const p of result.collapsed_graph_data) {
    const day = dayKey(p.date);
    const o = optimal.get(day);
    if (!o) continue;
    rows.push({
      ...baseRow(p),
      value: num(p.value),
      optimal_value: num(o.value),
      reorder_point: num(policy.reorder_point.get(day)?.Units),
      safety_stock: num(policy.safety_stock.get(day)?.Units),
      roq: num(policy.roq.get(day)?.Units),
      lead_time: num(policy.lead_time.get(day)?.Units),
      max_stock: num(policy.max_stock.get(day)?.Units),
    });
  }
  for (const p of result.collapsed_forecast_graph_data ?? []) {
    rows.push({
      ...baseRow(p),
      forecast_value: num(p.value),
      reorder_point: lastUnits(result.reorder_point_data),
      safety_stock: lastUnits(result.safety_stock_data),
      roq: lastUnits(result.roq_data),
      lead_time: lastUnits(result.lead_time_data),
      max_stock: lastUnits(result.max_stock_data),
    });
  }
  return rows;
}

export interface Visible {
  actual: boolean;
  optimal: boolean;
  forecast: boolean;
  reorder_point: boolean;
  safety_stock: boolean;
  max_stock: boolean;
}

export function visibleSeries(
  s: Partial<E2ESettings> | null | undefined,
  result: GraphHolder | null | undefined,
): Visible {
  const set = (v: string | undefined) => !!v && v !== "";
  return {
    actual: !!s?.show_actual_graph && (result?.collapsed_graph_data?.length ?? 0) > 0,
    optimal: !!s?.show_optimal_graph && (result?.collapsed_optimal_graph_data?.length ?? 0) > 0,
    forecast: !!s?.show_forecast_graph,
    reorder_point: set(s?.master_data_reorder_column) && !!s?.show_reorder_point_graph,
    safety_stock: set(s?.master_data_safety_column) && !!s?.show_safety_stock_graph,
    max_stock: set(s?.master_data_max_column) && !!s?.show_max_stock_graph,
  };
}

export const stockKeys = (v: Visible): StockKey[] =>
  [
    v.actual ? ("value" as const) : null,
    v.optimal ? ("optimal_value" as const) : null,
    v.forecast ? ("forecast_value" as const) : null,
  ].filter((k): k is StockKey => k !== null);

export const policyKeys = (v: Visible): PolicyKey[] =>
  (["reorder_point", "safety_stock", "max_stock"] as const).filter((k) => v[k]);

/** The rows handed to the chart: stock values whole, forecast rows only while the forecast shows, from today when only it shows. */
export function chartPoints(rows: ChartRow[], v: Visible, today: number): ChartRow[] {
  const onlyForecast = v.forecast && !v.actual && !v.optimal;
  return rows
    .filter((r) => (v.forecast ? true : r.forecast_value === undefined))
    .filter((r) => !onlyForecast || r.time >= today)
    .map((r) => ({
      ...r,
      value: r.value === undefined ? undefined : Math.round(r.value),
      optimal_value: r.optimal_value === undefined ? undefined : Math.round(r.optimal_value),
      forecast_value: r.forecast_value === undefined ? undefined : Math.round(r.forecast_value),
    }));
}

export function dayMap(points: ChartRow[]): Map<string, ChartRow> {
  const m = new Map<string, ChartRow>();
  for (const p of points) m.set(p.day, { ...(m.get(p.day) ?? {}), ...definedOf(p) } as ChartRow);
  return m;
}

function definedOf(r: ChartRow): Partial<ChartRow> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(r)) if (v !== undefined) out[k] = v;
  return out as Partial<ChartRow>;
}

export interface Range {
  min: number;
  max: number;
}

/** Not zoomed: from the least of 0 and the visible series' minima to the largest maximum; missing values count as 0. */
export function defaultRange(points: ChartRow[], v: Visible): Range {
  let min = 0;
  let max = -Infinity;
  for (const key of [...stockKeys(v), ...policyKeys(v)]) {
    const values = points.map((p) => p[key] ?? 0);
    if (values.length === 0) continue;
    min = Math.min(min, ...values);
    max = Math.max(max, ...values);
  }
  if (policyKeys(v).length > 0 && points.length > 0) max = Math.max(max, 0);
  return { min, max: Number.isFinite(max) ? max : 0 };
}

export interface ZoomWindow {
  from: number;
  to: number;
  range: Range;
}

/** The zoom between two times, or null (reset) when they are equal or the end is missing. */
export function zoomTo(points: ChartRow[], v: Visible, a: number | null, b: number | null): ZoomWindow | null {
  if (a === null || b === null || a === b) return null;
  const from = Math.min(a, b);
  const to = Math.max(a, b);
  const inside = points.filter((p) => p.time >= from && p.time <= to);
  const values = inside.flatMap((p) => stockKeys(v).map((k) => p[k] ?? 0));
  const smallest = values.length ? Math.min(...values) : 0;
  const largest = values.length ? Math.max(...values) : 0;
  return {
    from,
    to,
    range: {
      min: Math.floor(Math.min(0, smallest) - Math.abs(smallest * 0.1)),
      max: Math.ceil(largest + Math.abs(largest * 0.1)),
    },
  };
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** Ticks at the first of each month and at today inside the window; else at the window's first row. */
export function timeTicks(points: ChartRow[], from: number, to: number, today: number): number[] {
  const inside = points.filter((p) => p.time >= from && p.time <= to);
  const ticks = [
    ...new Set(inside.filter((p) => new Date(p.time).getDate() === 1 || p.time === today).map((p) => p.time)),
  ];
  if (ticks.length === 0 && inside.length > 0) return [inside[0].time];
  return ticks;
}

export function tickText(time: number, today: number): string {
  if (time === today) return "Today";
  const d = new Date(time);
  return `${MONTHS[d.getMonth()]} '${String(d.getFullYear() % 100).padStart(2, "0")}`;
}

/** The right axis marks 0, the last visible policy values, and the last forecast (or else actual and optimal) value. */
export function rightTicks(points: ChartRow[], v: Visible, from: number, to: number): number[] {
  const inside = points.filter((p) => p.time >= from && p.time <= to);
  const lastOf = (list: ChartRow[], key: StockKey | PolicyKey) => {
    for (let i = list.length - 1; i >= 0; i--) if (list[i][key] !== undefined) return list[i][key];
    return undefined;
  };
  const out = new Set<number>([0]);
  for (const k of policyKeys(v)) {
    const x = lastOf(points, k);
    if (x) out.add(x);
  }
  const forecast = v.forecast ? lastOf(inside, "forecast_value") : undefined;
  if (forecast !== undefined) {
    if (forecast) out.add(forecast);
  } else {
    for (const [on, k] of [
      [v.actual, "value"],
      [v.optimal, "optimal_value"],
    ] as const) {
      const x = on ? lastOf(inside, k) : undefined;
      if (x) out.add(x);
    }
  }
  return [...out].sort((a, b) => a - b);
}

/** Sum over count, 0 for an empty list. */
export function averageOf(list: GraphData[] | null | undefined): number {
  if (!list || list.length === 0) return 0;
  return list.reduce((s, p) => s + (num(p.value) ?? 0), 0) / list.length;
}

export interface OrderMarker {
  time: number;
  base: number;
  top: number;
  amount: number;
  label: string;
  bracket: boolean;
  /** The lead-time segment at the base value, or null. */
  lead: { from: number; to: number } | null;
}

export type MarkerKind = "optimal" | "actual" | "forecast";

/**
 * Order markers of one series: a rise from the previous day's value by the amount on the
 * purchase day, and the lead time before it.
 */
export function orderMarkers(
  kind: MarkerKind,
  list: GraphData[] | null | undefined,
  days: Map<string, ChartRow>,
  all: boolean,
): OrderMarker[] {
  const purchases = (list ?? []).filter((p) => p.is_purchase);
  let chosen: GraphData[];
  if (kind === "forecast" || all) chosen = purchases;
  else if (kind === "optimal") chosen = purchases.slice(-1);
  else chosen = purchases.slice(0, 1); // the actual list runs newest first
  const valueKey: StockKey = kind === "actual" ? "value" : kind === "optimal" ? "optimal_value" : "forecast_value";
  const out: OrderMarker[] = [];
  for (const p of chosen) {
    const time = dayStart(p.date);
    if (!Number.isFinite(time)) continue;
    const prev = days.get(dayKeyOf(time - DAY_MS));
    const base = prev?.[valueKey] ?? 0;
    const amount = (kind === "actual" ? p.suggested_purchase_amount : p.purchase_amount) ?? 0;
    const leadTime = prev?.lead_time ?? 0;
    const withLead = kind === "optimal" ? true : kind === "forecast" ? amount > 0 : all ? amount > 0 : amount !== 0;
    out.push({
      time,
      base,
      top: base + amount,
      amount,
      label: `${kind === "actual" ? "Optimal" : "Order"} (${Math.round(amount)})`,
      bracket: amount !== 0,
      lead: withLead ? { from: time - (leadTime - 1) * DAY_MS, to: time } : null,
    });
  }
  return out;
}
