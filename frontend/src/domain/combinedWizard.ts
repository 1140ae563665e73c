// Rules of the combined-categorization wizard: naming of pre-categorizations, the state
// derived from an existing group, splitting by column values, validity and the request.

import type { app } from "../bridge/records";
import { abcNames, type Categorization, type Color, type CustomCategory } from "./categories";
import { makeCriterion, withFirstAnd, type Criterion } from "./criteria";
import { deepEqual } from "../format/format";

export type NamingPattern = "suffix" | "prefix" | "none";
export type Setup = app.PreCategorizationSetup;
type Column = { name: string; type: string };

/** Separators offered for the pattern, in the order tried when a group is reopened. */
export const SEPARATORS = ["-", " ", ",", "_", "+", ":", ";", "|"];
export const MAX_NAME_LENGTH = 64;
/** More pre-categorizations make the master's condition deeper than SQLite allows. */
export const MAX_SETUPS = 100;
/** Columns with more distinct values are not offered for splitting. */
export const MAX_SPLIT_VALUES = 50;
export const SPLIT_TYPES = ["Text", "NewABC", "OldABC"];

export const ABC_PALETTE: Color[] = [
  { Red: 165, Green: 226, Blue: 163 },
  { Red: 246, Green: 221, Blue: 29 },
  { Red: 255, Green: 26, Blue: 26 },
];
const WHITE: Color = { Red: 255, Green: 255, Blue: 255 };
const BLACK: Color = { Red: 0, Green: 0, Blue: 0 };

export interface WizardState {
  base: Categorization;
  colorMap: Record<string, Color>;
  /** Setups whose `name` is only the part the user types. */
  setups: Setup[];
  pattern: NamingPattern;
  separator: string;
}

/** Hands a step's edit of the state to the wizard. */
export type WizardChange = (f: (s: WizardState) => WizardState) => void;

export function newWizardState(): WizardState {
  return {
    base: { Name: "New Categorization", Dimensions: [], CustomCategories: [], GroupColumn: "" },
    colorMap: {},
    setups: [],
    pattern: "suffix",
    separator: "-",
  };
}

