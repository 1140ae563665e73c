import { describe, expect, it } from "vitest";
import type { Categorization, CustomCategory } from "./categories";
import {
  addAbc,
  addCustomCategory,
  customNameInvalid,
  cutoffChoices,
  defaultLimits,
  duplicateCustomCategory,
  moveCustomCategory,
  percentagesInvalid,
  removeAbc,
  setCutoffs,
  switchLimitType,
} from "./categorizationEdit";

const custom = (name: string, x: number, y: number): CustomCategory => ({
  Name: name,
  Color: { Red: 0, Green: 0, Blue: 0 },
  Criteria: [],
  Position: { X: x, Y: y },
  IsExcludeCategory: false,
});

const cat = (customs: CustomCategory[] = [], dims: Categorization["Dimensions"] = []): Categorization => ({
  Name: "C",
  Dimensions: dims,
  CustomCategories: customs,
  GroupColumn: "",
});

const dim = (limits: number[], type = "Percentage", scheme = "_ABC") => ({
  Column: { Name: "Sales", ColumnType: "Number" },
  LimitType: type,
  Limits: limits,
  NamingSchemeVariant: scheme,
  Priority: 0,
});

describe("categorization editing", () => {
  it.each([
    [[80, 15, 5], false],
    [[80.1, 14.8, 5.1], false],
    [[80, 15, 4], true],
  ])("percentages %j invalid: %s", (limits, invalid) => {
    expect(percentagesInvalid([dim(limits)])).toBe(invalid);
  });

  it.each([
    [2, [80, 20]],
    [4, [80, 12, 5, 3]],
    [9, [80, 5, 4, 3, 2, 2, 2, 1, 1]],
    [10, [10, 10, 10, 10, 10, 10, 10, 10, 10, 10]],
  ])("default limits for %d cut-offs", (n, limits) => {
    expect(defaultLimits(n)).toEqual(limits);
  });

  it("names new custom categories New category, New category(1), New category(1)(1)", () => {
    let c = cat();
    for (const [x, y] of [
      [0, 0],
      [1, 0],
      [2, 0],
    ])
      c = addCustomCategory(c, x, y);
    expect(c.CustomCategories.map((x) => x.Name)).toEqual(["New category", "New category(1)", "New category(1)(1)"]);
    expect(c.CustomCategories[0].Color).toEqual({ Red: 48, Green: 70, Blue: 66 });
  });

  it("places a duplicate at the first empty cell after its source", () => {
    const c = cat([custom("X", 2, 3), custom("X(1)", 0, 5)]);
    const d = duplicateCustomCategory(c, 0);
    expect(d.CustomCategories[2]).toMatchObject({ Name: "X(2)", Position: { X: 0, Y: 4 } });
  });

  it("moves onto an empty cell and swaps with another custom category", () => {
    const c = cat([custom("P", 0, 1), custom("Q", 1, 1)]);
    expect(moveCustomCategory(c, 0, 2, 2).CustomCategories.map((x) => [x.Position.X, x.Position.Y])).toEqual([
      [2, 2],
      [1, 1],
    ]);
    expect(moveCustomCategory(c, 0, 1, 1).CustomCategories.map((x) => [x.Position.X, x.Position.Y])).toEqual([
      [1, 1],
      [0, 1],
    ]);
  });

  it("moves custom categories down for new ABC rows and up when the dimensions go", () => {
    const c = cat([custom("P", 0, 0)]);
    const double = addAbc(c, 2, ["Stock", "Sales"]);
    expect(double.Dimensions.map((d) => d.Column.Name)).toEqual(["Sales", "Sales"]);
    expect(double.CustomCategories[0].Position.Y).toBe(3);
    const again = cat([custom("P", 0, 1)], [dim([80, 15, 5])]);
    expect(removeAbc(again).CustomCategories[0].Position.Y).toBe(0);
  });

  it("sets the first dimension's cut-offs and moves custom categories by the change in rows", () => {
    const c = cat([custom("P", 0, 3)], [dim([80, 15, 5]), dim([80, 20])]);
    const four = setCutoffs(c, 4);
    expect(four.Dimensions[0].Limits).toEqual([80, 12, 5, 3]);
    expect(four.CustomCategories[0].Position.Y).toBe(4);
    const actual = setCutoffs(cat([], [dim([100, 50, 10], "ActualValues")]), 5);
    expect(actual.Dimensions[0].Limits).toEqual([100, 50, 10, 0, 0]);
  });

  it("takes the rounded cut-offs as actual values, and default percentages back", () => {
    const d = dim([80, 15, 5]);
    expect(switchLimitType(d, "ActualValues", [1200.4, 310.6, 12]).Limits).toEqual([1200, 311, 12]);
    expect(switchLimitType(d, "ActualValues", [1200.4]).Limits).toEqual([80, 15, 5]);
    expect(switchLimitType(dim([1, 2], "ActualValues"), "Percentage", undefined).Limits).toEqual([80, 20]);
  });

  it("labels the cut-off choices of an XYZ dimension by their first and last name", () => {
    expect(cutoffChoices(dim([80, 15, 5], "Percentage", "_XYZ")).find((c) => c.n === 4)?.label).toBe("4 (R-U)");
  });

  it.each([
    ["a", true],
    ["b", true],
    ["Q", true],
    ["q", true],
    ["Other", false],
  ])("custom category named %s clashes: %s", (name, invalid) => {
    const c = cat([custom("P", 0, 1), custom("Q", 1, 1)], [dim([80, 15, 5])]);
    expect(customNameInvalid(c, 0, name)).toBe(invalid);
  });
});
