// The local check of a formula text: readable messages before the engine sees it,
// the marks drawn in the editor, and the stored record built from the text.

import type { legacy } from "../bridge/records";
import { FORMULA_FUNCTIONS, findFunction } from "./formulaFunctions";

type TokenKind = "column" | "quoted" | "number" | "function" | "operator" | "other" | "blank";

interface Token {
  kind: TokenKind;
  text: string;
}

const isLetter = (c: string) => /[A-Za-z_]/.test(c);
const isDigit = (c: string) => c >= "0" && c <= "9";
const isBlank = (c: string) => /\s/.test(c);

interface Split {
  tokens: Token[];
  message: string;
}

/** Splits a text into tokens; the last problem met while splitting is the message. */
function split(text: string, isColumn: (name: string) => boolean): Split {
  const tokens: Token[] = [];
  let message = "";
  const missing = (what: string) => `Expected ${what} at position ${text.length + 1}`;
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === "[") {
      const end = text.indexOf("]", i + 1);
      if (end < 0) {
        message = missing("]");
        tokens.push({ kind: "column", text: text.slice(i) });
        break;
      }
      const name = text.slice(i + 1, end);
      if (!isColumn(name)) message = `Column '${name}' does not exist or is not available`;
      tokens.push({ kind: "column", text: text.slice(i, end + 1) });
      i = end + 1;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < text.length && !(text[j] === c && text[j - 1] !== "\\")) j++;
      if (j >= text.length) {
        message = missing(c);
        tokens.push({ kind: "quoted", text: text.slice(i) });
        break;
      }
      tokens.push({ kind: "quoted", text: text.slice(i, j + 1) });
      i = j + 1;
    } else if (isDigit(c) || c === ".") {
      let j = i;
      while (j < text.length && (isDigit(text[j]) || text[j] === ".")) j++;
      tokens.push({ kind: "number", text: text.slice(i, j) });
      i = j;
    } else if (isLetter(c)) {
      let j = i;
      while (j < text.length && /[A-Za-z0-9_\s]/.test(text[j])) j++;
      const run = text.slice(i, j).trimEnd();
      if (!findFunction(run)) message = `Function '${run}' does not exist`;
      tokens.push({ kind: "function", text: run });
      i = j;
    } else {
      const kind: TokenKind = isBlank(c) ? "blank" : "+-*/".includes(c) ? "operator" : "other";
      tokens.push({ kind, text: c });
      i++;
    }
  }
  return { tokens, message };
}

const isOperand = (t: Token | undefined) =>
  t !== undefined &&
  (t.kind === "number" || t.kind === "column" || t.kind === "quoted" || t.text === ")" || t.text === "}");
const startsOperand = (t: Token | undefined) =>
  t !== undefined &&
  (t.kind === "number" || t.kind === "column" || t.kind === "quoted" || t.text === "(" || t.text === "{");
const opensGroup = (t: Token | undefined) =>
  t === undefined || t.kind === "operator" || t.text === "(" || t.text === "{";

function sequenceMessage(tokens: Token[]): string {
  const seq = tokens.filter((t) => t.kind !== "blank");
  for (let k = 0; k < seq.length; k++) {
    const t = seq[k];
    const prev = seq[k - 1];
    const next = seq[k + 1];
    if (t.kind === "operator") {
      if (t.text === "-" && opensGroup(prev) && startsOperand(next)) continue;
      if (opensGroup(prev)) return `Unexpected operator '${t.text}'`;
      if (next === undefined || next.kind === "operator" || next.text === ")" || next.text === "}")
        return `Operator '${t.text}' must be between two operands`;
    } else if (isOperand(t) && startsOperand(next)) {
      return "Missing operator between operands";
    }
  }
  return "";
}

function balanced(tokens: Token[]): boolean {
  let round = 0;
  let curly = 0;
  for (const t of tokens) {
    if (t.text === "(") round++;
    else if (t.text === ")") round--;
    else if (t.text === "{") curly++;
    else if (t.text === "}") curly--;
    if (round < 0 || curly < 0) return false;
  }
  return round === 0 && curly === 0;
}

/** The message of the local check, or "" when the text passes. */
export function checkFormula(text: string, columnNames: readonly string[]): string {
  const names = new Set(columnNames);
  const { tokens, message } = split(text, (n) => names.has(n));
  if (message) return message;
  const seq = sequenceMessage(tokens);
  if (seq) return seq;
  return balanced(tokens) ? "" : "Left and right parentheses doesn't match";
}

/** Only the token-splitting part of the check (unknown columns, functions, unclosed texts). */
export function splitMessage(text: string, columnNames: readonly string[]): string {
  const names = new Set(columnNames);
  return split(text, (n) => names.has(n)).message;
}

/** The message shown for a text: empty texts first, then the local check. */
export function localMessage(text: string, columnNames: readonly string[], allowEmpty: boolean): string {
  if (text.trim() === "") return allowEmpty ? "" : "Empty formula not allowed.";
  return checkFormula(text, columnNames);
}

export interface FormulaMark {
  from: number;
  to: number;
  message: string;
  owner: "ombrel-columns" | "ombrel-functions";
}

const REFERENCE = /\[([^\]]*?)\]/g;

/** Error marks: unknown column references and calls of functions that do not exist. */
export function formulaMarks(text: string, columnNames: readonly string[]): FormulaMark[] {
  const names = new Set(columnNames);
  const marks: FormulaMark[] = [];
  for (const m of text.matchAll(REFERENCE)) {
    const name = m[1].trim();
    if (name === "" || !names.has(name)) {
      marks.push({
        from: m.index,
        to: m.index + m[0].length,
        message: `Unknown column: ${name === "" ? "(empty)" : name}`,
        owner: "ombrel-columns",
      });
    }
  }
  // References are blanked so that a column such as "Cost (EUR)" is no call.
  const outside = text.replace(REFERENCE, (r) => " ".repeat(r.length));
  for (const m of outside.matchAll(/([A-Za-z_][A-Za-z0-9_$]*)\s*\(/g)) {
    if (!findFunction(m[1])) {
      marks.push({
        from: m.index,
        to: m.index + m[1].length,
        message: `Undefined function: ${m[1]}`,
        owner: "ombrel-functions",
      });
    }
  }
  return marks;
}

/** The stored form of a text: references become X1, X2, ... in order, each with its own pair. */
export function formulaRecord(current: legacy.XmlFormula, text: string): legacy.XmlFormula {
  const values: legacy.XmlFormulaValue[] = [];
  const expression = text.replace(REFERENCE, (_r, name: string) => {
    values.push({ Key: `X${values.length + 1}`, Value: name });
    return `X${values.length}`;
  });
  return { ...current, FormulaString: text, FormulaExpression: expression, Values: values };
}

export function sameFormula(a: legacy.XmlFormula, b: legacy.XmlFormula): boolean {
  return (
    a.Name === b.Name &&
    a.FormulaString === b.FormulaString &&
    a.FormulaExpression === b.FormulaExpression &&
    (a.Values ?? []).length === (b.Values ?? []).length &&
    (a.Values ?? []).every((v, i) => v.Key === b.Values[i].Key && v.Value === b.Values[i].Value)
  );
}

export function emptyFormula(name: string): legacy.XmlFormula {
  return { Name: name, FormulaString: "", FormulaExpression: "", Values: [] };
}

export const FUNCTION_NAMES = FORMULA_FUNCTIONS.map((f) => f.name);
