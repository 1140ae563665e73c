import { describe, expect, it } from "vitest";
import {
  checkFormula,
  emptyFormula,
  formulaMarks,
  formulaRecord,
  localMessage,
  splitMessage,
} from "../../domain/formulaCheck";
import { completionRange, formulaOptions, functionSnippet } from "./completion";
import { documentation, findFunction, signature } from "../../domain/formulaFunctions";

const COLUMNS = ["A", "B", "Sales", "Cost (EUR)"];

describe("local check", () => {
  it.each([
    ["[A]", ""],
    ["[A] + [B] * 2", ""],
    ["-[A] + 2", ""],
    ["(-[A] + 2) / 3", ""],
    // A minus after an operand is an operator, so a second one in a row is refused.
    ["[A] - -2", "Operator '-' must be between two operands"],
    ["Round (2.5)", ""],
    ["round([A])", ""],
    ["If([A] > 0, 'x', \"y\")", ""],
    ["[Cost (EUR)] * 2", ""],
    ["[A", "Expected ] at position 3"],
    ['[A] + "abc', 'Expected " at position 11'],
    ["[A] + 'a\\'b", "Expected ' at position 12"],
    ["[Nope] + 1", "Column 'Nope' does not exist or is not available"],
    ["Foo(1)", "Function 'Foo' does not exist"],
    // The later splitting problem replaces the earlier one.
    ["Foo([Nope])", "Column 'Nope' does not exist or is not available"],
    ["[A] * * 2", "Operator '*' must be between two operands"],
    ["[A] +", "Operator '+' must be between two operands"],
    ["* [A]", "Unexpected operator '*'"],
    ["([A] + )", "Operator '+' must be between two operands"],
    ["[A] 2", "Missing operator between operands"],
    ["([A]) (2)", "Missing operator between operands"],
    ["(1+2", "Left and right parentheses doesn't match"],
    ["1+2)(", "Missing operator between operands"],
    ["(+1)", "Unexpected operator '+'"],
    ["1+2)", "Left and right parentheses doesn't match"],
    ["{1+2", "Left and right parentheses doesn't match"],
  ])("%s gives %j", (text, message) => {
    expect(checkFormula(text, COLUMNS)).toBe(message);
  });

  it.each([
    ["", false, "Empty formula not allowed."],
    ["   ", false, "Empty formula not allowed."],
    ["", true, ""],
    ["[A] 2", true, "Missing operator between operands"],
  ])("empty text %j (empty allowed: %s) gives %j", (text, allowEmpty, message) => {
    expect(localMessage(text, COLUMNS, allowEmpty)).toBe(message);
  });

  it("splitting alone ignores operator and parenthesis problems", () => {
    expect(splitMessage("[A] * * (2", COLUMNS)).toBe("");
    expect(splitMessage("Bar(2)", COLUMNS)).toBe("Function 'Bar' does not exist");
  });
});

describe("marks", () => {
  it("marks unknown and empty references and undefined calls, not columns with parentheses", () => {
    const text = "[Nope] + [ ] + Foo(1) + [Cost (EUR)] + sqrt(4)";
    const marks = formulaMarks(text, COLUMNS).map((m) => [m.owner, m.message, text.slice(m.from, m.to)]);
    expect(marks).toEqual([
      ["ombrel-columns", "Unknown column: Nope", "[Nope]"],
      ["ombrel-columns", "Unknown column: (empty)", "[ ]"],
      ["ombrel-functions", "Undefined function: Foo", "Foo"],
    ]);
  });
});

describe("stored record", () => {
  it.each([
    [
      "[A] + [A]",
      "X1 + X2",
      [
        ["X1", "A"],
        ["X2", "A"],
      ],
    ],
    [
      "([Days Available mo.]/[30 Days])*100",
      "(X1/X2)*100",
      [
        ["X1", "Days Available mo."],
        ["X2", "30 Days"],
      ],
    ],
    ["Now() - 3", "Now() - 3", []],
  ])("%s is stored as %s", (text, expression, pairs) => {
    const r = formulaRecord(emptyFormula("F"), text);
    expect(r.Name).toBe("F");
    expect(r.FormulaString).toBe(text);
    expect(r.FormulaExpression).toBe(expression);
    expect(r.Values.map((v) => [v.Key, v.Value])).toEqual(pairs);
  });
});

