import { describe, expect, it } from "vitest";
import {
  aggregationAfterColumn,
  isExcludedCategory,
  kpiValue,
  onePerOriginal,
  shownRows,
  swapSlots,
  tileLayout,
  type AdjColumn,
  type SimKpi,
} from "./simulationKpis";
import {
  elementToSave,
  perValueFormula,
  saveRefused,
  sectionDiffers,
  sliderChoice,
  type CalcColumn,
  type Section,
} from "./simulationSections";
import { doubleDatasetCells, drawerGroups, fourDecimals, nameInUse } from "./simulationColumns";
import type { legacy } from "../bridge/records";

const result = { count: 3, min: 12, max: 48, avg: 28, sum: 84, timestamp: 1 };
const crit = (column: string, compare: string, targets: string[]): legacy.XmlCriterion => ({
  LogicOperator: "AND",
  Column: { Name: column, ColumnType: "NewABC" },
  CompareType: compare,
  Target: targets,
});

describe("KPI values and categories", () => {
  it.each([
    ["SUM", 84],
    ["COUNT", 3],
    ["AVG", 28],
    ["MIN", 12],
    ["MAX", 48],
    ["MEDIAN", 0],
  ])("reads %s from a result", (agg, expected) => {
    expect(kpiValue(result, agg)).toBe(expected);
  });

  it("reads a missing result as zeros", () => {
    expect(kpiValue(undefined, "SUM")).toBe(0);
  });

  it.each<[string, legacy.XmlCriterion[], string[]]>([
    ["no slicer", [], []],
    ["Equal A, B on the categorization", [crit("ABC", "Equal", ["A", "B"])], ["C"]],
    ["NotEqual B", [crit("ABC", "NotEqual", ["B"])], ["B"]],
    ["a slicer on another column", [crit("Class", "Equal", ["A"])], []],
  ])("with %s leaves out the right categories", (_n, slicers, out) => {
    expect(["A", "B", "C"].filter((c) => isExcludedCategory(c, "ABC", slicers))).toEqual(out);
    expect(isExcludedCategory("__EMPTY__", "ABC", slicers)).toBe(true);
  });

  it("hides trailing rows made only of excluded cells, not those before a shown one", () => {
    // rows: 0 shown, 1 excluded, 2 excluded
    expect(shownRows(3, (_x, y) => y > 0)).toBe(1);
    // row 1 excluded but row 2 has a shown cell
    expect(shownRows(3, (x, y) => y === 1 || (y === 2 && x > 0))).toBe(3);
  });
});

const tile = (id: string, x: number, y: number): SimKpi => ({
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
});

describe("tile layout", () => {
  it.each([
    ["no KPIs outside edit mode", [], false, 0],
    ["no KPIs in edit mode", [], true, 3],
    ["KPIs on row 0 outside edit mode", [tile("a", 0, 0), tile("b", 1, 0)], false, 1],
    ["KPIs on row 0 in edit mode", [tile("a", 0, 0)], true, 3],
    ["a KPI on row 3 in edit mode", [tile("a", 1, 3)], true, 5],
  ])("has the right rows with %s", (_n, kpis, edit, rows) => {
    const grid = tileLayout(kpis, edit);
    expect(grid).toHaveLength(rows);
    for (const row of grid) expect(row).toHaveLength(2);
  });

  it("puts each KPI in its slot, fills the rest with placeholders and drops KPIs outside the layout", () => {
    const grid = tileLayout([tile("a", 1, 0), tile("far", 5, 0)], false);
    expect(grid[0][1].id).toBe("a");
    expect(grid[0][0]).toMatchObject({ column: "__EMPTY__", aggregation: "SUM", is_simulation: true });
    expect(grid.flat().some((k) => k.id === "far")).toBe(false);
  });

  it("swaps two KPIs and moves a KPI onto a free slot", () => {
    const swapped = swapSlots([tile("a", 0, 0), tile("b", 1, 0)], { x: 0, y: 0 }, { x: 1, y: 0 });
    expect(swapped.map((k) => [k.id, k.x])).toEqual([
      ["a", 1],
      ["b", 0],
    ]);
    expect(swapSlots([tile("a", 0, 0)], { x: 0, y: 0 }, { x: 1, y: 2 })[0]).toMatchObject({ x: 1, y: 2 });
  });

  it.each([
    ["Text", "SUM", "COUNT"],
    ["Number", "COUNT", "SUM"],
    ["Number", "MAX", "MAX"],
  ])("choosing a %s column turns %s into %s", (type, before, after) => {
    expect(aggregationAfterColumn(type, before)).toBe(after);
  });

  it("keeps one simulation column per original column, the last chosen", () => {
    const a = (name: string, orig: string): AdjColumn => ({ name, orig_name: orig, kpi: null!, slider_config: null! });
    expect(onePerOriginal([a("P1", "Price"), a("Q1", "Qty"), a("P2", "price")]).map((c) => c.name)).toEqual([
      "Q1",
      "P2",
    ]);
  });
});

