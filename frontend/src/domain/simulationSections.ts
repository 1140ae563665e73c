// The edited state of a formula simulation column: comparison with the stored column,
// whether saving is allowed, and the element that a save writes.

import type { legacy } from "../bridge/records";

export type CalcColumn = legacy.XmlElementTypeCalculatedColumn;
export type PerValueFormula = legacy.XmlAdvancedFormulaValue;

export const NO_COLUMN: legacy.XmlColumn = { Name: "", ColumnType: "None" };

/** One formula section's edited state. */
export interface Section {
  element: CalcColumn;
  invalidName: boolean;
}

export const hasPerValueColumn = (c: legacy.XmlColumn | null | undefined) => !!c && !!c.Name && c.ColumnType !== "None";

export function perValueFormula(section: string, key: string, text: string): PerValueFormula {
  return {
    Key: key,
    Formula: { Name: `${section}_${key}_formula`, FormulaString: text, FormulaExpression: "", Values: [] },
  };
}

/** The section state as the stored column holds it. */
export function sectionFromColumn(c: CalcColumn): Section {
  const element = structuredClone(c);
  element.Column = element.Column?.Name ? element.Column : { ...NO_COLUMN };
  element.Values = element.Values ?? [];
  return { element, invalidName: false };
}

function normalisedValues(values: PerValueFormula[] | null | undefined): [string, string][] {
  return (values ?? [])
    .map((v): [string, string] => [v.Key, v.Formula?.FormulaString ?? ""])
    .filter(([, f]) => f !== "")
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}

const columnKey = (c: legacy.XmlColumn | null | undefined) =>
  hasPerValueColumn(c) ? `${c!.Name}\u0000${c!.ColumnType}` : "";

/** True when the edited section differs from its stored column. */
export function sectionDiffers(edited: CalcColumn, stored: CalcColumn): boolean {
  if (edited.Name !== stored.Name) return true;
  if (columnKey(edited.Column) !== columnKey(stored.Column)) return true;
  if ((edited.DefaultFormula?.FormulaString ?? "") !== (stored.DefaultFormula?.FormulaString ?? "")) return true;
  const flag = (c: CalcColumn) => (hasPerValueColumn(c.Column) ? false : !!c.PerCategory);
  if (flag(edited) !== flag(stored)) return true;
  return JSON.stringify(normalisedValues(edited.Values)) !== JSON.stringify(normalisedValues(stored.Values));
}

/** Nothing to save: the default value and every per-value value are empty. */
export function isBlank(c: CalcColumn): boolean {
  return (c.DefaultFormula?.FormulaString ?? "") === "" && normalisedValues(c.Values).length === 0;
}

/** Whether saving is refused; a matrix primary is never refused here. */
export function saveRefused(
  primary: Section | null,
  secondary: Section | null,
  primaryIsMatrix: boolean,
  secondaryIsFormula: boolean,
): boolean {
  if (primaryIsMatrix) return false;
  if (!primary || primary.element.Name === "" || primary.invalidName || isBlank(primary.element)) return true;
  if (secondaryIsFormula && secondary) {
    if (secondary.element.Name === "" || secondary.invalidName || isBlank(secondary.element)) return true;
  }
  return false;
}

/** The element a save writes: non-empty per-value formulas sorted by key. */
export function elementToSave(edited: CalcColumn, stored: CalcColumn | undefined): CalcColumn {
  const perValue = hasPerValueColumn(edited.Column);
  const values = (edited.Values ?? [])
    .filter((v) => (v.Formula?.FormulaString ?? "") !== "")
    .sort((a, b) => (a.Key < b.Key ? -1 : a.Key > b.Key ? 1 : 0));
  return {
    ...(stored ?? edited),
    Name: edited.Name,
    Column: perValue ? edited.Column : { ...NO_COLUMN },
    DefaultFormula: edited.DefaultFormula,
    PerCategory: perValue ? false : !!edited.PerCategory,
    Values: values,
  };
}

/** Per-value formulas for the values of a newly chosen column, keeping the stored ones of the same column. */
export function perValueFormulas(
  section: string,
  values: string[],
  column: legacy.XmlColumn,
  stored: CalcColumn | undefined,
): PerValueFormula[] {
  const same = stored && stored.Column?.Name === column.Name;
  return values.map((v) => {
    const kept = same ? stored!.Values?.find((x) => x.Key === v) : undefined;
    return kept ? structuredClone(kept) : perValueFormula(section, v, "");
  });
}

export type SliderChoice = "service" | "inventory" | "custom" | "none";

const sameSlider = (a: { enabled: boolean; min: number; max: number; step: number }, b: typeof a) =>
  a.enabled === b.enabled && a.min === b.min && a.max === b.max && a.step === b.step;

/** The slider dialog's choice for settings: a preset when equal to it, else custom or no slider. */
export function sliderChoice(c: { enabled: boolean; min: number; max: number; step: number }): SliderChoice {
  if (!c.enabled) return "none";
  if (sameSlider(c, { enabled: true, min: 50, max: 100, step: 0.5 })) return "service";
  if (sameSlider(c, { enabled: true, min: 0, max: 365, step: 1 })) return "inventory";
  return "custom";
}
