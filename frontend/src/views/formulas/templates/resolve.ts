// Mapping a template's required columns to the project's columns, and creating the
// columns a template needs from their own templates first.

import type { legacy } from "../../../bridge/records";
import type { CalculatedColumn } from "../../../domain/formulaColumns";
import type { FormulaTemplate, RequiredColumn } from "./templates";

/** Required column name to the chosen project column (absent or "" when none). */
export type Mapping = Readonly<Record<string, string | undefined>>;

const mapped = (m: Mapping, name: string) => (m[name] ?? "") !== "";

/** Whether each column is mapped, or can be made by a template whose own columns are met in turn. */
export function requirementMet(
  required: readonly RequiredColumn[],
  mapping: Mapping,
  templates: readonly FormulaTemplate[],
  seen: ReadonlySet<string> = new Set(),
): boolean {
  const names = new Set(required.map((r) => r.name));
  return required.every((r) => {
    if (mapped(mapping, r.name)) return true;
    if (!r.is_template || seen.has(r.name)) return false;
    const t = templates.find((x) => x.name === r.name);
    if (!t) return false;
    const rest = t.requiredColumns.filter((c) => !names.has(c.name));
    return requirementMet(rest, mapping, templates, new Set([...seen, r.name]));
  });
}

export function allMapped(required: readonly RequiredColumn[], mapping: Mapping): boolean {
  return required.every((r) => mapped(mapping, r.name));
}

export interface ResolveContext {
  templates: readonly FormulaTemplate[];
  calculatedExists(name: string): boolean;
  /** Creates (and evaluates) a column from a template under the template's name. */
  createFromTemplate(template: FormulaTemplate, mapping: Mapping): Promise<void>;
}

/** The template's formula with each required column replaced by its mapping or its created column. */
export async function resolveFormula(
  template: FormulaTemplate,
  mapping: Mapping,
  ctx: ResolveContext,
): Promise<legacy.XmlFormula> {
  const f: legacy.XmlFormula = structuredClone(template.defaultFormula);
  for (const r of template.requiredColumns) {
    let replacement = mapping[r.name] ?? "";
    if (replacement === "") {
      if (!r.is_template) throw new Error(`No column replacement selected for ${r.name}`);
      const t = ctx.templates.find((x) => x.name === r.name);
      if (!t) throw new Error(`Template not found for ${r.name}`);
      if (!ctx.calculatedExists(t.name)) await ctx.createFromTemplate(t, mapping);
      replacement = t.name;
    }
    f.FormulaString = f.FormulaString.replaceAll(`[${r.name}]`, `[${replacement}]`);
    f.Values = f.Values.map((v) => (v.Value === r.name ? { ...v, Value: replacement } : v));
  }
  return f;
}

/** The calculated column a template creates. */
export function templateColumn(template: FormulaTemplate, name: string, formula: legacy.XmlFormula): CalculatedColumn {
  const n = name.trim() === "" ? template.name : name;
  return {
    Name: n,
    TemplateName: template.name,
    Column: { Name: "", ColumnType: "" },
    DefaultFormula: { ...formula, Name: n },
    Values: [],
    PerCategory: template.perCategory,
  };
}
