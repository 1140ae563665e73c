import { describe, expect, it } from "vitest";
import type { Categorization, CustomCategory } from "./categories";
import { makeCriterion } from "./criteria";
import {
  acceptNameEdit,
  applyCriteriaToAll,
  detectNaming,
  emptySetup,
  filterError,
  fullName,
  missingCategories,
  newWizardState,
  reachable,
  replaceCandidates,
  splitCandidates,
  splitSetups,
  splitValues,
  stateFromGroup,
  validity,
  withDefaultColors,
  wizardRequest,
  type WizardState,
} from "./combinedWizard";

const dim = (n: number, variant = "_ABC") => ({
  Column: { Name: "Sales", ColumnType: "Number" },
  LimitType: "Percentage",
  Limits: Array(n).fill(1),
  NamingSchemeVariant: variant,
  Priority: 0,
});
const custom = (Name: string, extra: Partial<CustomCategory> = {}): CustomCategory => ({
  Name,
  Color: { Red: 9, Green: 9, Blue: 9 },
  Criteria: [],
  Position: { X: 0, Y: 1 },
  IsExcludeCategory: false,
  ...extra,
});
const cat = (Name: string, extra: Partial<Categorization> = {}): Categorization => ({
  Name,
  Dimensions: [dim(3)],
  CustomCategories: [],
  GroupColumn: "",
  ...extra,
});
const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Region", type: "Text" },
  { name: "Sales", type: "Number" },
  { name: "Stock", type: "NewABC" },
];
const target = (t: string[], column = COLUMNS[1]) => makeCriterion(column, "Equal", t, "AND");
const exclude = (Name: string, criteria = [target(["x"])]) =>
  custom(Name, { IsExcludeCategory: true, Criteria: criteria });
const newCtx = { columns: COLUMNS, groupNames: [], edit: false };

function state(patch: Partial<WizardState> = {}): WizardState {
  return {
    ...newWizardState(),
    base: cat("Base"),
    setups: [{ name: "North", exclude_categories: [exclude("Out")], original_name: "" }],
    ...patch,
  };
}

describe("combined wizard naming", () => {
  it("composes full names by pattern and finds the pattern back from the names", () => {
    const cases: [string, string, string[], string, string][] = [
      ["suffix", "-", ["North", "South"], "Stock - North", "Stock - South"],
      ["prefix", "-", ["North", "South"], "North - Stock", "South - Stock"],
      ["suffix", "|", ["A", "B"], "Stock | A", "Stock | B"],
      ["suffix", " ", ["A", "B"], "Stock   A", "Stock   B"],
      ["prefix", "_", ["A", "B"], "A _ Stock", "B _ Stock"],
    ];
    for (const [pattern, sep, typed, first, second] of cases) {
      const names = typed.map((t) => fullName("Stock", pattern as "suffix", sep, t));
      expect(names).toEqual([first, second]);
      expect(detectNaming("Stock", names)).toEqual({ pattern, separator: sep });
      const back = stateFromGroup(
        cat("Stock"),
        names.map((n) => cat(n)),
      );
      expect(back.setups.map((s) => [s.name, s.original_name])).toEqual([
        [typed[0], first],
        [typed[1], second],
      ]);
    }
    expect(fullName("Stock", "none", "-", "Own")).toBe("Own");
  });

  it("falls back to no pattern when the names share no affix or a name is only the affix", () => {
    expect(detectNaming("Stock", ["Stock - North", "Other"])).toEqual({ pattern: "none", separator: "-" });
    expect(detectNaming("Stock", ["Stock - "])).toEqual({ pattern: "none", separator: "-" });
    const back = stateFromGroup(cat("Stock"), [cat("Alpha"), cat("Beta")]);
    expect(back.pattern).toBe("none");
    expect(back.setups.map((s) => s.name)).toEqual(["Alpha", "Beta"]);
  });

  it("ignores a name edit that brings a bracket, back-quote or quote", () => {
    const cases: [string, string][] = [
      ["Stock[", "Stock"],
      ["Stock]", "Stock"],
      ["Stock`", "Stock"],
      ["Stock'", "Stock"],
      ['Stock"', "Stock"],
      ["Stock 2", "Stock 2"],
    ];
    for (const [next, want] of cases) expect(acceptNameEdit("Stock", next)).toBe(want);
  });
});

