import { describe, expect, it } from "vitest";
import {
  badgeGradient,
  badgeTextColor,
  hiddenColumns,
  historySegments,
  moveColumn,
  neighbours,
  segmentTooltip,
  showAllAlphabetically,
  splitHalf,
  type InfoLayout,
  type InfoList,
} from "./transactionItem";
import { alternativeLabels, valueText } from "./transactionWhatIf";

describe("item information layout", () => {
  it("hides every column in neither list, sorted by name", () => {
    expect(hiddenColumns(["d", "B", "a", "c"], { left: ["c"], right: [] })).toEqual(["a", "B", "d"]);
  });

  it("splits five hidden columns into two and three, and seven columns alphabetically into three and four", () => {
    expect(splitHalf([1, 2, 3, 4, 5])).toEqual([
      [1, 2],
      [3, 4, 5],
    ]);
    expect(showAllAlphabetically(["g", "c", "a", "f", "b", "e", "d"])).toEqual({
      left: ["a", "b", "c"],
      right: ["d", "e", "f", "g"],
    });
  });

  const layout: InfoLayout = { left: ["a", "b", "c", "d"], right: ["x", "y"] };
  it.each<[string, string, InfoList, string | null, InfoLayout]>([
    ["down within a list", "a", "left", "c", { left: ["b", "c", "a", "d"], right: ["x", "y"] }],
    ["up within a list", "d", "left", "b", { left: ["a", "d", "b", "c"], right: ["x", "y"] }],
    ["onto an entry of the other list", "b", "right", "y", { left: ["a", "c", "d"], right: ["x", "b", "y"] }],
    ["onto the empty part of a list", "x", "left", null, { left: ["a", "b", "c", "d", "x"], right: ["y"] }],
    ["into the hidden list", "c", "hidden", null, { left: ["a", "b", "d"], right: ["x", "y"] }],
    ["from hidden onto an entry", "h", "right", "x", { left: ["a", "b", "c", "d"], right: ["h", "x", "y"] }],
  ])("moves a column %s", (_n, name, to, before, want) => {
    expect(moveColumn(layout, name, to, before)).toEqual(want);
  });
});

describe("item navigation", () => {
  const rows = [{ id: 1 }, { id: 2 }, { id: 3 }];
  it.each<[string | null, { prev: string | null; next: string | null }]>([
    ["1", { prev: null, next: "2" }],
    ["2", { prev: "1", next: "3" }],
    ["3", { prev: "2", next: null }],
    ["9", { prev: null, next: null }],
    [null, { prev: null, next: null }],
  ])("around %s", (current, want) => {
    expect(neighbours(rows, "id", current)).toEqual(want);
  });
});

describe("item history strip", () => {
  const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", "Jan", "Feb"];
  const values = ["A", "B", "A", "B", "A", "B", "A", "B", "A", "B", "A", "C", "C", "C"];

  it("keeps the last 12 months and merges equal neighbours", () => {
    const points = months.map((m, i) => ({ label: `${m} ${i}`, value: values[i], found: true }));
    const segs = historySegments(points);
    expect(segs).toHaveLength(10);
    expect(segs[0].label).toBe("Mar 2");
    expect(segs[9]).toEqual({ label: "Dec 11", endLabel: "Feb 13", found: true, value: "C", width: 3 });
    expect(segs.reduce((s, x) => s + x.width, 0)).toBe(12);
  });

  it("writes the span and the value into the tooltip", () => {
    expect(segmentTooltip({ label: "Jan", endLabel: "Mar", found: true, value: "B", width: 3 })).toBe("Jan - Mar: B");
    expect(segmentTooltip({ label: "Jan", endLabel: "Jan", found: false, value: null, width: 1 })).toBe("Jan");
  });
});

describe("category badge", () => {
  it("runs from 0.857 to 0.557 of the colour, rounded up", () => {
    expect(badgeGradient({ r: 100, g: 200, b: 50 })).toEqual([
      { r: 86, g: 172, b: 43 },
      { r: 56, g: 112, b: 28 },
    ]);
  });

  it.each([
    [{ r: 255, g: 255, b: 255 }, "#000"],
    [{ r: 200, g: 200, b: 200 }, "#000"],
    [{ r: 180, g: 180, b: 180 }, "#fff"],
    [{ r: 0, g: 0, b: 0 }, "#fff"],
  ])("writes on %j in %s", (c, want) => {
    expect(badgeTextColor(c)).toBe(want);
  });
});

describe("what-if tiles", () => {
  it.each([
    [1, [undefined]],
    [2, ["High", "Low"]],
    [3, ["High", "Medium", "Low"]],
  ])("labels %i alternatives", (n, want) => {
    expect(alternativeLabels(n)).toEqual(want);
  });

  it.each([
    [12.5, "12,50"],
    [3000, "3.000"],
    [0, "0"],
  ])("writes %d as %s", (v, want) => {
    expect(valueText(v)).toBe(want);
  });
});
