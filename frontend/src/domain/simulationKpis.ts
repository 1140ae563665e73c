// The simulation page's KPI state: values by aggregation, categories left out by the
// slicers, the KPI setups and their edits, and the KPIs sent for simulated totals.

import type { app, legacy, settings } from "../bridge/records";
import { randomUUID } from "../format/uuid";
import { moveItem } from "./categorizations";

export type SimSettings = settings.SimulationSettings;
export type SimKpi = settings.SimulationKPISettings;
export type SimSetup = settings.SimulationKPISetup;
export type AdjColumn = settings.AdjustmentColumn;
export type KpiResult = app.SimulationKPIResult;
export type SliderConfig = settings.AdjustmentColumnSliderConfig;

export const TOTAL = "__TOTAL__";
export const EMPTY = "__EMPTY__";
export const AGGREGATIONS = ["SUM", "COUNT", "AVG", "MIN", "MAX"];

export const EMPTY_RESULT: KpiResult = { count: 0, min: 0, max: 0, avg: 0, sum: 0, timestamp: 0 };

export const SLIDER_SERVICE_LEVEL: SliderConfig = { enabled: true, min: 50, max: 100, step: 0.5 };
export const SLIDER_INVENTORY_DAYS: SliderConfig = { enabled: true, min: 0, max: 365, step: 1 };
export const SLIDER_CUSTOM: SliderConfig = { enabled: true, min: 0, max: 100, step: 1 };
export const SLIDER_NONE: SliderConfig = { enabled: false, min: 0, max: 0, step: 0 };
export const DEFAULT_ADJ_KPI: settings.AdjustmentColumnKPI = { aggregation: "SUM", column: "", decimals: false };

/** A KPI's number from a result by its aggregation; a missing result reads as zeros. */
export function kpiValue(result: KpiResult | undefined | null, aggregation: string): number {
  const r = result ?? EMPTY_RESULT;
  switch (aggregation) {
    case "AVG":
      return r.avg;
    case "MAX":
      return r.max;
    case "MIN":
      return r.min;
    case "SUM":
      return r.sum;
    case "COUNT":
      return r.count;
    default:
      return 0;
  }
}

/** A previous value counts only when it was loaded (timestamp other than 0). */
export const hasPrevious = (r: KpiResult | undefined | null): r is KpiResult => !!r && r.timestamp !== 0;

/** A category left out: an empty slot, or one a slicer on the categorization column removes. */
export function isExcludedCategory(category: string, column: string, slicers: legacy.XmlCriterion[]): boolean {
  if (category === EMPTY) return true;
  return slicers.some((c) => {
    if (c.Column?.Name !== column) return false;
    const t = c.Target ?? [];
    if (c.CompareType === "NotEqual") return t.includes(category);
    if (c.CompareType === "Equal") return !t.includes(category);
    return false;
  });
}

/** A criterion that restricts anything: some target value that is not empty. */
export const hasTargetValue = (c: legacy.XmlCriterion) => (c.Target ?? []).some((t) => t !== "");

/** The same category test for a per-value input of the formula editor. */
export const isExcludedValue = isExcludedCategory;

/** The settings with the defaults the page needs, or null when nothing had to change. */
export function withDefaults(s: SimSettings): SimSettings | null {
  let out: SimSettings | null = null;
  const edit = () => (out ??= structuredClone(s));
  if ((s.kpi_setups ?? []).length === 0) edit().kpi_setups = [{ id: "", label: "", kpis: [] }];
  const adj = s.adjustment_columns ?? [];
  if (adj.length > 0 && !adj.some((a) => a.name === s.primary_adjustment_column_to_edit)) {
    edit().primary_adjustment_column_to_edit = adj[0].name;
  }
  return out;
}

/** How the per-setup lists follow a setup edit. */
export type SetupListOp =
  { kind: "append" } | { kind: "remove"; index: number } | { kind: "move"; from: number; to: number };