describe("functions", () => {
  it.each([
    ["MRound", "MRound(X: Number, M: Number)"],
    ["Maximum", "Maximum(Numbers...)"],
    ["CountIf", "CountIf(Numbers..., Cond: Boolean Expression)"],
    ["FileDate", "FileDate()"],
  ])("signature of %s", (name, text) => {
    expect(signature(findFunction(name)!)).toBe(text);
  });

  it("documents a function with its description and examples", () => {
    expect(documentation(findFunction("ceil")!)).toBe(
      "\nReturns least integer value greater than or equal to X\nExample:\n    Ceil(3.1) = 4\n    Ceil(-4.6) = -4\n",
    );
  });

  it.each([
    ["MRound", "MRound(${1:X: Number},${2:M: Number})${}"],
    ["Rnd", "Rnd()${}"],
    ["If", "If(\n\t${1:Exp: Boolean},\n\t${2:A: Expression},\n\t${3:B: Expression}\n)${}"],
  ])("%s inserts its snippet", (name, text) => {
    expect(functionSnippet(findFunction(name)!)).toBe(text);
  });
});

describe("completion", () => {
  it.each([
    // text with | as the cursor, replaced text, columns only
    ["[|", "[", true],
    ["[A] + [|", "[", true],
    ["[Sal|]", "[Sal]", false],
    ["[S|al] + 1", "[Sal]", false],
    ["[Sales Un|", "[Sales Un", false],
    ["Rou|", "Rou", false],
    ["[A] + ro|", "ro", false],
    ["[A]|", "", false],
  ])("%j replaces %j", (marked, replaced, columnsOnly) => {
    const pos = marked.indexOf("|");
    const text = marked.replace("|", "");
    const r = completionRange(text, pos);
    expect(text.slice(r.from, r.to)).toBe(replaced);
    expect(r.columnsOnly).toBe(columnsOnly);
  });

  it("keeps an offered list while typing goes on within the reference or word, and asks again past it", () => {
    const cases: [string, string, boolean][] = [
      // text with | as the cursor when the list was offered, text replaced once more is typed, still valid
      ["[|", "[Sto", true],
      ["[|", "[Sales Un", true],
      ["[Sto|", "[Stock]", true],
      ["[Sto|", "[Stock] ", false],
      ["[Sto|", "[Stock][", false],
      ["ro|", "Round", true],
      ["ro|", "Round(", false],
      ["|", "[", false],
    ];
    for (const [marked, grown, valid] of cases) {
      const pos = marked.indexOf("|");
      const r = completionRange(marked.replace("|", ""), pos);
      expect(r.validFor.test(grown), `${marked} -> ${grown}`).toBe(valid);
    }
  });

  it("offers columns only after a bracket, with their kinds", () => {
    const cols = [
      { name: "Sales", type: "Number" },
      { name: "Margin", type: "Number" },
      { name: "Last sale", type: "Date" },
    ];
    const isCalc = (n: string) => n === "Margin";
    const only = formulaOptions(cols, true, isCalc);
    expect(only.map((o) => [o.label, o.apply, o.kind])).toEqual([
      ["Sales", "[Sales]", "number"],
      ["Margin", "[Margin]", "calculated"],
      ["Last sale", "[Last sale]", "column"],
    ]);
    const all = formulaOptions(cols, false, isCalc);
    expect(all[0]).toMatchObject({ label: "Sqrt", detail: "Function" });
    expect(all.slice(-3).map((o) => o.label)).toEqual(["Sales", "Margin", "Last sale"]);
  });
});