const stored: CalcColumn = {
  Name: "Margin - New",
  TemplateName: "",
  Column: { Name: "Class", ColumnType: "Text" },
  DefaultFormula: { Name: "", FormulaString: "", FormulaExpression: "", Values: [] },
  Values: [perValueFormula("Margin - New", "B", "2"), perValueFormula("Margin - New", "A", "1")],
  PerCategory: false,
};
const section = (element: CalcColumn, invalidName = false): Section => ({ element, invalidName });

describe("formula sections", () => {
  it.each<[string, Partial<CalcColumn>, boolean]>([
    ["nothing", {}, false],
    ["the order of per-value formulas", { Values: [stored.Values[1], stored.Values[0]] }, false],
    ["an added empty per-value formula", { Values: [...stored.Values, perValueFormula("x", "C", "")] }, false],
    ["a per-value number", { Values: [perValueFormula("x", "A", "5"), stored.Values[0]] }, true],
    ["the name", { Name: "Other" }, true],
    ["the per-value column", { Column: { Name: "ABC", ColumnType: "NewABC" } }, true],
    ["the default value", { DefaultFormula: { ...stored.DefaultFormula, FormulaString: "3" } }, true],
  ])("changing %s is a change: %s", (_n, edit, differs) => {
    expect(sectionDiffers({ ...stored, ...edit }, stored)).toBe(differs);
  });

  it("writes only non-empty per-value formulas sorted by key, and no per-category flag with a per-value column", () => {
    const out = elementToSave(
      { ...stored, PerCategory: true, Values: [...stored.Values, perValueFormula("x", "C", "")] },
      stored,
    );
    expect(out.Values.map((v) => v.Key)).toEqual(["A", "B"]);
    expect(out.PerCategory).toBe(false);
    const plain = elementToSave({ ...stored, Column: { Name: "", ColumnType: "None" } }, stored);
    expect(plain.Column).toEqual({ Name: "", ColumnType: "None" });
  });

  const blank = { ...stored, Values: [perValueFormula("x", "A", "")] };
  it.each<[string, Section | null, Section | null, boolean, boolean, boolean]>([
    ["a valid primary", section(stored), null, false, false, false],
    ["an empty primary name", section({ ...stored, Name: "" }), null, false, false, true],
    ["an invalid primary name", section(stored, true), null, false, false, true],
    ["a primary with nothing to save", section(blank), null, false, false, true],
    ["a blank formula secondary", section(stored), section(blank), false, true, true],
    ["a blank secondary that is a matrix", section(stored), section(blank), false, false, false],
    ["a matrix primary with a blank secondary", null, section(blank), true, true, false],
  ])("refuses saving with %s: %s", (_n, p, s, pMatrix, sFormula, refused) => {
    expect(saveRefused(p, s, pMatrix, sFormula)).toBe(refused);
  });

  it.each([
    [{ enabled: true, min: 50, max: 100, step: 0.5 }, "service"],
    [{ enabled: true, min: 0, max: 365, step: 1 }, "inventory"],
    [{ enabled: true, min: 0, max: 100, step: 1 }, "custom"],
    [{ enabled: false, min: 50, max: 100, step: 0.5 }, "none"],
  ])("marks slider %j as %s", (config, choice) => {
    expect(sliderChoice(config)).toBe(choice);
  });
});

describe("simulation columns", () => {
  it("finds a name in use whatever its letter case", () => {
    expect(nameInUse("margin", ["Margin", "Price"])).toBe(true);
    expect(nameInUse("Margin - New", ["Margin", "Price"])).toBe(false);
  });

  it("groups the drawer by original column, sorted, without the other slot's group", () => {
    const a = (name: string, orig: string): AdjColumn => ({ name, orig_name: orig, kpi: null!, slider_config: null! });
    const groups = drawerGroups([a("Q1", "Qty"), a("P1", "Price"), a("M1", "Margin"), a("P2", "Price")], "qty");
    expect(groups.map(([g, l]) => [g, l.map((x) => x.name)])).toEqual([
      ["Margin", ["M1"]],
      ["Price", ["P1", "P2"]],
    ]);
  });

  it("fills a two-dataset matrix from averages only for the main values that have one, with a no-match row", () => {
    const cells = doubleDatasetCells(["A", "B", "C"], ["r1", "r2"], { A: 2.00005, C: 1 / 3 });
    expect(cells).toEqual([
      { MainCategory: "A", ForeignCategory: "r1", Value: "2.0001" },
      { MainCategory: "A", ForeignCategory: "r2", Value: "2.0001" },
      { MainCategory: "A", ForeignCategory: "", Value: "2.0001" },
      { MainCategory: "C", ForeignCategory: "r1", Value: "0.3333" },
      { MainCategory: "C", ForeignCategory: "r2", Value: "0.3333" },
      { MainCategory: "C", ForeignCategory: "", Value: "0.3333" },
    ]);
  });

  it("makes no averaged cell when no main value has an average", () => {
    expect(doubleDatasetCells(["A"], ["r1"], {})).toEqual([]);
    expect(doubleDatasetCells(["A"], ["r1"], null)).toEqual([]);
  });

  it.each([
    [2.5, "2.5"],
    [1.23455, "1.2346"],
    [-1.00005, "-1"],
    [10, "10"],
  ])("writes the average %d as %s", (v, text) => {
    expect(fourDecimals(v)).toBe(text);
  });
});
