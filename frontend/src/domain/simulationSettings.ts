// Helpers over a copy of the simulation view settings; column names compare ignoring case.

import { randomUUID } from "../format/uuid";

export interface SliderConfig {
  enabled: boolean;
  min: number;
  max: number;
  step: number;
}

export interface AdjustmentColumnKpi {
  column: string;
  aggregation: string;
  decimals: boolean;
}

export interface AdjustmentColumn {
  name: string;
  orig_name: string;
  kpi: AdjustmentColumnKpi | null;
  slider_config: SliderConfig | null;
}

export interface SimulationKpi {
  id: string;
  x: number;
  y: number;
  label?: string;
  column: string;
  aggregation: string;
  percentage: boolean;
  decimals: boolean;
  negatives?: boolean;
  is_simulation: boolean;
  use_custom_adjustment_columns: boolean;
  adjustment_columns: AdjustmentColumn[] | null;
  simple_view: boolean;
  simple_view_category: string;
}

export interface SimulationKpiSetup {
  id: string;
  label: string;
  kpis: SimulationKpi[] | null;
}

export interface SimulationSettingsDoc {
  adjustment_columns?: AdjustmentColumn[] | null;
  kpi_setups?: SimulationKpiSetup[] | null;
  primary_adjustment_column_to_edit?: string;
  secondary_adjustment_column_to_edit?: string;
}

const same = (a: string | undefined, b: string) => (a ?? "").toLowerCase() === b.toLowerCase();
const copy = <T>(v: T): T => structuredClone(v);

export function addAdjustmentColumn(
  settings: SimulationSettingsDoc,
  name: string,
  origName: string,
  secondary: boolean,
): SimulationSettingsDoc {
  const s = copy(settings);
  s.adjustment_columns = [
    ...(s.adjustment_columns ?? []),
    {
      name,
      orig_name: origName,
      slider_config: { enabled: true, min: 50, max: 100, step: 0.5 },
      kpi: { aggregation: "SUM", column: "", decimals: false },
    },
  ];
  if (secondary) s.secondary_adjustment_column_to_edit = name;
  else s.primary_adjustment_column_to_edit = name;
  return s;
}

export function removeAdjustmentColumn(settings: SimulationSettingsDoc, name: string): SimulationSettingsDoc {
  const s = copy(settings);
  if (same(s.primary_adjustment_column_to_edit, name)) s.primary_adjustment_column_to_edit = "";
  if (same(s.secondary_adjustment_column_to_edit, name)) s.secondary_adjustment_column_to_edit = "";
  if (s.adjustment_columns) s.adjustment_columns = s.adjustment_columns.filter((c) => !same(c.name, name));
  for (const setup of s.kpi_setups ?? []) {
    for (const kpi of setup.kpis ?? []) {
      if (kpi.adjustment_columns) kpi.adjustment_columns = kpi.adjustment_columns.filter((c) => !same(c.name, name));
    }
  }
  return s;
}

export function renameOriginalColumn(
  settings: SimulationSettingsDoc,
  name: string,
  origName: string,
): SimulationSettingsDoc {
  const s = copy(settings);
  const fix = (list: AdjustmentColumn[] | null | undefined) => {
    for (const c of list ?? []) if (same(c.name, name)) c.orig_name = origName;
  };
  fix(s.adjustment_columns);
  for (const setup of s.kpi_setups ?? []) for (const kpi of setup.kpis ?? []) fix(kpi.adjustment_columns);
  return s;
}

/** Every formula text held anywhere in a calculated column's record. */
function formulasOf(value: unknown, out: string[] = []): string[] {
  if (Array.isArray(value)) {
    for (const v of value) formulasOf(v, out);
  } else if (value !== null && typeof value === "object") {
    for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
      if (k === "FormulaString" && typeof v === "string") out.push(v);
      else formulasOf(v, out);
    }
  }
  return out;
}

/** Column names referenced as "[name]" in a formula. */
function references(formula: string): string[] {
  return [...formula.matchAll(/\[([^\]]+)\]/g)].map((m) => m[1]);
}

/**
 * Columns that may serve as adjustment columns for `name`: every calculated
 * and other column except the column itself and those it depends on through
 * its formulas, directly or indirectly.
 */
export function adjustmentCandidates(
  name: string,
  calculatedColumns: Array<{ Name: string }>,
  otherColumns: string[],
): string[] {
  const byName = new Map(calculatedColumns.map((c) => [c.Name.toLowerCase(), c]));
  const excluded = new Set<string>([name.toLowerCase()]);
  const queue = [name.toLowerCase()];
  while (queue.length > 0) {
    const current = byName.get(queue.shift()!);
    if (!current) continue;
    for (const f of formulasOf(current)) {
      for (const ref of references(f)) {
        const key = ref.toLowerCase();
        if (excluded.has(key)) continue;
        excluded.add(key);
        queue.push(key);
      }
    }
  }
  const all = [...calculatedColumns.map((c) => c.Name), ...otherColumns];
  return all.filter((n) => !excluded.has(n.toLowerCase()));
}

function defaultKpi(x: number, y: number): SimulationKpi {
  return {
    id: randomUUID(),
    x,
    y,
    column: "__EMPTY__",
    aggregation: "SUM",
    percentage: false,
    decimals: false,
    negatives: false,
    is_simulation: true,
    adjustment_columns: null,
    simple_view: false,
    simple_view_category: "",
    use_custom_adjustment_columns: false,
  };
}

/**
 * The tile grid of a KPI setup: two columns; rows up to the highest row of
 * the KPIs, one more (at least 2) when a row is being added; every cell starts
 * as a placeholder KPI and each given KPI takes its own place.
 */
export function kpiGrid(kpis: SimulationKpi[] | null | undefined, addRow: boolean): SimulationKpi[][] {
  const list = kpis ?? [];
  if (list.length === 0 && !addRow) return [];
  const highest = list.reduce((m, k) => Math.max(m, k.y), -1) + 1;
  const rows = addRow ? Math.max(2, highest) + 1 : highest;
  const grid: SimulationKpi[][] = [];
  for (let y = 0; y < rows; y++) grid.push([defaultKpi(0, y), defaultKpi(1, y)]);
  for (const k of list) {
    if (k.y >= 0 && k.y < rows && (k.x === 0 || k.x === 1)) grid[k.y][k.x] = k;
  }
  return grid;
}
