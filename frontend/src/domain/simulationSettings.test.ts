import { describe, expect, it } from "vitest";
import {
  addAdjustmentColumn,
  adjustmentCandidates,
  kpiGrid,
  removeAdjustmentColumn,
  renameOriginalColumn,
  type SimulationKpi,
  type SimulationSettingsDoc,
} from "./simulationSettings";

const adj = (name: string, orig = "Stock") => ({ name, orig_name: orig, kpi: null, slider_config: null });

function withKpis(): SimulationSettingsDoc {
  return {
    adjustment_columns: [adj("SimStock"), adj("SimLevel", "Level")],
    kpi_setups: [
      {
        id: "s1",
        label: "",
        kpis: [{ ...kpi(0, 0), adjustment_columns: [adj("simstock"), adj("SimLevel", "Level")] }],
      },
    ],
    primary_adjustment_column_to_edit: "SIMSTOCK",
    secondary_adjustment_column_to_edit: "SimLevel",
  };
}

function kpi(x: number, y: number, column = "Sales"): SimulationKpi {
  return {
    id: `${x}-${y}`,
    x,
    y,
    column,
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

describe("adjustment columns", () => {
  it("adds a column with the service-level slider and the default KPI, as primary or secondary", () => {
    const original: SimulationSettingsDoc = {};
    const s = addAdjustmentColumn(original, "SimStock", "Stock", false);
    expect(s.adjustment_columns).toEqual([
      {
        name: "SimStock",
        orig_name: "Stock",
        slider_config: { enabled: true, min: 50, max: 100, step: 0.5 },
        kpi: { aggregation: "SUM", column: "", decimals: false },
      },
    ]);
    expect(s.primary_adjustment_column_to_edit).toBe("SimStock");
    expect(original).toEqual({});
    const t = addAdjustmentColumn(s, "SimLevel", "", true);
    expect(t.secondary_adjustment_column_to_edit).toBe("SimLevel");
    expect(t.primary_adjustment_column_to_edit).toBe("SimStock");
    expect(t.adjustment_columns).toHaveLength(2);
  });

  it("removes a column everywhere, ignoring case, without touching the original", () => {
    const original = withKpis();
    const s = removeAdjustmentColumn(original, "simSTOCK");
    expect(s.primary_adjustment_column_to_edit).toBe("");
    expect(s.secondary_adjustment_column_to_edit).toBe("SimLevel");
    expect(s.adjustment_columns!.map((c) => c.name)).toEqual(["SimLevel"]);
    expect(s.kpi_setups![0].kpis![0].adjustment_columns!.map((c) => c.name)).toEqual(["SimLevel"]);
    expect(original.adjustment_columns).toHaveLength(2);
  });

  it("follows a rename of the original column in the list and in every KPI", () => {
    const s = renameOriginalColumn(withKpis(), "SIMSTOCK", "Stock on hand");
    expect(s.adjustment_columns!.map((c) => c.orig_name)).toEqual(["Stock on hand", "Level"]);
    expect(s.kpi_setups![0].kpis![0].adjustment_columns!.map((c) => c.orig_name)).toEqual(["Stock on hand", "Level"]);
  });

  it("offers every column but the column itself and what it depends on, directly or indirectly", () => {
    const calculated = [
      { Name: "Sim", DefaultFormula: { FormulaString: "[Base] * 2" } },
      {
        Name: "Base",
        DefaultFormula: { FormulaString: "[stock] + [Extra]" },
        Formulas: [{ FormulaString: "[Other]" }],
      },
      { Name: "Extra", DefaultFormula: { FormulaString: "1" } },
      { Name: "Unrelated", DefaultFormula: { FormulaString: "[Sim]" } },
    ];
    expect(adjustmentCandidates("sim", calculated, ["Stock", "Other", "Sales"])).toEqual(["Unrelated", "Sales"]);
    expect(adjustmentCandidates("Extra", calculated, ["Stock"])).toEqual(["Sim", "Base", "Unrelated", "Stock"]);
  });
});

describe("KPI grid", () => {
  it.each([
    [[], false, 0],
    [[], true, 3],
    [[kpi(0, 0)], false, 1],
    [[kpi(0, 0)], true, 3],
    [[kpi(1, 3)], false, 4],
    [[kpi(1, 3)], true, 5],
  ])("%o with an added row %s has %s rows of two", (kpis, add, rows) => {
    const grid = kpiGrid(kpis, add);
    expect(grid).toHaveLength(rows);
    for (const row of grid) expect(row).toHaveLength(2);
  });

  it("places each KPI at its own cell and fills the rest with placeholders", () => {
    const grid = kpiGrid([kpi(1, 1, "Margin")], false);
    expect(grid[1][1].column).toBe("Margin");
    const p = grid[0][0];
    expect(p).toMatchObject({
      column: "__EMPTY__",
      aggregation: "SUM",
      percentage: false,
      decimals: false,
      is_simulation: true,
      adjustment_columns: null,
      simple_view: false,
      simple_view_category: "",
      use_custom_adjustment_columns: false,
    });
    expect(p.id).not.toBe(grid[0][1].id);
  });
});