describe("combined wizard state of an existing group", () => {
  it("takes the first pre-categorization's categories, the master's colours and each one's exclusion filters", () => {
    const shared = custom("Special");
    const master = cat("Stock", {
      Dimensions: [],
      CustomCategories: [custom("A", { Color: { Red: 1, Green: 2, Blue: 3 } }), custom("B"), custom("Special")],
    });
    const p1 = cat("Stock - North", { CustomCategories: [exclude("Not North"), shared] });
    const p2 = cat("Stock - South", { CustomCategories: [exclude("Not South"), shared], Dimensions: [dim(2)] });
    const s = stateFromGroup(master, [p1, p2]);
    expect(s.base.Name).toBe("Stock");
    expect(s.base.Dimensions).toEqual([dim(3)]);
    expect(s.base.CustomCategories.map((c) => c.Name)).toEqual(["Special"]);
    expect(s.colorMap).toEqual({ A: { Red: 1, Green: 2, Blue: 3 }, B: { Red: 9, Green: 9, Blue: 9 } });
    expect(s.setups.map((x) => x.exclude_categories.map((c) => c.Name))).toEqual([["Not North"], ["Not South"]]);
    expect(s.diverging).toEqual(["Stock - South"]);
  });

  it("gives ABC names without a colour the palette colour of their index mod 3", () => {
    const base = cat("B", { Dimensions: [dim(2), dim(2, "_123")] });
    const map = withDefaultColors(base, { A2: { Red: 0, Green: 0, Blue: 1 } });
    expect(Object.keys(map).sort()).toEqual(["A1", "A2", "B1", "B2"]);
    expect(map.A1).toEqual({ Red: 165, Green: 226, Blue: 163 });
    expect(map.A2).toEqual({ Red: 0, Green: 0, Blue: 1 });
    expect(map.B1).toEqual({ Red: 255, Green: 26, Blue: 26 });
    expect(map.B2).toEqual({ Red: 165, Green: 226, Blue: 163 });
  });
});

describe("combined wizard setups", () => {
  it("splits by two columns into every pair, first column major, each keeping exactly its pair", () => {
    const region = COLUMNS[1];
    const abc = COLUMNS[3];
    const setups = splitSetups([
      { column: region, values: ["A", "B"] },
      { column: abc, values: ["X", ""] },
    ]);
    expect(setups.map((s) => s.name)).toEqual(["A & X", "A & No value", "B & X", "B & No value"]);
    expect(setups[0].exclude_categories.map((f) => f.Name)).toEqual(["Not A", "Not X"]);
    expect(setups[1].exclude_categories[1]).toEqual({
      Name: "Not No value",
      Color: { Red: 255, Green: 255, Blue: 255 },
      Criteria: [
        {
          LogicOperator: "AND",
          Column: { Name: "Stock", ColumnType: "NewABC" },
          CompareType: "NotEqual",
          Target: [""],
        },
      ],
      Position: { X: 0, Y: 0 },
      IsExcludeCategory: true,
    });
    expect(splitSetups([])).toEqual([]);
  });

  it("splits a categorization by its ABC and custom names, other columns by their values", () => {
    const cats = [cat("Stock", { Dimensions: [dim(2)], CustomCategories: [custom("Dead")] })];
    expect(splitValues(COLUMNS[3], cats, ["ignored"])).toEqual(["A", "B", "Dead"]);
    expect(splitValues({ name: "Old", type: "NewABC" }, cats, ["P", null])).toEqual(["P", ""]);
    expect(splitValues(COLUMNS[1], cats, ["N", 3, null])).toEqual(["N", "3", ""]);
  });

  it("offers Text and ABC columns with at most 50 values for splitting", () => {
    const cols = [...COLUMNS, { name: "Many", type: "Text" }, { name: "Old", type: "OldABC" }];
    const counts = new Map([
      ["Region", 50],
      ["Many", 51],
      ["Stock", 3],
      ["Old", 2],
      ["Sales", 2],
    ]);
    expect(splitCandidates(cols, counts).map((c) => c.name)).toEqual(["Region", "Stock", "Old"]);
  });

  it("adds a setup with a white filter on the first column and copies criteria to every filter", () => {
    const s = emptySetup(COLUMNS);
    expect(s).toEqual({
      name: "",
      exclude_categories: [
        {
          Name: "Exclude filter",
          Color: { Red: 255, Green: 255, Blue: 255 },
          Criteria: [
            { LogicOperator: "AND", Column: { Name: "Item", ColumnType: "ID" }, CompareType: "Equal", Target: [] },
          ],
          Position: { X: 0, Y: 0 },
          IsExcludeCategory: true,
        },
      ],
      original_name: "",
    });
    const criteria = [target(["n"])];
    const all = applyCriteriaToAll([s, { ...s, exclude_categories: [exclude("a"), exclude("b")] }], criteria);
    expect(all.flatMap((x) => x.exclude_categories.map((f) => f.Criteria))).toEqual([criteria, criteria, criteria]);
    expect(all[1].exclude_categories[0].Criteria).not.toBe(all[1].exclude_categories[1].Criteria);
  });
});