export function applySetupListOp<T>(list: T[], op: SetupListOp, fresh: () => T): T[] {
  switch (op.kind) {
    case "append":
      return [...list, fresh()];
    case "remove":
      return list.filter((_, i) => i !== op.index);
    case "move":
      return moveItem(list, op.from, op.to);
  }
}

export interface SetupEdit {
  settings: SimSettings;
  shown: number;
  op: SetupListOp | null;
}

const setups = (s: SimSettings) => s.kpi_setups ?? [];

export function addSetup(s: SimSettings, label: string): SetupEdit {
  const list = [...setups(s), { id: randomUUID(), label, kpis: [] }];
  return { settings: { ...s, kpi_setups: list }, shown: list.length - 1, op: { kind: "append" } };
}

export function copySetup(s: SimSettings, id: string, shown: number): SetupEdit {
  const src = setups(s).find((x) => x.id === id);
  if (!src) return { settings: s, shown, op: null };
  const copy: SimSetup = { id: randomUUID(), label: `${src.label} - Copy`, kpis: structuredClone(src.kpis ?? []) };
  const list = [...setups(s), copy];
  return { settings: { ...s, kpi_setups: list }, shown: list.length - 1, op: { kind: "append" } };
}

export function editSetup(s: SimSettings, id: string, label: string, shown: number): SetupEdit {
  return { settings: { ...s, kpi_setups: setups(s).map((x) => (x.id === id ? { ...x, label } : x)) }, shown, op: null };
}

export function deleteSetup(s: SimSettings, id: string, shown: number): SetupEdit {
  const index = setups(s).findIndex((x) => x.id === id);
  if (index < 0) return { settings: s, shown, op: null };
  const list = setups(s).filter((_, i) => i !== index);
  let next = shown;
  if (list.length === 0) next = 0;
  else if (index <= shown) next = Math.max(0, shown - 1);
  return { settings: { ...s, kpi_setups: list }, shown: next, op: { kind: "remove", index } };
}

export function moveSetups(s: SimSettings, from: number, to: number, shown: number): SetupEdit {
  const list = setups(s);
  if (from < 0 || to < 0 || from >= list.length || to >= list.length || from === to)
    return { settings: s, shown, op: null };
  const shownSetup = list[shown];
  const moved = moveItem(list, from, to);
  const next = shownSetup ? moved.indexOf(shownSetup) : shown;
  return { settings: { ...s, kpi_setups: moved }, shown: next, op: { kind: "move", from, to } };
}

/** The settings with one KPI of the shown setup replaced (matched by id) or appended. */
export function putKpi(s: SimSettings, setupIndex: number, kpi: SimKpi): SimSettings {
  const list = setups(s).length === 0 ? [{ id: "", label: "", kpis: [] }] : setups(s);
  const i = Math.min(Math.max(0, setupIndex), list.length - 1);
  const kpis = list[i].kpis ?? [];
  const has = kpis.some((k) => k.id === kpi.id);
  const nextKpis = has ? kpis.map((k) => (k.id === kpi.id ? kpi : k)) : [...kpis, kpi];
  return { ...s, kpi_setups: list.map((x, j) => (j === i ? { ...x, kpis: nextKpis } : x)) };
}

export function removeKpi(s: SimSettings, setupIndex: number, id: string): SimSettings {
  return {
    ...s,
    kpi_setups: setups(s).map((x, j) =>
      j === setupIndex ? { ...x, kpis: (x.kpis ?? []).filter((k) => k.id !== id) } : x,
    ),
  };
}

/** The KPI as sent for a simulated total: the chosen adjustment columns unless it has its own. */
export function simulatedRequestKpi(
  kpi: SimKpi,
  primary: AdjColumn | undefined,
  secondary: AdjColumn | undefined,
): SimKpi {
  const k = structuredClone(kpi);
  if (!k.use_custom_adjustment_columns && primary) k.adjustment_columns = secondary ? [primary, secondary] : [primary];
  return k;
}

