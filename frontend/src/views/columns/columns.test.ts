import { describe, expect, it } from "vitest";
import { DATE_FORMATS, findDateFormat, matchesDateFormat } from "./dateFormats";
import { guessColumnType } from "./typeGuess";
import { aggregationChoices } from "./options";
import { aggregatedColumns, duplicateRows, fillAggregations } from "./aggregations";
import {
  acceptName,
  addColumn,
  duplicateNames,
  fromColumns,
  missingColumns,
  newColumnName,
  removeColumn,
  undoChanges,
  updateColumn,
} from "./editableColumns";

describe("date formats", () => {
  it("lists the 64 keys, two-digit ones first, in the documented order", () => {
    expect(DATE_FORMATS).toHaveLength(64);
    expect(new Set(DATE_FORMATS).size).toBe(64);
    expect(DATE_FORMATS.slice(0, 8)).toEqual([
      "dd-mm-yyyy",
      "dd-mm-yy",
      "yyyy-mm-dd",
      "yy-mm-dd",
      "ddmmyyyy",
      "ddmmyy",
      "yyyymmdd",
      "yymmdd",
    ]);
    expect(DATE_FORMATS.slice(16, 24)).toEqual([
      "dd/mm/yyyy",
      "dd/mm/yy",
      "yyyy/mm/dd",
      "yy/mm/dd",
      "mm/dd/yyyy",
      "mm/dd/yy",
      "yyyy/dd/mm",
      "yy/dd/mm",
    ]);
    expect(DATE_FORMATS.slice(32, 40)).toEqual([
      "d-m-yyyy",
      "d-m-yy",
      "yyyy-m-d",
      "yy-m-d",
      "dmyyyy",
      "dmyy",
      "yyyymd",
      "yymd",
    ]);
    expect(DATE_FORMATS[63]).toBe("yy.d.m");
  });

  it("finds a stored format without regard to case, else the default", () => {
    expect(findDateFormat("MM/DD/YYYY")).toBe("mm/dd/yyyy");
    expect(findDateFormat("nonsense")).toBe("dd-mm-yyyy");
  });

  it.each([
    ["31-12-2023", "dd-mm-yyyy", true],
    ["31-13-2023", "dd-mm-yyyy", false],
    ["30-02-2024", "dd-mm-yyyy", false],
    ["29-02-2024", "dd-mm-yyyy", true],
    ["29-02-2023", "dd-mm-yyyy", false],
    ["29-02-00", "dd-mm-yy", true], // 2000 is a leap year
    ["1-2-2023", "dd-mm-yyyy", false],
    ["1-2-2023", "d-m-yyyy", true],
    ["01-02-2023", "d-m-yyyy", true],
    ["2023-12-31", "yyyy-mm-dd", true],
    ["2023-12-31 10:00", "yyyy-mm-dd", false],
    ["12/31/2023", "mm/dd/yyyy", true],
    ["12/31/2023", "dd/mm/yyyy", false],
    ["1122023", "dmyyyy", true], // 11-2-2023 or 1-12-2023
    ["31.12.23", "dd.mm.yy", true],
    ["20231231", "yyyymmdd", true],
    ["2023/31/12", "yyyy/dd/mm", true],
    ["ab-cd-efgh", "dd-mm-yyyy", false],
  ])("%s in %s: %s", (text, format, ok) => {
    expect(matchesDateFormat(text, format)).toBe(ok);
  });
});

const preview = (...cols: string[][]) => {
  const n = Math.max(...cols.map((c) => c.length));
  return Array.from({ length: n }, (_, r) => cols.map((c) => c[r]));
};

describe("column type guess", () => {
  it.each<[string, string[], number, string]>([
    ["distinct first column", ["code", "a1", "b2", "c3"], 0, "ID"],
    ["repeating first column by its values", ["n", "1", "1", "2"], 0, "Number"],
    ["distinct values away from the first column", ["n", "1", "2", "3"], 1, "Number"],
    ["leading zero codes", ["c", "007", "12"], 1, "Text"],
    ["a lone zero", ["c", "0", "12"], 1, "Number"],
    ["separators", ["c", "1.234,5", "17"], 1, "Number"],
    ["spaced thousands", ["c", "1 234", "0.5"], 1, "Number"],
    ["dates", ["d", "31-12-2023", "01-01-2024"], 1, "Date"],
    ["mixed dates and words", ["d", "31-12-2023", "soon"], 1, "Text"],
    ["an empty cell", ["c", "1", "", "3"], 1, "Text"],
    ["no data rows", ["c"], 1, "Text"],
    ["six digits with a leading zero read as a date, not a number", ["c", "311223", "010124"], 1, "Date"],
  ])("%s", (_name, column, p, expected) => {
    const other = column.map((_, i) => (i === 0 ? "x" : `k${i}`));
    const cols = p === 0 ? [column, other] : [other, column];
    const rows = preview(...cols);
    expect(guessColumnType(rows, p)).toBe(expected);
  });

  it("treats a short row as an empty cell", () => {
    expect(guessColumnType([["k", "c"], ["a", "1"], ["b"]], 1)).toBe("Text");
  });
});

