import { describe, expect, it } from "vitest";
import { addOther, combineSlicers, editOther, fitCompare, fitTargets, makeCriterion } from "./criteria";

const ID = { name: "Item", type: "ID" };
const cat = (targets: string[], name = "ABC") => makeCriterion({ name, type: "NewABC" }, "Equal", targets);
const txt = (targets: string[], name = "Group", compare = "Equal") =>
  makeCriterion({ name, type: "Text" }, compare, targets);

describe("slicer list operations", () => {
  it("adds, replaces a category criterion on the same column, and ignores an equal one", () => {
    let list = addOther([], txt(["a"]));
    expect(addOther(list, txt(["a"]))).toBe(list);
    list = addOther(list, cat(["A"]));
    list = addOther(list, cat(["B", "C"]));
    expect(list).toHaveLength(2);
    expect(list[1].Target).toEqual(["B", "C"]);
    list = addOther(list, txt(["b"]));
    expect(list).toHaveLength(3);
  });

  it("editing into a copy of another criterion deletes the edited one", () => {
    const list = [txt(["a"]), txt(["b"])];
    expect(editOther(list, txt(["a"]), 1)).toEqual([txt(["a"])]);
    expect(editOther(list, txt(["c"]), 1).map((c) => c.Target)).toEqual([["a"], ["c"]]);
  });

  it("sends the ID search (also empty), chosen fixed slicers that are still fixed, and other criteria with targets", () => {
    const fixed = [
      { column: "ABC", type: "categorization" },
      { column: "Group", type: "text" },
    ];
    const out = combineSlicers(ID, "", [cat(["A", "B"]), txt([]), txt(["x"], "Gone")], fixed, [
      txt([], "Other"),
      txt(["q"], "Other"),
    ]);
    expect(out.map((c) => [c.Column.Name, c.CompareType, c.Target])).toEqual([
      ["Item", "Contains", [""]],
      ["ABC", "Equal", ["A", "B"]],
      ["Other", "Equal", ["q"]],
    ]);
    expect(combineSlicers(undefined, "x", [], [], [])).toEqual([]);
  });

  it.each([
    ["Number", ["12.5"], null, ["12.5"]],
    ["Number", ["abc"], null, []],
    ["Number", ["1", "2"], null, []],
    ["Date", ["2024-02-30"], null, []],
    ["Date", ["2024-02-03"], null, ["2024-02-03"]],
    ["Text", ["a", "z"], ["a", "b"], []],
    ["Text", ["a"], ["a", "b"], ["a"]],
    ["ID", ["zz"], ["a"], ["zz"]],
  ] as const)("keeps fitting targets for a %s column: %j", (type, targets, known, want) => {
    expect(fitTargets(type, [...targets], known ? [...known] : null)).toEqual(want);
  });

  it("resets a compare type the new column does not offer", () => {
    expect(fitCompare("Number", "Contains")).toBe("Equal");
    expect(fitCompare("Number", "Greater")).toBe("Greater");
    expect(fitCompare("Text", "Greater")).toBe("Equal");
  });
});
