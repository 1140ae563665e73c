import { describe, expect, it } from "vitest";
import {
  capitaliseSentences,
  compareColumns,
  compareLabel,
  criterionText,
  dateText,
  deepEqual,
  errorText,
  extension,
  fileName,
  fileType,
  formatDayMonthYear,
  formatNumber,
  hexToRgb,
  isCsv,
  last,
  lastIndex,
  len,
  looseMatch,
  parseDateText,
  percent,
  randomId,
  relativeTime,
  sizeText,
  textColorFor,
} from "./format";

describe("formatNumber", () => {
  it.each([
    [1234567.891, true, "1.234.567,89"],
    [1234567.891, false, "1.234.568"],
    [-1234.5, true, "-1.234,50"],
    [999, false, "999"],
    [1000, false, "1.000"],
    [100000, true, "100.000,00"],
    [0, true, "0,00"],
    [-0.4, false, "0"],
    [-0.001, true, "0,00"],
    [1.005, true, "1,01"],
    [0.5, false, "1"],
    [-999999.995, true, "-1.000.000,00"],
    [Number.NaN, false, "0"],
  ])("%s with two decimals %s gives %s", (value, two, expected) => {
    expect(formatNumber(value, two)).toBe(expected);
  });

  it("takes other separators", () => {
    expect(formatNumber(1234567.891, true, ",", ".")).toBe("1,234,567.89");
    expect(formatNumber(1234, false, " ")).toBe("1 234");
  });
});

describe("textColorFor", () => {
  it.each([
    [{ r: 255, g: 255, b: 255 }, "#000"],
    [{ r: 0, g: 0, b: 0 }, "#fff"],
    [{ r: 255, g: 0, b: 0 }, "#fff"],
    [{ r: 0, g: 255, b: 0 }, "#000"],
    [{ r: 0, g: 0, b: 255 }, "#fff"],
    // luminance of 170 grey is about 0.402, of 169 about 0.397
    [{ r: 170, g: 170, b: 170 }, "#000"],
    [{ r: 169, g: 169, b: 169 }, "#fff"],
  ])("%o gives %s", (rgb, expected) => {
    expect(textColorFor(rgb)).toBe(expected);
  });

  it("reads short and long hex colours", () => {
    expect(hexToRgb("#fff")).toEqual({ r: 255, g: 255, b: 255 });
    expect(hexToRgb("304642")).toEqual({ r: 48, g: 70, b: 66 });
    expect(hexToRgb("#12345")).toBeNull();
  });
});

describe("file names", () => {
  it.each([
    ["C:\\data\\stock.2024.xlsx", "stock.2024.xlsx", "stock.2024", "xlsx", "Excel"],
    ["/home/u/sales.2024.csv", "sales.2024.csv", "sales.2024", "csv", "CSV"],
    ["/home/u/items.csv", "items.csv", "items", "csv", "CSV"],
    ["/home/u/ITEMS.CSV", "ITEMS.CSV", "ITEMS", "CSV", "CSV"],
    ["/home/u/export.TXT", "export.TXT", "export", "TXT", "CSV"],
    ["C:\\data\\project.tulx", "project.tulx", "project", "tulx", "Excel"],
    ["noext", "noext", "noext", "", "Excel"],
    ["/a.b/c", "c", "c", "", "Excel"],
    ["/srv/dir/", "", "", "", "Excel"],
    // a path with a slash splits at slashes only
    ["C:\\mixed/dir\\x.csv", "dir\\x.csv", "dir\\x", "csv", "CSV"],
  ])("%s", (path, withExt, withoutExt, ext, type) => {
    expect(fileName(path, true)).toBe(withExt);
    expect(fileName(path, false)).toBe(withoutExt);
    expect(extension(path)).toBe(ext);
    expect(fileType(path)).toBe(type);
    expect(isCsv(path)).toBe(type === "CSV");
  });
});

describe("sizeText", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
    [5.5 * 1024 ** 3, "5.5 GB"],
    [3 * 1024 ** 4, "3072.0 GB"],
  ])("%s bytes read %s", (bytes, expected) => {
    expect(sizeText(bytes)).toBe(expected);
  });
});

describe("dates", () => {
  it("writes local dates as YYYY-MM-DD and DD-MM-YYYY", () => {
    const d = new Date(2024, 0, 5, 23, 59);
    expect(dateText(d)).toBe("2024-01-05");
    expect(formatDayMonthYear(d)).toBe("05-01-2024");
  });

  it.each([
    ["2024-03-07", new Date(2024, 2, 7)],
    ["2024-03-07 14:05:09", new Date(2024, 2, 7, 14, 5, 9)],
    ["2024-03-07T14:05", new Date(2024, 2, 7, 14, 5)],
    ["2024-03-07T14:05:09.250", new Date(2024, 2, 7, 14, 5, 9, 250)],
    ["2024-03-07T14:05:09Z", new Date(Date.UTC(2024, 2, 7, 14, 5, 9))],
    ["2024-03-07 14:05:09+02:00", new Date(Date.UTC(2024, 2, 7, 12, 5, 9))],
    ["03/07/2024 14:05:09", new Date(2024, 2, 7, 14, 5, 9)],
    ["03/07/2024", new Date(2024, 2, 7)],
  ])("reads %s", (text, expected) => {
    expect(parseDateText(text)?.getTime()).toBe(expected.getTime());
  });

  it.each(["", "yesterday", "2024-02-30", "13/01/2024", "2024-3-7"])("refuses %j", (text) => {
    expect(parseDateText(text)).toBeNull();
  });

  it.each([
    [10 * 1000, "just now"],
    [60 * 1000, "a minute ago"],
    [4 * 60 * 1000, "a few minutes ago"],
    [30 * 60 * 1000, "30 minutes ago"],
    [60 * 60 * 1000, "an hour ago"],
    [5 * 3600 * 1000, "5 hours ago"],
    [26 * 3600 * 1000, "a day ago"],
    [3 * 86400 * 1000, "3 days ago"],
    [90 * 86400 * 1000, "3 months ago"],
    [400 * 86400 * 1000, "a year ago"],
    [3 * 365 * 86400 * 1000, "3 years ago"],
    [-2 * 86400 * 1000, "in 2 days"],
  ])("%s ms ago reads %s", (ms, expected) => {
    const now = new Date(2024, 5, 1, 12);
    expect(relativeTime(new Date(now.getTime() - ms), now)).toBe(expected);
  });
});

