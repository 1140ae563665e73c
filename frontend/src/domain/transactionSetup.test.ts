import { describe, expect, it } from "vitest";
import type { legacy } from "../bridge/records";
import {
  MASTER_FIELDS,
  PROCUREMENT_FIELDS,
  autoPick,
  canSaveFilter,
  changeFilterColumn,
  chipText,
  drilldownUnion,
  filterColumnType,
  filterSummary,
  initialShownColumns,
  isSetupComplete,
  sameColumns,
  saveFilter,
  type FilterDraft,
} from "./transactionSetup";

const col = (name: string, type = "Text") => ({ name, type });

describe("column setup", () => {
  const complete = {
    reference_id_column: "Item",
    procurement_units_column: "Qty",
    procurement_date_column: "Date",
    master_data_units_column: "Stock",
  };
  it.each([
    ["all four columns", complete, true],
    ["no reference column", { ...complete, reference_id_column: "" }, false],
    ["no stock column", { ...complete, master_data_units_column: "" }, false],
    ["no settings", null, false],
  ])("is complete with %s: %s", (_n, s, want) => {
    expect(isSetupComplete(s)).toBe(want);
  });

  it("picks the first option whose name is a known one, ignoring case", () => {
    const [quantity, date] = PROCUREMENT_FIELDS;
    const options = [col("Amount"), col("Posting Date", "Date"), col("Qty", "Number")];
    expect(autoPick(options, quantity.names)).toBe("Amount");
    expect(autoPick(options, date.names)).toBe("Posting Date");
    expect(autoPick([col("STOCK", "Number")], MASTER_FIELDS[0].names)).toBe("STOCK");
    expect(autoPick([col("Stockroom")], MASTER_FIELDS[0].names)).toBeNull();
  });

  it("lists procurement columns first and a column of both tables once", () => {
    const union = drilldownUnion({
      procurement_columns: [col("Item"), col("Qty", "Number")],
      sale_columns: [col("Qty", "Number"), col("Customer")],
    });
    expect(union.map((c) => c.name)).toEqual(["Item", "Qty", "Customer"]);
  });
});

describe("graph filter editor", () => {
  it.each([
    ["number", "Number"],
    ["NUMBER", "Number"],
    ["date", "Date"],
    ["Text", "Text"],
    ["integer", "Text"],
  ])("treats a %s column as %s", (type, want) => {
    expect(filterColumnType(type)).toBe(want);
  });

  const text: FilterDraft = {
    column: { Name: "Vendor", ColumnType: "Text" },
    compare: "Contains",
    targets: ["a", "b", "c"],
  };

  it.each<[string, FilterDraft, legacy.XmlColumn, string, string[]]>([
    ["Text with three targets to Number", text, { Name: "Qty", ColumnType: "Number" }, "Equal", []],
    [
      "Number with a number to Date",
      { column: { Name: "Qty", ColumnType: "Number" }, compare: "Greater", targets: ["5"] },
      { Name: "Posted", ColumnType: "Date" },
      "Greater",
      [],
    ],
    [
      "Text with a date text to Date",
      { column: { Name: "Vendor", ColumnType: "Text" }, compare: "Equal", targets: ["2024-01-01"] },
      { Name: "Posted", ColumnType: "Date" },
      "Equal",
      ["2024-01-01"],
    ],
    ["Text to Text", text, { Name: "Buyer", ColumnType: "Text" }, "Contains", ["a", "b", "c"]],
  ])("switching %s keeps what the type allows", (_n, draft, column, compare, targets) => {
    expect(changeFilterColumn(draft, column)).toEqual({ column, compare, targets });
  });

  it("saves only with a column, a target and, when editing, a change", () => {
    const draft: FilterDraft = {
      column: { Name: "Posted", ColumnType: "Date" },
      compare: "EqualOrMore",
      targets: ["2024-01-01"],
    };
    expect(canSaveFilter({ ...draft, column: null }, null)).toBe(false);
    expect(canSaveFilter({ ...draft, targets: [] }, null)).toBe(false);
    expect(canSaveFilter(draft, null)).toBe(true);
    const stored = saveFilter([], draft, null);
    expect(stored).toEqual([
      {
        LogicOperator: "AND",
        Column: { Name: "Posted", ColumnType: "Date" },
        CompareType: "EqualOrMore",
        Target: ["2024-01-01"],
      },
    ]);
    expect(canSaveFilter(draft, stored[0])).toBe(false);
    expect(canSaveFilter({ ...draft, targets: ["2024-02-01"] }, stored[0])).toBe(true);
  });

  it("replaces the edited criterion at its place", () => {
    const a: legacy.XmlCriterion = {
      LogicOperator: "AND",
      Column: { Name: "A", ColumnType: "Text" },
      CompareType: "Equal",
      Target: ["x"],
    };
    const b = { ...a, Column: { Name: "B", ColumnType: "Text" } };
    const next = saveFilter(
      [a, b],
      { column: { Name: "C", ColumnType: "Number" }, compare: "Less", targets: ["3"] },
      0,
    );
    expect(next.map((c) => c.Column.Name)).toEqual(["C", "B"]);
  });

  it("summarises and labels criteria", () => {
    expect(
      filterSummary({ column: { Name: "Qty", ColumnType: "Number" }, compare: "EqualOrMore", targets: ["5"] }),
    ).toBe("Include in graph where `Qty` >= {5}");
    const c = (t: string[]): legacy.XmlCriterion => ({
      LogicOperator: "AND",
      Column: { Name: "V", ColumnType: "Text" },
      CompareType: "NotEqual",
      Target: t,
    });
    expect(chipText(c(["a"]))).toBe("!=\u00a0a");
    expect(chipText(c(["a", "b", "c"]))).toBe("(3)");
  });
});

describe("transaction columns dialog", () => {
  const available = [col("Item"), col("Qty", "Number"), col("Date", "Date")];
  it.each([
    ["nothing saved: every column in its order", [], ["Item", "Qty", "Date"]],
    [
      "saved columns in their order, gone ones dropped",
      [
        { Name: "Date", ColumnType: "Text" },
        { Name: "Gone", ColumnType: "Text" },
        { Name: "Item", ColumnType: "Text" },
      ],
      ["Date", "Item"],
    ],
  ])("starts with %s", (_n, saved, want) => {
    const list = initialShownColumns(available, saved);
    expect(list.map((c) => c.name)).toEqual(want);
    expect(list.every((c) => available.includes(c))).toBe(true); // the types of the drill-down tables
  });

  it("compares lists by names and order", () => {
    expect(sameColumns(available, [...available])).toBe(true);
    expect(sameColumns(available, [available[1], available[0], available[2]])).toBe(false);
    expect(sameColumns(available, available.slice(1))).toBe(false);
  });
});
