// Pure rules of the categorization page: defaults of the overview, exclusion
// criteria, the text of a category tile, dimmed categories and list moves.

import type { settings } from "../../bridge/models";
import { makeCriterion, type Criterion } from "../../slicers/criteria";
import { formatNumber, percent } from "../../shared/format";
import { abcNames, type Categorization } from "../kpi/categories";

export interface ViewSettings {
  column: string;
  aggregation: string;
  percentage: boolean;
  decimals: boolean;
}

export const START_VIEW_SETTINGS: ViewSettings = { column: "", aggregation: "COUNT", percentage: false, decimals: false };

export interface CategorizationData {
  category_value_map: Record<string, number> | null;
  total_value: number;
  total_count: number;
  filtered_count: number;
}

export const EMPTY_DATA: CategorizationData = { category_value_map: {}, total_value: 0, total_count: 0, filtered_count: 0 };

export const AGGREGATIONS = ["SUM", "AVG", "MIN", "MAX", "COUNT"];

type Column = { name: string; type: string };

/** The stored overview settings, or the defaults counting the first column. */
export function overviewOrDefault(stored: settings.OverviewSettings | null | undefined, columns: Column[]): settings.OverviewSettings {
  if (stored) return stored;
  return {
    content: columns[0]?.name ?? "",
    aggregation: "COUNT",
    decimals: false,
    negatives: false,
    percentage: false,
  } as settings.OverviewSettings;
}

/** The overview's content when it is a project column, else the ID column ("" without one). */
export function overviewContent(overview: settings.OverviewSettings, columns: Column[], idName: string): string {
  return overview.content && columns.some((c) => c.name === overview.content) ? overview.content : idName;
}

/** "COUNT" for the ID column or none, else the overview's aggregation or "COUNT". */
export function overviewAggregation(content: string, idName: string, aggregation: string | undefined): string {
  if (!content || content === idName) return "COUNT";
  return aggregation || "COUNT";
}

/** One "NotEqual" criterion on the categorization's column per exclusion category. */
export function exclusionCriteria(cat: Categorization | null | undefined): Criterion[] {
  if (!cat) return [];
  return (cat.CustomCategories ?? [])
    .filter((c) => c.IsExcludeCategory)
    .map((c) => makeCriterion({ name: cat.Name, type: "NewABC" }, "NotEqual", [c.Name], "AND"));
}

/** Custom category names in stored order, then the ABC names in English order. */
export function categoryNames(cat: Categorization): string[] {
  const custom = (cat.CustomCategories ?? []).map((c) => c.Name);
  const collator = new Intl.Collator("en");
  const abc = abcNames(cat.Dimensions ?? [])
    .map((n) => n.name)
    .sort(collator.compare);
  return [...custom, ...abc];
}

/** The value of a category tile: its share of the total with "%", or its value. */
export function tileText(value: number | undefined, total: number, view: Pick<ViewSettings, "aggregation" | "percentage" | "decimals">): string {
  const v = value ?? 0;
  const decimals = view.decimals && !(view.aggregation === "COUNT" && !view.percentage);
  if (view.percentage) return `${formatNumber(percent(v, total), decimals)}%`;
  return formatNumber(v, decimals);
}

/** Excluded by an exclusion criterion, or left out by a slicer on the categorization's column. */
export function isDimmed(category: string, categorization: string, exclusion: Criterion[], slicers: Criterion[]): boolean {
  if (exclusion.some((c) => (c.Target ?? []).includes(category))) return true;
  return slicers.some((c) => {
    if (c.Column?.Name !== categorization) return false;
    const targets = c.Target ?? [];
    if (c.CompareType === "NotEqual") return targets.includes(category);
    if (c.CompareType === "Equal") return !targets.includes(category);
    return false;
  });
}

/** The list with the element at `from` moved to `to`. */
export function moveItem<T>(list: T[], from: number, to: number): T[] {
  if (from < 0 || from >= list.length || to < 0 || to >= list.length) return list;
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

/** Is the edited name one that may not be saved? `isFree` asks the backend about other names. */
export async function isInvalidName(name: string, shown: string, isFree: (name: string) => Promise<boolean>): Promise<boolean> {
  if (name.toLowerCase() === shown.toLowerCase()) return false;
  if (name === "" || name.length > 64) return true;
  return !(await isFree(name));
}

export interface PanelGroup {
  cat: Categorization;
  members: Categorization[];
}

/** The side panel's rows: combined categorizations with their pre-categorizations, in list order. */
export function panelGroups(list: Categorization[], entries: { categorization: string; master_categorization?: string }[]): PanelGroup[] {
  const groups = new Map<string, PanelGroup>();
  const masterOf = (name: string) => entries.find((e) => e.categorization === name)?.master_categorization ?? "";
  for (const c of list) {
    const master = masterOf(c.Name);
    if (master) {
      const g = groups.get(master);
      if (g) {
        g.members.push(c);
        continue;
      }
      const m = list.find((x) => x.Name === master);
      if (m) {
        groups.set(master, { cat: m, members: [c] });
        continue;
      }
    }
    if (!groups.has(c.Name)) groups.set(c.Name, { cat: c, members: [] });
  }
  const pos = new Map(list.map((c, i) => [c.Name, i]));
  return [...groups.values()].sort((a, b) => (pos.get(a.cat.Name) ?? 0) - (pos.get(b.cat.Name) ?? 0));
}

/** Does one of its custom categories have a criterion without target values? */
export function hasMissingTargets(cat: Categorization): boolean {
  return (cat.CustomCategories ?? []).some((c) => (c.Criteria ?? []).some((k) => (k.Target ?? []).length === 0));
}

/** The names of the kinds of users, joined for a sentence: "A", "A and B", "A, B and C". */
export function joinKinds(kinds: string[]): string {
  if (kinds.length <= 1) return kinds.join("");
  return `${kinds.slice(0, -1).join(", ")} and ${kinds[kinds.length - 1]}`;
}

/** Does one of the categorization's custom category criteria refer to the column? */
export function refersTo(cat: Categorization, column: string): boolean {
  return (cat.CustomCategories ?? []).some((c) => (c.Criteria ?? []).some((k) => k.Column?.Name === column));
}