describe("criterionText", () => {
  const base = { LogicOperator: "AND", Column: { Name: "Group" }, CompareType: "Equal", Target: ["A", "B"] };
  it.each([
    [base, false, "[Group] = A, B"],
    [base, true, "AND [Group] = A, B"],
    [{ ...base, Target: [] }, false, "[Group] = !!MISSING!!"],
    [{ ...base, Target: null }, true, "AND [Group] = !!MISSING!!"],
    [{ ...base, CompareType: "DoesNotContain", Target: ["x"] }, false, "[Group] doesn't contain x"],
    [{ ...base, CompareType: "Between", Target: ["1"] }, false, "[Group] not supported 1"],
  ])("%o with logic %s", (criterion, withLogic, expected) => {
    expect(criterionText(criterion, withLogic)).toBe(expected);
  });

  it("labels every compare type", () => {
    expect(
      [
        "Equal",
        "EqualOrLess",
        "EqualOrMore",
        "Greater",
        "Less",
        "NotEqual",
        "StartsWith",
        "EndsWith",
        "Contains",
        "DoesNotStartWith",
        "DoesNotEndWith",
        "toString",
      ].map(compareLabel),
    ).toEqual([
      "=",
      "<=",
      ">=",
      ">",
      "<",
      "!=",
      "starts with",
      "ends with",
      "contains",
      "doesn't start with",
      "doesn't end with",
      "not supported",
    ]);
  });
});

describe("small helpers", () => {
  it.each([
    [new Error("boom"), "fallback", "boom"],
    [new Error(""), "fallback", "fallback"],
    ["plain text", "fallback", "plain text"],
    ["", "fallback", "fallback"],
    [null, "fallback", "fallback"],
    [{ message: "from object" }, "fallback", "from object"],
    [42, "fallback", "fallback"],
  ])("errorText(%o)", (err, fb, expected) => {
    expect(errorText(err, fb)).toBe(expected);
  });

  it.each([
    [50, 200, 25],
    [1, 0, 0],
    [0, 0, 0],
    [3, 2, 150],
  ])("percent(%s, %s) = %s", (v, t, expected) => {
    expect(percent(v, t)).toBe(expected);
  });

  it.each([
    ["hello. world! how? fine", "Hello. World! How? Fine"],
    ["already Fine.next", "Already Fine.Next"],
    ["  leading blank", "  Leading blank"],
    ["élan. über", "Élan. Über"],
    ["", ""],
  ])("capitaliseSentences(%j)", (text, expected) => {
    expect(capitaliseSentences(text)).toBe(expected);
  });

  it.each([
    ["Item Number", "", true],
    ["Item Number", "inr", true],
    ["Item Number", "ITEM", true],
    ["Item Number", "rni", false],
    ["abc", "abcd", false],
  ])("looseMatch(%j, %j) = %s", (text, q, expected) => {
    expect(looseMatch(text, q)).toBe(expected);
  });

  it.each([
    [1, 1, true],
    [1, "1", false],
    [{ a: [1, { b: 2 }] }, { a: [1, { b: 2 }] }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: 1, b: 2 }, { b: 2, a: 1 }, true],
    [[1, 2], { 0: 1, 1: 2 }, false],
    [null, {}, false],
    [Number.NaN, Number.NaN, true],
  ])("deepEqual(%o, %o) = %s", (a, b, expected) => {
    expect(deepEqual(a, b)).toBe(expected);
  });

  it("draws random identifiers from letters and digits", () => {
    const id = randomId(32);
    expect(id).toMatch(/^[A-Za-z0-9]{32}$/);
    expect(randomId(0)).toBe("");
    expect(randomId(16)).not.toBe(randomId(16));
  });

  it("puts ID columns first, the others by name", () => {
    const cols = [
      { name: "b", type: "Text" },
      { name: "Z", type: "ID" },
      { name: "a", type: "Number" },
    ];
    expect(cols.sort(compareColumns).map((c) => c.name)).toEqual(["Z", "a", "b"]);
  });

  it("handles missing and empty lists", () => {
    expect(lastIndex([])).toBe(-1);
    expect(lastIndex(null)).toBe(-1);
    expect(last([])).toBeUndefined();
    expect(last([1, 2])).toBe(2);
    expect(len(undefined)).toBe(0);
  });
});
