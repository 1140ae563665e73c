// Calculated ("formula") columns as the page reasons about them: references, closures,
// local errors, and the column an editor builds.

import type { legacy } from "../bridge/records";
import { splitMessage } from "./formulaCheck";

export type CalculatedColumn = legacy.XmlElementTypeCalculatedColumn;

/** The bracketed column names of a text, in order, repeats kept. */
export function formulaReferences(text: string): string[] {
  let t = text ?? "";
  while (t.includes("[[") || t.includes("]]")) t = t.replaceAll("[[", "[").replaceAll("]]", "]");
  return [...t.matchAll(/\[([^[]*?)\]/g)].map((m) => m[1]);
}

/** The distinct names a column's default and per-value formulas refer to. */
export function calculatedColumnReferences(c: CalculatedColumn): string[] {
  const texts = [c.DefaultFormula?.FormulaString ?? "", ...(c.Values ?? []).map((v) => v.Formula?.FormulaString ?? "")];
  return [...new Set(texts.flatMap(formulaReferences))];
}

export function usesColumn(c: CalculatedColumn, name: string): boolean {
  return calculatedColumnReferences(c).includes(name);
}

/** Lower-cased names of everything a calculated column needs, following calculated columns. */
export function formulaColumnClosure(name: string, columns: readonly CalculatedColumn[]): Set<string> {
  const byName = new Map(columns.map((c) => [c.Name.toLowerCase(), c]));
  const seen = new Set<string>();
  const walk = (n: string) => {
    const c = byName.get(n.toLowerCase());
    if (!c) return;
    for (const r of calculatedColumnReferences(c)) {
      const lr = r.toLowerCase();
      if (seen.has(lr)) continue;
      seen.add(lr);
      walk(lr);
    }
  };
  walk(name);
  return seen;
}

/** Local errors of a column: "defaultFormula" and per-value keys to messages; empty when none. */
export function formulaColumnErrors(c: CalculatedColumn, available: readonly string[]): Record<string, string> {
  const out: Record<string, string> = {};
  const def = c.DefaultFormula?.FormulaString ?? "";
  const defMsg = splitMessage(def, available);
  if (defMsg) out.defaultFormula = defMsg;
  else if (def.trim() === "") out.defaultFormula = "Default formula can not be empty.";
  for (const v of c.Values ?? []) {
    const m = splitMessage(v.Formula?.FormulaString ?? "", available);
    if (m) out[v.Key] = m;
  }
  return out;
}

/** The calculated columns named in a dependency error: the text after "- column:" on each line. */
export function columnsInDependencyError(text: string | null): string[] {
  if (!text) return [];
  const out: string[] = [];
  for (const line of text.split("\n")) {
    const at = line.indexOf("- column:");
    if (at < 0) continue;
    out.push(
      line
        .slice(at + "- column:".length)
        .replace(/\s+\([^)]*\)\s*$/, "")
        .trim(),
    );
  }
  return out;
}

/** Each sentence starts with a capital letter. */
export function capitaliseSentences(text: string): string {
  return text.replace(/(^|[.!?]\s+|\n\s*)([a-z])/g, (_m, pre: string, ch: string) => pre + ch.toUpperCase());
}

const nonEmpty = (v: legacy.XmlAdvancedFormulaValue) => (v.Formula?.FormulaString ?? "").trim() !== "";

/** Per-value formulas as stored: without empty ones, by key. */
export function storedValues(values: readonly legacy.XmlAdvancedFormulaValue[]): legacy.XmlAdvancedFormulaValue[] {
  return values.filter(nonEmpty).sort((a, b) => (a.Key < b.Key ? -1 : a.Key > b.Key ? 1 : 0));
}

/** Whether an edited column differs from the stored one. */
export function columnChanged(edited: CalculatedColumn, stored: CalculatedColumn): boolean {
  const strip = (c: CalculatedColumn) => ({
    Name: c.Name,
    Column: c.Column?.Name ?? "",
    Default: c.DefaultFormula?.FormulaString ?? "",
    PerCategory: !!c.PerCategory,
    Values: storedValues(c.Values ?? []).map((v) => [v.Key, v.Formula.FormulaString]),
  });
  return JSON.stringify(strip(edited)) !== JSON.stringify(strip(stored));
}

/** A new, empty calculated column. */
export function newCalculatedColumn(): CalculatedColumn {
  return {
    Name: "",
    TemplateName: "",
    Column: { Name: "", ColumnType: "" },
    DefaultFormula: { Name: "", FormulaString: "", FormulaExpression: "", Values: [] },
    Values: [],
    PerCategory: false,
  };
}

/** The column saved from an editor's state. */
export function buildColumn(edited: CalculatedColumn, templateName: string): CalculatedColumn {
  const perValue = (edited.Column?.Name ?? "") !== "";
  return {
    Name: edited.Name,
    TemplateName: templateName,
    Column: perValue ? edited.Column : { Name: "", ColumnType: "" },
    DefaultFormula: { ...edited.DefaultFormula, Name: edited.Name },
    Values: perValue ? (edited.Values ?? []).filter(nonEmpty) : [],
    PerCategory: perValue ? false : !!edited.PerCategory,
  };
}
