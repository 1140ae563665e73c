// A small project for the simulation page's tests: three items, a price column replaced
// by a simulation column, and an ABC categorization.

import { installFakeBridge, type Handler } from "./fakeBridge";
import type { app, legacy, settings } from "../bridge/records";

export const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Class", type: "Text" },
  { name: "Region", type: "Text" },
  { name: "Price", type: "Number" },
  { name: "Qty", type: "Number" },
  { name: "UnitPrice", type: "Number" },
  { name: "Revenue", type: "Number" },
  { name: "UnitPrice - New", type: "Number" },
  { name: "ABC", type: "NewABC" },
];

export const ABC: legacy.XmlElementTypeCategorization = {
  Name: "ABC",
  Dimensions: [
    {
      Column: { Name: "Revenue", ColumnType: "Number" },
      LimitType: "Percentage",
      Limits: [80, 15, 5],
      NamingSchemeVariant: "_ABC",
      Priority: 0,
    },
  ],
  CustomCategories: [],
  GroupColumn: "",
} as unknown as legacy.XmlElementTypeCategorization;

const formula = (name: string, text: string): legacy.XmlFormula => ({
  Name: name,
  FormulaString: text,
  FormulaExpression: "",
  Values: [],
});

export function calc(name: string, text: string, extra: Partial<legacy.XmlElementTypeCalculatedColumn> = {}) {
  return {
    Name: name,
    TemplateName: "",
    Column: { Name: "", ColumnType: "None" },
    DefaultFormula: formula(name, text),
    Values: [],
    PerCategory: false,
    ...extra,
  } as legacy.XmlElementTypeCalculatedColumn;
}

export const CALCULATED = [
  calc("UnitPrice", "[Price]"),
  calc("Revenue", "[UnitPrice]*[Qty]"),
  calc("UnitPrice - New", "12"),
];

export const ADJ: settings.AdjustmentColumn = {
  name: "UnitPrice - New",
  orig_name: "UnitPrice",
  kpi: { column: "Revenue", aggregation: "SUM", decimals: false },
  slider_config: { enabled: false, min: 0, max: 0, step: 0 },
};

export function kpi(id: string, x: number, y: number, extra: Partial<settings.SimulationKPISettings> = {}) {
  return {
    id,
    x,
    y,
    label: "",
    column: "Revenue",
    aggregation: "SUM",
    percentage: false,
    decimals: false,
    is_simulation: true,
    use_custom_adjustment_columns: false,
    adjustment_columns: null,
    simple_view: false,
    simple_view_category: "",
    ...extra,
  } as settings.SimulationKPISettings;
}

export function simSettings(extra: Partial<settings.SimulationSettings> = {}): settings.SimulationSettings {
  return {
    adjustment_columns: [ADJ],
    kpi_setups: [{ id: "s1", label: "Main", kpis: [kpi("k1", 0, 0)] }],
    primary_adjustment_column_to_edit: ADJ.name,
    secondary_adjustment_column_to_edit: "",
    ...extra,
  };
}

/** Simulated totals of the fixture with the price at 12: per category and over all items. */
export const SIM_TOTALS: Record<string, app.SimulationKPIResult> = {
  A: { count: 2, sum: 72, min: 24, max: 48, avg: 36, timestamp: 10 },
  B: { count: 1, sum: 12, min: 12, max: 12, avg: 12, timestamp: 10 },
  C: { count: 0, sum: 0, min: 0, max: 0, avg: 0, timestamp: 10 },
  "": { count: 3, sum: 84, min: 12, max: 48, avg: 28, timestamp: 10 },
};

export interface Project {
  store: Record<string, unknown>;
  calculated: legacy.XmlElementTypeCalculatedColumn[];
  matrices: legacy.XmlElementTypeMatrixFormula[];
}

/** Installs the fake backend; `handlers` replace or add operations. */
export function project(
  sim: settings.SimulationSettings | null = simSettings(),
  handlers: Record<string, Handler> = {},
  matrices: legacy.XmlElementTypeMatrixFormula[] = [],
) {
  const state: Project = {
    store: { SimulationSettings: sim, ActiveCategorizationSetting: "ABC" },
    calculated: structuredClone(CALCULATED),
    matrices: structuredClone(matrices),
  };
  const bridge = installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({ OverviewSettings: { content: "Item", aggregation: "COUNT" }, ...state.store }),
    UpdateSetting: (key: string, value: unknown) => {
      state.store[key] = value;
    },
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetCategorizations: () => [ABC],
    GetDimensionLimits: () => [[60, 12, 0]],
    GetCalculatedColumns: () => state.calculated,
    GetMatrixFormulas: () => state.matrices,
    GetNodeDependencies: (c: string) => ({
      custom_categories: {},
      calculated_columns: c === "UnitPrice" ? [calc("Revenue", "[UnitPrice]*[Qty]")] : [],
      matrix_formulas: [],
    }),
    ValidateNewColumnName: (n: string) => !COLUMNS.some((c) => c.name.toLowerCase() === n.toLowerCase()),
    GetSimulationTotal: (_k: unknown, _c: string, category: string) => SIM_TOTALS[category],
    GetSimulationTotalWithLimitSlicer: (_k: unknown, _c: string, category: string) => SIM_TOTALS[category],
    GetCategorizationData: () => ({
      category_value_map: { A: 50, B: 10 },
      total_value: 60,
      total_count: 3,
      filtered_count: 3,
    }),
    CreateCalculatedColumn: (c: legacy.XmlElementTypeCalculatedColumn) => {
      state.calculated.push(c);
      return c;
    },
    UpdateCalculatedColumn: (c: legacy.XmlElementTypeCalculatedColumn) => {
      state.calculated = state.calculated.map((x) => (x.Name === c.Name ? c : x));
    },
    RenameCalculatedColumn: (c: legacy.XmlElementTypeCalculatedColumn, n: string) => {
      state.calculated = state.calculated.map((x) => (x.Name === c.Name ? { ...x, Name: n } : x));
    },
    UpdateMatrixFormula: (m: legacy.XmlElementTypeMatrixFormula) => {
      state.matrices = state.matrices.map((x) => (x.Name === m.Name ? m : x));
    },
    ...handlers,
  });
  return { bridge, state };
}
