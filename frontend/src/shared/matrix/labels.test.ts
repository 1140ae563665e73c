import { describe, expect, it } from "vitest";
import type { legacy } from "../../bridge/records";
import {
  cellRange,
  defaultLabels,
  greyedMain,
  labelDisplay,
  labelFor,
  MAX_LABELS,
  newLabelAt,
  type Label,
} from "./labels";

const label = (Name: string, MinValue: number): Label => ({ Name, MinValue, Color: { Red: 0, Green: 0, Blue: 0 } });
const group = { Name: "g", Labels: [label("Low", 0), label("High", 7), label("Medium", 3)] };
const cell = (v: string) => ({ MainCategory: "A", ForeignCategory: "", Value: v });

describe("label groups", () => {
  it.each([
    ["5", "Medium"],
    ["7", "High"],
    ["0", "Low"],
    ["-1", null],
    ["abc", null],
    ["", null],
  ])("puts %j under %s", (value, expected) => {
    expect(labelFor(value, group)?.Name ?? null).toBe(expected);
  });

  it("shows a dash on grey without a label, and dark text on a light label", () => {
    expect(labelDisplay("x", group)).toMatchObject({ text: "—" });
    const light = { Name: "g", Labels: [{ Name: "Y", MinValue: 0, Color: { Red: 246, Green: 221, Blue: 29 } }] };
    expect(labelDisplay("1", light)).toMatchObject({ text: "Y", color: "#000" });
    const dark = { Name: "g", Labels: [{ Name: "R", MinValue: 0, Color: { Red: 255, Green: 26, Blue: 26 } }] };
    expect(labelDisplay("1", dark).color).toBe("#fff");
  });

  it.each<[string, string[], [number, number, number]]>([
    ["the range of the numeric cells", ["3", "x", "9"], [7, 5, 3]],
    ["no numeric cell (0 to 1)", ["x"], [2 / 3, 1 / 3, 0]],
    ["one value (range 1)", ["4", "4"], [4 + 2 / 3, 4 + 1 / 3, 4]],
  ])("makes default labels over %s", (_n, values, mins) => {
    const labels = defaultLabels(values.map(cell));
    expect(labels.map((l) => l.Name)).toEqual(["High", "Medium", "Low"]);
    labels.forEach((l, i) => expect(l.MinValue).toBeCloseTo(mins[i]));
  });

  it("gives the dialog the range of the numeric cells, 0 to 1 without any", () => {
    expect(cellRange(["3", "x", "-2"].map(cell))).toEqual({ lowest: -2, highest: 3 });
    expect(cellRange(["x", ""].map(cell))).toEqual({ lowest: 0, highest: 1 });
  });

  it("places a new label between its neighbours, or between the highest cell and the first label", () => {
    const labels = [label("High", 8), label("Low", 2)];
    expect(newLabelAt(labels, 1, 20)[1]).toMatchObject({
      Name: "New label",
      MinValue: 5,
      Color: { Red: 246, Green: 221, Blue: 29 },
    });
    expect(newLabelAt(labels, 0, 20)[0].MinValue).toBe(14);
  });

  it("never adds an eleventh label", () => {
    const ten = Array.from({ length: MAX_LABELS }, (_, i) => label(`L${i}`, 10 - i));
    expect(newLabelAt(ten, 3, 100)).toHaveLength(MAX_LABELS);
  });
});

const crit = (compare: string, targets: string[], column = "Class"): legacy.XmlCriterion => ({
  LogicOperator: "AND",
  Column: { Name: column, ColumnType: "Text" },
  CompareType: compare,
  Target: targets,
});

describe("greyed main categories", () => {
  it.each<[string, legacy.XmlCriterion[], string[]]>([
    ["no slicer", [], []],
    ["Equal A", [crit("Equal", ["A"])], ["B", "C"]],
    ["NotEqual B", [crit("NotEqual", ["B"])], ["B"]],
    ["Equal A with NotEqual B", [crit("Equal", ["A"]), crit("NotEqual", ["B"])], ["B"]],
    ["a slicer on another column", [crit("Equal", ["A"], "Region")], []],
  ])("with %s greys %j", (_n, criteria, expected) => {
    expect(["A", "B", "C"].filter((m) => greyedMain(m, "Class", criteria))).toEqual(expected);
  });
});
