// What the completion replaces at the cursor and what it offers there.

import {
  argumentText,
  documentation,
  FORMULA_FUNCTIONS,
  type FormulaFunctionInfo,
} from "../../domain/formulaFunctions";

export interface CompletionRange {
  from: number;
  to: number;
  /** Only column references are offered (the cursor follows a "["). */
  columnsOnly: boolean;
  /**
   * What the replaced text may become by further typing while the offered list stays
   * valid: the list is then filtered, not asked for again (a list being asked for
   * cannot be accepted).
   */
  validFor: RegExp;
}

const REFERENCE_TEXT = /^\[[^[\]\n]*\]?$/;
const WORD_TEXT = /^[A-Za-z0-9_$]*$/;

/**
 * The range a chosen item replaces: a whole bracketed reference around the
 * cursor, an open reference still being typed, a lone "[", or the word before
 * the cursor.
 */
export function completionRange(text: string, pos: number): CompletionRange {
  const lineStart = text.lastIndexOf("\n", pos - 1) + 1;
  const lineEndAt = text.indexOf("\n", pos);
  const lineEnd = lineEndAt < 0 ? text.length : lineEndAt;
  const c = text[pos - 1] ?? "";
  const open = text.lastIndexOf("[", pos - 1);
  if (open >= lineStart) {
    const close = text.indexOf("]", open);
    const columnsOnly = c === "[";
    if (close >= pos && close < lineEnd) return { from: open, to: close + 1, columnsOnly, validFor: REFERENCE_TEXT };
    // An open reference ("[Sales Un") is replaced from its bracket on.
    if (close < 0 || close >= lineEnd) return { from: open, to: pos, columnsOnly, validFor: REFERENCE_TEXT };
  }
  let from = pos;
  while (from > lineStart && /[A-Za-z0-9_$]/.test(text[from - 1])) from--;
  return { from, to: pos, columnsOnly: false, validFor: WORD_TEXT };
}

export type ColumnKind = "calculated" | "number" | "column";

export interface FormulaColumn {
  name: string;
  type: string;
}

/** The snippet a function inserts: numbered argument fields and a final stop after ")". */
export function functionSnippet(f: FormulaFunctionInfo): string {
  const field = (i: number, text: string) => `\${${i}:${text.replace(/[{}\\]/g, (m) => `\\${m}`)}}`;
  if (f.name === "If") {
    const [a, b, c] = f.arguments.map(argumentText);
    return `If(\n\t${field(1, a)},\n\t${field(2, b)},\n\t${field(3, c)}\n)\${}`;
  }
  if (f.arguments.length === 0) return `${f.name}()\${}`;
  return `${f.name}(${f.arguments.map((a, i) => field(i + 1, argumentText(a))).join(",")})\${}`;
}

export interface FormulaOption {
  label: string;
  /** Text inserted (a snippet for functions). */
  apply: string;
  /** Text the typed word is matched against. */
  filter: string;
  detail: string;
  kind: "function" | ColumnKind;
  info?: string;
  snippet: boolean;
}

export function formulaOptions(
  columns: readonly FormulaColumn[],
  columnsOnly: boolean,
  isCalculated: (name: string) => boolean,
): FormulaOption[] {
  const cols: FormulaOption[] = columns.map((c) => ({
    label: c.name,
    apply: `[${c.name}]`,
    filter: `[${c.name}]`,
    detail: c.type,
    kind: isCalculated(c.name) ? "calculated" : c.type === "Number" ? "number" : "column",
    snippet: false,
  }));
  if (columnsOnly) return cols;
  const fns: FormulaOption[] = FORMULA_FUNCTIONS.map((f) => ({
    label: f.name,
    apply: functionSnippet(f),
    filter: f.name,
    detail: "Function",
    kind: "function",
    info: documentation(f),
    snippet: true,
  }));
  return [...fns, ...cols];
}