/** A name field ignores an edit that brings a character the formula language cannot reference. */
export function acceptNameEdit(previous: string, next: string): string {
  return /[[\]`'"]/.test(next) ? previous : next;
}

export function fullName(base: string, pattern: NamingPattern, separator: string, typed: string): string {
  if (pattern === "suffix") return `${base} ${separator} ${typed}`;
  if (pattern === "prefix") return `${typed} ${separator} ${base}`;
  return typed;
}

/** The first separator and pattern whose affix every pre-categorization name carries; else "none". */
export function detectNaming(master: string, names: readonly string[]): { pattern: NamingPattern; separator: string } {
  for (const separator of SEPARATORS) {
    for (const pattern of ["suffix", "prefix"] as const) {
      const affix = fullName(master, pattern, separator, "");
      const fits = (n: string) =>
        n.length > affix.length && (pattern === "suffix" ? n.startsWith(affix) : n.endsWith(affix));
      if (names.every(fits)) return { pattern, separator };
    }
  }
  return { pattern: "none", separator: "-" };
}

function typedPart(name: string, master: string, pattern: NamingPattern, separator: string): string {
  const affix = fullName(master, pattern, separator, "");
  if (pattern === "suffix") return name.slice(affix.length);
  if (pattern === "prefix") return name.slice(0, name.length - affix.length);
  return name;
}

const plainCategories = (c: Categorization) => (c.CustomCategories ?? []).filter((k) => !k.IsExcludeCategory);
const exclusionCategories = (c: Categorization) => (c.CustomCategories ?? []).filter((k) => k.IsExcludeCategory);

/** The wizard's state for an existing group, and the pre-categorizations whose categories differ from the first. */
export function stateFromGroup(
  master: Categorization,
  pres: readonly Categorization[],
): WizardState & { diverging: string[] } {
  const { pattern, separator } = detectNaming(
    master.Name,
    pres.map((p) => p.Name),
  );
  const first = pres[0];
  const base: Categorization = {
    ...structuredClone(master),
    Dimensions: structuredClone(first?.Dimensions ?? []),
    CustomCategories: first ? structuredClone(plainCategories(first)) : [],
  };
  const colorMap: Record<string, Color> = {};
  for (const { name } of abcNames(base.Dimensions ?? [])) {
    const own = (master.CustomCategories ?? []).find((c) => c.Name === name);
    if (own) colorMap[name] = { ...own.Color };
  }
  const setups = pres.map((p) => ({
    name: typedPart(p.Name, master.Name, pattern, separator),
    exclude_categories: structuredClone(exclusionCategories(p)),
    original_name: p.Name,
  }));
  const diverging = first
    ? pres
        .filter(
          (p) =>
            !deepEqual(p.Dimensions ?? [], first.Dimensions ?? []) ||
            !deepEqual(plainCategories(p), plainCategories(first)),
        )
        .map((p) => p.Name)
    : [];
  return { base, colorMap, setups, pattern, separator, diverging };
}

/** Every ABC name of the base without a colour gets the palette colour of its index mod 3. */
export function withDefaultColors(base: Categorization, colorMap: Record<string, Color>): Record<string, Color> {
  const out = { ...colorMap };
  abcNames(base.Dimensions ?? []).forEach(({ name }, i) => {
    if (!out[name]) out[name] = { ...ABC_PALETTE[i % 3] };
  });
  return out;
}

export function exclusionFilter(name: string, color: Color, criteria: Criterion[]): CustomCategory {
  return { Name: name, Color: { ...color }, Criteria: criteria, Position: { X: 0, Y: 0 }, IsExcludeCategory: true };
}

/** "Add": a setup without a name and one filter with an empty criterion on the first column. */
export function emptySetup(columns: readonly Column[]): Setup {
  const first = columns[0];
  const criteria = first ? [makeCriterion(first, "Equal", [], "AND")] : [];
  return { name: "", exclude_categories: [exclusionFilter("Exclude filter", WHITE, criteria)], original_name: "" };
}

/** "Add Category" of a setup's filters. */
export function newFilter(): CustomCategory {
  return exclusionFilter("New Exclude Category", BLACK, []);
}

/** Each filter of each setup gets its own copy of the criteria. */
export function applyCriteriaToAll(setups: readonly Setup[], criteria: readonly Criterion[]): Setup[] {
  return setups.map((s) => ({
    ...s,
    exclude_categories: s.exclude_categories.map((f) => ({ ...f, Criteria: structuredClone(withFirstAnd(criteria)) })),
  }));
}

/** Columns that may split the setups: Text and ABC columns with few distinct values. */
export function splitCandidates(columns: readonly Column[], distinctCounts: ReadonlyMap<string, number>): Column[] {
  return columns.filter(
    (c) => SPLIT_TYPES.includes(c.type) && (distinctCounts.get(c.name) ?? Infinity) <= MAX_SPLIT_VALUES,
  );
}

/** A categorization column splits by its ABC names and custom category names; others by their values. */
export function splitValues(
  column: Column,
  categorizations: readonly Categorization[],
  distinct: readonly unknown[],
): string[] {
  const cat = column.type === "NewABC" ? categorizations.find((c) => c.Name === column.name) : undefined;
  if (cat)
    return [...abcNames(cat.Dimensions ?? []).map((n) => n.name), ...(cat.CustomCategories ?? []).map((c) => c.Name)];
  return distinct.map((v) => (v === null || v === undefined ? "" : String(v)));
}

const shown = (v: string) => (v === "" ? "No value" : v);

/** One setup per combination of the columns' values (first column major) that keeps exactly those items. */
export function splitSetups(split: readonly { column: Column; values: readonly string[] }[]): Setup[] {
  let combos: string[][] = [[]];
  for (const { values } of split) combos = combos.flatMap((c) => values.map((v) => [...c, v]));
  if (split.length === 0) return [];
  return combos.map((combo) => ({
    name: combo.map(shown).join(" & "),
    exclude_categories: combo.map((v, k) =>
      exclusionFilter(`Not ${shown(v)}`, WHITE, [makeCriterion(split[k].column, "NotEqual", [v], "AND")]),
    ),
    original_name: "",
  }));
}

/** Names the categories of the base use: its custom categories and its ABC names. */
export function baseCategoryNames(base: Categorization): string[] {
  return [...(base.CustomCategories ?? []).map((c) => c.Name), ...abcNames(base.Dimensions ?? []).map((n) => n.name)];
}

export interface Context {
  columns: readonly Column[];
  /** Names of the edited group's master and pre-categorizations; empty for a new group. */
  groupNames: readonly string[];
  edit: boolean;
}

const lower = (s: string) => s.toLowerCase();

function isOtherColumn(name: string, ctx: Context): boolean {
  const group = new Set(ctx.groupNames.map(lower));
  return !group.has(lower(name)) && ctx.columns.some((c) => lower(c.name) === lower(name));
}

/** The message under the base name, "" when it is valid. */
export function baseNameError(name: string, ctx: Context): string {
  if (name === "") return "Must have a name.";
  if (name.length > MAX_NAME_LENGTH) return `Name too long. (${MAX_NAME_LENGTH} characters maximum)`;
  if (isOtherColumn(name, ctx)) return "A column with this name already exists.";
  return "";
}

/** The message of one setup's row, "" when it is valid. */
export function setupError(state: WizardState, index: number, ctx: Context): string {
  const typed = state.setups[index].name;
  if (typed === "") return `Pre Categorization must have a ${state.pattern === "none" ? "name" : state.pattern}`;
  if (state.setups.some((s, i) => i !== index && s.name === typed)) return "Pre Categorization names must be unique";
  const full = fullName(state.base.Name, state.pattern, state.separator, typed);
  if (isOtherColumn(full, ctx)) return "A column with that name already exists";
  if (lower(full) === lower(state.base.Name) || lower(typed) === lower(state.base.Name))
    return "Name must be different from main Categorization";
  return "";
}

const missingTarget = (c: Criterion, columns: readonly Column[]) => {
  const targets = c.Target ?? [];
  const type = columns.find((k) => k.name === c.Column?.Name)?.type ?? c.Column?.ColumnType;
  return targets.length === 0 || (type === "Number" && (targets[0] ?? "") === "");
};

/** The message of one exclusion filter, "" when it is valid. */
export function filterError(base: Categorization, filter: CustomCategory, columns: readonly Column[]): string {
  if (filter.Name === "") return "Category must have a name";
  if (baseCategoryNames(base).includes(filter.Name))
    return "A category with that name alredy exists in the main Categorization";
  const criteria = filter.Criteria ?? [];
  if (criteria.length === 0) return "The exclude category must have at least one criterion.";
  if (criteria.some((c) => missingTarget(c, columns))) return "All Criteria must have at least one target value";
  return "";
}

export interface Validity {
  noCategories: boolean;
  baseNameError: string;
  setupErrors: string[];
  setupsInvalid: boolean;
  /** Per setup, per exclusion filter. */
  filterErrors: string[][];
  filtersInvalid: boolean;
  /** Category names of the base that also name an exclusion filter (edit only). */
  nameClash: string[];
  canFinish: boolean;
}

export function validity(state: WizardState, ctx: Context): Validity {
  const { base, setups } = state;
  const noCategories = (base.Dimensions ?? []).length === 0 && (base.CustomCategories ?? []).length === 0;
  const nameError = baseNameError(base.Name, ctx);
  const setupErrors = setups.map((_s, i) => setupError(state, i, ctx));
  const setupsInvalid = setups.length === 0 || setups.length > MAX_SETUPS || setupErrors.some((e) => e !== "");
  const filterErrors = setups.map((s) => s.exclude_categories.map((f) => filterError(base, f, ctx.columns)));
  const filtersInvalid = filterErrors.some((l) => l.some((e) => e !== ""));
  const filterNames = new Set(setups.flatMap((s) => s.exclude_categories.map((f) => f.Name)));
  const nameClash = ctx.edit ? baseCategoryNames(base).filter((n) => filterNames.has(n)) : [];
  const withoutCriteria = setups.some((s) => s.exclude_categories.some((f) => (f.Criteria ?? []).length === 0));
  const canFinish = !noCategories && !withoutCriteria && !setupsInvalid && nameError === "" && nameClash.length === 0;
  return {
    noCategories,
    baseNameError: nameError,
    setupErrors,
    setupsInvalid,
    filterErrors,
    filtersInvalid,
    nameClash,
    canFinish,
  };
}

/** Which of the four steps can be shown. */
export function reachable(v: Validity): [boolean, boolean, boolean, boolean] {
  const one = !v.noCategories && v.baseNameError === "";
  const two = one && !v.setupsInvalid;
  const three = two && !v.filtersInvalid;
  return [true, one, two, three];
}

/** The one request of the last step: the setups carry their full names. */
export function wizardRequest(state: WizardState): app.CreateCombinedCategorizationData {
  return {
    base_categorization: state.base,
    color_map: state.colorMap,
    pre_categorization_setups: state.setups.map((s) => ({
      ...s,
      name: fullName(state.base.Name, state.pattern, state.separator, s.name),
    })),
  };
}

/** Categorizations the new master may replace: not its namesake, none its own categories refer to. */
export function replaceCandidates(list: readonly Categorization[], base: Categorization): Categorization[] {
  const used = new Set(
    (base.CustomCategories ?? []).flatMap((c) => (c.Criteria ?? []).map((k) => k.Column?.Name ?? "")),
  );
  return list.filter((c) => lower(c.Name) !== lower(base.Name) && !used.has(c.Name));
}

/** Category names of the replaced categorization that the new master lacks. */
export function missingCategories(replaced: Categorization, base: Categorization): string[] {
  const has = new Set(baseCategoryNames(base));
  return baseCategoryNames(replaced).filter((n) => !has.has(n));
}