describe("combined wizard validity", () => {
  it("checks the base name", () => {
    const cases: [string, string, string[]][] = [
      ["x".repeat(64), "", []],
      ["x".repeat(65), "Name too long. (64 characters maximum)", []],
      ["", "Must have a name.", []],
      ["region", "A column with this name already exists.", []],
      ["Stock", "A column with this name already exists.", []],
      ["stock", "", ["Stock", "Stock - North"]],
    ];
    for (const [name, want, groupNames] of cases) {
      const v = validity(state({ base: cat(name) }), { ...newCtx, groupNames });
      expect(v.baseNameError, name).toBe(want);
      expect(reachable(v)[1], name).toBe(want === "");
    }
    expect(validity(state({ base: cat("Base", { Dimensions: [] }) }), newCtx).noCategories).toBe(true);
    expect(reachable(validity(state({ base: cat("Base", { Dimensions: [] }) }), newCtx))).toEqual([
      true,
      false,
      false,
      false,
    ]);
  });

  it("checks each setup's typed part and full name, the first rule that applies", () => {
    const row = (name: string) => ({ name, exclude_categories: [exclude("Out")], original_name: "" });
    const cases: [Partial<WizardState>, string[]][] = [
      [{ setups: [row("")] }, ["Pre Categorization must have a suffix"]],
      [{ setups: [row("")], pattern: "prefix" }, ["Pre Categorization must have a prefix"]],
      [{ setups: [row("")], pattern: "none" }, ["Pre Categorization must have a name"]],
      [
        { setups: [row("N"), row("N"), row("n")] },
        ["Pre Categorization names must be unique", "Pre Categorization names must be unique", ""],
      ],
      [{ setups: [row("region")], pattern: "none" }, ["A column with that name already exists"]],
      [{ setups: [row("base")], pattern: "none" }, ["Name must be different from main Categorization"]],
      [{ setups: [row("BASE")] }, ["Name must be different from main Categorization"]],
      [{ setups: [row("North"), row("South")] }, ["", ""]],
    ];
    for (const [patch, want] of cases) {
      const v = validity(state(patch), newCtx);
      expect(v.setupErrors, JSON.stringify(patch)).toEqual(want);
      expect(v.setupsInvalid).toBe(want.some((e) => e !== ""));
    }
    expect(validity(state({ setups: [] }), newCtx).setupsInvalid).toBe(true);
    const many = Array.from({ length: 101 }, (_x, i) => row(`S${i}`));
    expect(validity(state({ setups: many }), newCtx).setupsInvalid).toBe(true);
    expect(validity(state({ setups: many.slice(0, 100) }), newCtx).setupsInvalid).toBe(false);
  });

  it("checks each exclusion filter", () => {
    const base = cat("Base", { CustomCategories: [custom("Dead")] });
    const number = makeCriterion(COLUMNS[2], "Greater", [""], "AND");
    const cases: [CustomCategory, string][] = [
      [exclude(""), "Category must have a name"],
      [exclude("Dead"), "A category with that name alredy exists in the main Categorization"],
      [exclude("B"), "A category with that name alredy exists in the main Categorization"],
      [exclude("b"), ""],
      [exclude("Out", []), "The exclude category must have at least one criterion."],
      [exclude("Out", [target(["x"]), target([])]), "All Criteria must have at least one target value"],
      [exclude("Out", [number]), "All Criteria must have at least one target value"],
      [exclude("Out", [makeCriterion(COLUMNS[2], "Greater", ["5"], "AND")]), ""],
    ];
    for (const [filter, want] of cases) expect(filterError(base, filter, COLUMNS), filter.Name).toBe(want);
  });

  it("reaches each step only when the steps before it are valid, and finishes only when all are", () => {
    const ok = state();
    expect(reachable(validity(ok, newCtx))).toEqual([true, true, true, true]);
    expect(validity(ok, newCtx).canFinish).toBe(true);
    const badFilter = state({
      setups: [{ name: "N", exclude_categories: [exclude("Out", [target([])])], original_name: "" }],
    });
    expect(reachable(validity(badFilter, newCtx))).toEqual([true, true, true, false]);
    const noCriteria = state({ setups: [{ name: "N", exclude_categories: [exclude("Out", [])], original_name: "" }] });
    expect(validity(noCriteria, newCtx).canFinish).toBe(false);
    const badSetup = state({ setups: [{ name: "", exclude_categories: [exclude("Out")], original_name: "" }] });
    expect(reachable(validity(badSetup, newCtx))).toEqual([true, true, false, false]);
  });

  it("in edit mode refuses to save while a base category names an exclusion filter", () => {
    const clash = state({ setups: [{ name: "N", exclude_categories: [exclude("A")], original_name: "Base - N" }] });
    const edit = { columns: COLUMNS, groupNames: ["Base", "Base - N"], edit: true };
    const v = validity(clash, edit);
    expect(v.nameClash).toEqual(["A"]);
    expect(v.canFinish).toBe(false);
    const renamed = { ...clash, base: cat("Base", { Dimensions: [{ ...dim(3), NamingSchemeVariant: "_123" }] }) };
    expect(validity(renamed, edit).nameClash).toEqual([]);
    expect(validity(renamed, edit).canFinish).toBe(true);
  });
});