/** The KPI whose total is an adjustment column's own KPI box. */
export function adjustmentTotalKpi(adj: AdjColumn): SimKpi {
  const own = adj.kpi ?? DEFAULT_ADJ_KPI;
  return {
    id: "",
    x: 0,
    y: 0,
    label: "",
    column: own.column,
    aggregation: own.aggregation,
    percentage: false,
    decimals: own.decimals,
    is_simulation: true,
    use_custom_adjustment_columns: false,
    adjustment_columns: [adj],
    simple_view: true,
    simple_view_category: "",
  };
}

/** Plain KPI values from the values per category: every field holds the category's value. */
export function plainResults(
  data: app.CategorizationData | null,
  categories: string[],
  nowSeconds: number,
): Record<string, KpiResult> {
  const of = (v: number): KpiResult => ({ count: v, min: v, max: v, avg: v, sum: v, timestamp: nowSeconds });
  const map = data?.category_value_map ?? {};
  const out: Record<string, KpiResult> = {};
  for (const c of categories) out[c] = of(map[c] ?? 0);
  out[TOTAL] = of(data?.total_value ?? 0);
  return out;
}

/** A placeholder KPI for a free slot of the tile grid. */
export function placeholderKpi(x: number, y: number): SimKpi {
  return {
    id: randomUUID(),
    x,
    y,
    label: "",
    column: EMPTY,
    aggregation: "SUM",
    percentage: false,
    decimals: false,
    is_simulation: true,
    use_custom_adjustment_columns: false,
    adjustment_columns: null,
    simple_view: false,
    simple_view_category: "",
  };
}

/** The tile layout of a setup: two columns; in edit mode at least 2 rows plus one more. */
export function tileLayout(kpis: SimKpi[] | null | undefined, editMode: boolean): SimKpi[][] {
  const list = kpis ?? [];
  const highest = list.reduce((m, k) => Math.max(m, k.y), -1) + 1;
  const rows = editMode ? Math.max(2, highest) + 1 : highest;
  const grid: SimKpi[][] = [];
  for (let y = 0; y < rows; y++) grid.push([placeholderKpi(0, y), placeholderKpi(1, y)]);
  for (const k of list) if (k.y >= 0 && k.y < rows && (k.x === 0 || k.x === 1)) grid[k.y][k.x] = k;
  return grid;
}

/** Swaps the positions of the KPIs in two slots (a KPI dropped on a free slot moves). */
export function swapSlots(kpis: SimKpi[], a: { x: number; y: number }, b: { x: number; y: number }): SimKpi[] {
  return kpis.map((k) => {
    if (k.x === a.x && k.y === a.y) return { ...k, x: b.x, y: b.y };
    if (k.x === b.x && k.y === b.y) return { ...k, x: a.x, y: a.y };
    return k;
  });
}

/** The first free slot of the edit-mode layout. */
export function firstFreeSlot(kpis: SimKpi[]): { x: number; y: number } {
  const taken = new Set(kpis.map((k) => `${k.x},${k.y}`));
  for (let y = 0; ; y++) for (let x = 0; x < 2; x++) if (!taken.has(`${x},${y}`)) return { x, y };
}

/** Adjustment columns chosen under a KPI's advanced setup: one per original column, the last chosen wins. */
export function onePerOriginal(chosen: AdjColumn[]): AdjColumn[] {
  const byOrig = new Map<string, AdjColumn>();
  for (const c of chosen) {
    const key = c.orig_name.toLowerCase();
    byOrig.delete(key);
    byOrig.set(key, c);
  }
  return [...byOrig.values()];
}

/** The aggregation after choosing a column: SUM for a number column that counted, COUNT for any other. */
export function aggregationAfterColumn(type: string, current: string): string {
  if (type !== "Number") return "COUNT";
  return current === "COUNT" ? "SUM" : current;
}

/** Trailing rows of a category grid whose cells, and all below, are excluded. */
export function shownRows(rows: number, excludedAt: (x: number, y: number) => boolean): number {
  let last = -1;
  for (let y = 0; y < rows; y++) for (let x = 0; x < 3; x++) if (!excludedAt(x, y)) last = y;
  return last + 1;
}
