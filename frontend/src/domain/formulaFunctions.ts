// The functions of the formula language as the editor offers and explains them.

export interface FormulaArgument {
  name: string;
  type: string;
}

export interface FormulaFunctionInfo {
  name: string;
  description: string;
  /** One or more example lines. */
  example: string[];
  arguments: FormulaArgument[];
}

const num = (name: string): FormulaArgument => ({ name, type: "Number" });
const many: FormulaArgument = { name: "Numbers", type: "Multiple Numbers" };
const cond: FormulaArgument = { name: "Cond", type: "Boolean Expression" };

// Days from 1 January 1900 (local time) to now, whole days, as the engine counts them.
function daysSince1900(now: Date): number {
  const start = new Date(1900, 0, 1);
  return Math.floor((now.getTime() - start.getTime()) / 86_400_000);
}

const loadedAt = new Date();
const randomAtLoad = Math.random();

export const FORMULA_FUNCTIONS: readonly FormulaFunctionInfo[] = [
  { name: "Sqrt", arguments: [num("X")], description: "Returns the square root of X.", example: ["Sqrt(2) = 1.4142"] },
  { name: "Abs", arguments: [num("X")], description: "Returns the absolute value of X", example: ["Abs(-5.2) = 5.2"] },
  {
    name: "Round",
    arguments: [num("X")],
    description: "Returns the nearest integer, rounding half away from zero",
    example: ["Round(-1.6) = -2"],
  },
  {
    name: "Ceil",
    arguments: [num("X")],
    description: "Returns least integer value greater than or equal to X",
    example: ["Ceil(3.1) = 4", "Ceil(-4.6) = -4"],
  },
  {
    name: "Floor",
    arguments: [num("X")],
    description: "Returns the greatest integer value less than or equal to X",
    example: ["Floor(3.9) = 3", "Floor(-4.6) = -5"],
  },
  { name: "Trunc", arguments: [num("X")], description: "Returns integer value of X", example: ["Trunc(4.5) = 4"] },
  {
    name: "MRound",
    arguments: [num("X"), num("M")],
    description: "Returns X rounded to the nearest multiple of M",
    example: ["MRound(54, 20) = 60"],
  },
  {
    name: "MFloor",
    arguments: [num("X"), num("M")],
    description: "Returns X rounded down to the nearest multiple of M",
    example: ["MFloor(54, 20) = 40"],
  },
  {
    name: "MCeil",
    arguments: [num("X"), num("M")],
    description: "Returns X rounded up to the nearest multiple of M",
    example: ["MCeil(54, 20) = 60"],
  },
  {
    name: "Maximum",
    arguments: [many],
    description: "Returns the maximum of the provided numbers",
    example: ["Maximum(1, 3, 7, -5, 2) = 7"],
  },
  {
    name: "Minimum",
    arguments: [many],
    description: "Returns the minimum of the provided numbers",
    example: ["Minimum(1, 3, 7 -5, 2) = -5"],
  },
  {
    name: "Average",
    arguments: [many],
    description: "Returns the average of the provided numbers",
    example: ["Average(1, 3, 7 -5, 2) = 1.6"],
  },
  {
    name: "CountIf",
    arguments: [many, cond],
    description: "Returns how many Numbers satisfies the condition Cond",
    example: ["CountIf(1, 2, 3, 4, 5, >3) = 2"],
  },
  {
    name: "SumIf",
    arguments: [many, cond],
    description: "Returns sum of the numbers satisfying the condition Cond",
    example: ["SumIf(1, 2, 3, 4, 5, <4) = 6"],
  },
  {
    name: "StdDev",
    arguments: [many],
    description: "Returns the Standard Deviation of the provided Numbers",
    example: ["StdDev(1, 3, 7, -5, 2) = 4.34"],
  },
  {
    name: "If",
    arguments: [
      { name: "Exp", type: "Boolean" },
      { name: "A", type: "Expression" },
      { name: "B", type: "Expression" },
    ],
    description: "Returns A if Exp evaluates to true, otherwise returns B",
    example: ["If(2<1, [Order Lines], [Revenue]) = [Revenue]"],
  },
  {
    name: "AND",
    arguments: [
      { name: "A", type: "Boolean" },
      { name: "B", type: "Boolean" },
    ],
    description: "Returns true if A and B are true otherwise false",
    example: ["AND(1=1, 1>2) = 0 (false)", "AND(1=1, 1<2) = 1 (true)"],
  },
  {
    name: "OR",
    arguments: [
      { name: "A", type: "Boolean" },
      { name: "B", type: "Boolean" },
    ],
    description: "Returns true if A or B are true otherwise false",
    example: ["OR(1=4, 1>2) = 0 (false)", "OR(1=4, 1<2) = 1 (true)"],
  },
  {
    name: "FileDate",
    arguments: [],
    description: "Returns days between 1900-01-01 + 1 and last file modification",
    example: ["FileDate() = 40209"],
  },
  {
    name: "ImportDate",
    arguments: [],
    description: "Returns days between 1900-01-01 + 1 and last import date",
    example: ["ImportDate() = 40210"],
  },
  {
    name: "Now",
    arguments: [],
    description: "Returns days since 1900-01-01 till today + 1",
    example: [`Now() = ${daysSince1900(loadedAt)}`],
  },
  {
    name: "Days",
    arguments: [{ name: "Timestamp", type: "Timestamp" }],
    description: "Returns days since 1900-01-01 till a given date + 1",
    example: ['Days("1900-01-02") = 2'],
  },
  {
    name: "Exp",
    arguments: [num("X")],
    description: "Returns the base-e exponential of X",
    example: ["Exp(2.4) = 11.0232"],
  },
  {
    name: "Ln",
    arguments: [num("X")],
    description: "Returns the natural logarithm of X",
    example: ["Ln(11) = 2.3979"],
  },
  { name: "Log", arguments: [num("X")], description: "Returns the decimal logarithm of X", example: ["Log(1000) = 3"] },
  {
    name: "LogN",
    arguments: [num("N"), num("X")],
    description: "Returns the base N logarithm of X",
    example: ["LogN(2, 32) = 5"],
  },
  { name: "Mod", arguments: [num("X"), num("N")], description: "Returns X modulo N", example: ["Mod(17, 5) = 2"] },
  {
    name: "Pow",
    arguments: [num("X"), num("N")],
    description: "Returns X raised to the power of N",
    example: ["Pow(1.5, 3) = 3.375"],
  },
  {
    name: "Rnd",
    arguments: [],
    description: "Returns a pseudo random number [0.0, 1.0)",
    example: [`Rnd() = ${randomAtLoad}`],
  },
  {
    name: "Sign",
    arguments: [num("X")],
    description: "Returns 0.0 if X == 0.0, returns 1.0 of X > 0.0, otherwise returns -1.0",
    example: ["Sign(3.2) = 1", "Sign(-3.2) = -1", "Sign(0) = 0"],
  },
  { name: "Sqr", arguments: [num("X")], description: "Returns X * X", example: ["Sqr(-1.5) = 2.25"] },
  {
    name: "Val",
    arguments: [{ name: "S", type: "Text" }],
    description: "Converts S to a number",
    example: ['Val("2.5") = 2.5'],
  },
  {
    name: "ZScore",
    arguments: [num("P")],
    description: "Returns Z-score of the provided percentage",
    example: ["ZScore(95) = 1.65"],
  },
];

const BY_LOWER_NAME = new Map(FORMULA_FUNCTIONS.map((f) => [f.name.toLowerCase(), f]));

/** The function of that name, ignoring case. */
export function findFunction(name: string): FormulaFunctionInfo | undefined {
  return BY_LOWER_NAME.get(name.toLowerCase());
}

/** One argument as the signature shows it. */
export function argumentText(a: FormulaArgument): string {
  return a.type === "Multiple Numbers" ? `${a.name}...` : `${a.name}: ${a.type}`;
}

/** "MRound(X: Number, M: Number)", "Maximum(Numbers...)". */
export function signature(f: FormulaFunctionInfo): string {
  return `${f.name}(${f.arguments.map(argumentText).join(", ")})`;
}

/** The help text of a function: description and example, as completion and hover show it. */
export function documentation(f: FormulaFunctionInfo): string {
  return `\n${f.description}\nExample:\n${f.example.map((e) => `    ${e}`).join("\n")}\n`;
}