describe("combined wizard request and replacement", () => {
  it("sends the base, the colours and the setups under their full names", () => {
    const s = state({
      pattern: "prefix",
      separator: ":",
      colorMap: { A: { Red: 1, Green: 1, Blue: 1 } },
      setups: [{ name: "N", exclude_categories: [exclude("Out")], original_name: "old" }],
    });
    const req = wizardRequest(s);
    expect(req.base_categorization).toBe(s.base);
    expect(req.color_map).toEqual({ A: { Red: 1, Green: 1, Blue: 1 } });
    expect(req.pre_categorization_setups).toEqual([
      { name: "N : Base", exclude_categories: [exclude("Out")], original_name: "old" },
    ]);
    expect(s.setups[0].name).toBe("N");
  });

  it("offers for replacement neither the namesake nor a categorization the base's categories use", () => {
    const base = cat("Stock", {
      CustomCategories: [custom("Hot", { Criteria: [makeCriterion({ name: "XYZ", type: "NewABC" }, "Equal", ["X"])] })],
    });
    const list = [cat("stock"), cat("XYZ"), cat("Old", { CustomCategories: [custom("Zed")] })];
    expect(replaceCandidates(list, base).map((c) => c.Name)).toEqual(["Old"]);
    expect(missingCategories(list[2], base)).toEqual(["Zed"]);
  });
});