describe("aggregations", () => {
  it("offers choices by column type, the first being the default", () => {
    expect(aggregationChoices("Number").map((o) => o.value)).toEqual(["SUM", "AVG", "MAX", "MIN", "COUNT"]);
    // The backend refuses to count dates.
    expect(aggregationChoices("Date").map((o) => o.value)).toEqual(["MAX", "MIN"]);
    expect(aggregationChoices("OldABC").map((o) => o.label)).toEqual(["FIRST", "LAST", "CONCAT", "COUNT"]);
    // FIRST and LAST each take the group's row in file order, not the alphabetical MIN or MAX.
    expect(aggregationChoices("Text").map((o) => o.value)).toEqual(["FIRST", "LAST", "GROUP_CONCAT", "COUNT"]);
    expect(aggregationChoices("Ignore").map((o) => o.value)).toEqual(["FIRST", "LAST"]);
  });

  it("aggregates every column but a single ID column, every column with several", () => {
    const one = [
      { name: "id", type: "ID" },
      { name: "qty", type: "Number" },
    ];
    expect(aggregatedColumns(one)).toEqual([{ name: "qty", type: "Number" }]);
    const three = [
      { name: "a", type: "ID" },
      { name: "b", type: "ID" },
      { name: "c", type: "ID" },
      { name: "when", type: "Date" },
    ];
    expect(fillAggregations(three, {})).toEqual({ a: "FIRST", b: "FIRST", c: "FIRST", when: "MAX" });
  });

  it("keeps an earlier choice only while the type still offers it", () => {
    const cols = [
      { name: "id", type: "ID" },
      { name: "qty", type: "Date" },
      { name: "note", type: "Text" },
    ];
    expect(fillAggregations(cols, { qty: "SUM", note: "GROUP_CONCAT" })).toEqual({ qty: "MAX", note: "GROUP_CONCAT" });
  });

  it("lists repeated IDs by count, highest first", () => {
    expect(duplicateRows({ a: 2, b: 5, c: 3 })).toEqual([
      ["b", 5],
      ["c", 3],
      ["a", 2],
    ]);
  });
});

describe("editable columns", () => {
  const loaded = () =>
    fromColumns([
      { name: "id", type: "ID" },
      { name: "Qty", type: "Number" },
      { name: "Note", type: "Text" },
    ]);

  it("ignores names with brackets and cuts long ones", () => {
    expect(acceptName("a[b")).toBeNull();
    expect(acceptName("a]")).toBeNull();
    expect(acceptName("x".repeat(70))).toHaveLength(64);
  });

  it("finds duplicate names ignoring case and spaces, but not among removed columns", () => {
    let cols = updateColumn(loaded(), "c2", { name: " qty " });
    expect([...duplicateNames(cols)]).toEqual(["qty"]);
    cols = removeColumn(cols, "c1");
    expect(duplicateNames(cols).size).toBe(0);
  });

  it("names new columns after the first free name among current and loaded names", () => {
    let cols = loaded();
    expect(newColumnName(cols)).toBe("New Column");
    cols = addColumn(cols).columns;
    expect(cols[3]).toMatchObject({ name: "New Column", type: "Text", loadedName: null });
    cols = updateColumn(cols, "c2", { name: "new column 1" });
    expect(newColumnName(cols)).toBe("New Column 2");
    // The loaded name "Note" still counts after a rename.
    cols = updateColumn(loaded(), "c2", { name: "x" });
    expect(
      newColumnName([...cols, ...fromColumns([{ name: "New Column", type: "Text" }]).map((c) => ({ ...c, key: "z" }))]),
    ).toBe("New Column 1");
  });

  it("drops an added column at once but only marks a loaded one", () => {
    const added = addColumn(loaded());
    expect(removeColumn(added.columns, added.key)).toHaveLength(3);
    expect(removeColumn(loaded(), "c1")[1]).toMatchObject({ removed: true, name: "Qty" });
  });

  it("reports used columns that are removed or retyped as missing, and undo takes them back", () => {
    const used = (n: string) => n === "Qty" || n === "Note";
    let cols = updateColumn(loaded(), "c1", { type: "Text" });
    cols = updateColumn(cols, "c2", { name: "Remark" });
    expect(missingColumns(cols, used)).toEqual(["Qty"]);
    cols = removeColumn(cols, "c2");
    expect(missingColumns(cols, used)).toEqual(["Qty", "Note"]);
    cols = undoChanges(cols, "c1");
    cols = updateColumn(cols, "c2", { removed: false });
    expect(missingColumns(cols, used)).toEqual([]);
  });
});
