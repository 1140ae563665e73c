import { describe, expect, it } from "vitest";
import {
  isPlainNumber,
  localNumberText,
  parseLocalNumber,
  readEntry,
  readNumberSearch,
  sameNumber,
  type EntryRules,
  type NumberFormat,
} from "./localNumbers";

const COMMA: NumberFormat = { decimal: ",", thousands: "." };
const POINT: NumberFormat = { decimal: ".", thousands: "," };

describe("numbers in the project's format", () => {
  // A stored plain number is shown so that the field reads it back as the same number.
  it.each([
    ["2.5", COMMA, "2,5"],
    ["1000.5", COMMA, "1000,5"],
    ["1e3", COMMA, "1000"],
    ["1.5e-7", POINT, "0.00000015"],
    ["-2.5E+2", COMMA, "-250"],
    [".5", COMMA, "0,5"],
    ["5.", POINT, "5"],
    ["+7", POINT, "7"],
    ["2,5", COMMA, "2,5"], // no plain number: as stored
    ["abc", POINT, "abc"],
  ])("shows the stored %j as %j", (stored, format, shown) => {
    expect(localNumberText(stored, format)).toBe(shown);
    if (isPlainNumber(stored)) expect(parseLocalNumber(shown, format)).toBe(Number(stored));
  });

  it.each([
    [">1.000", COMMA, ">1000"],
    [" >= 1.000,5 ", COMMA, ">=1000.5"],
    ["<2,5", COMMA, "<2.5"],
    ["=-3", POINT, "=-3"],
    ["1,000", POINT, "1000"],
    [">", POINT, ">"], // no value: as typed, filtering nothing
    ["", POINT, ""],
    [">2,5", POINT, null],
    ["=>5", POINT, null],
    ["abc", COMMA, null],
  ])("reads the filter %j as %j", (typed, format, sent) => {
    expect(readNumberSearch(typed, format)).toBe(sent);
  });
});

describe("a Number field's text", () => {
  // what the field stores, or the words that refuse the text
  it.each<[string, NumberFormat, EntryRules, string]>([
    ["1.000,5", COMMA, {}, "1000.5"],
    [" -2,5 ", COMMA, {}, "-2.5"],
    ["1.000", POINT, { whole: true }, "1"],
    ["1.000", COMMA, { whole: true }, "1000"],
    ["2,5", COMMA, { whole: true }, "Not a whole number: write it as 1.234"],
    ["1,000.5", POINT, { whole: true }, "Not a whole number: write it as 1,234"],
    ["2,5", POINT, {}, "Not a number: write numbers as 1,234.5"],
    ["", POINT, {}, "Enter a number"],
    ["  ", COMMA, { emptyValue: "" }, ""],
    ["", COMMA, { emptyValue: "0", whole: true }, "0"],
  ])("%j in %o with %o reads as %j", (text, format, rules, want) => {
    const read = readEntry(text, format, rules);
    expect(read.plain ?? read.refusal).toBe(want);
  });

  it.each([
    ["1000", "1e3", true],
    ["1000", "1000.0", true],
    ["", "", true],
    ["", "0", false],
    ["abc", "abc", true],
    ["2", "2.5", false],
  ])("counts %j and %j as the same number: %s", (a, b, same) => {
    expect(sameNumber(a, b)).toBe(same);
  });
});
