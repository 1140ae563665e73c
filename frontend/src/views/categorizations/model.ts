// Pure rules of the categorization page: the text of a category tile, dimmed
// categories and the side panel's groups.

import type { app } from "../../bridge/records";
import type { ViewSettings } from "../../domain/categorizations";
import type { Criterion } from "../../domain/criteria";
import { formatNumber, percent } from "../../format/format";
import type { Categorization } from "../../domain/categories";

export const EMPTY_DATA: app.CategorizationData = {
  category_value_map: {},
  total_value: 0,
  total_count: 0,
  filtered_count: 0,
};

export const AGGREGATIONS = ["SUM", "AVG", "MIN", "MAX", "COUNT"];

/** The value of a category tile: its share of the total with "%", or its value. */
export function tileText(
  value: number | undefined,
  total: number,
  view: Pick<ViewSettings, "aggregation" | "percentage" | "decimals">,
): string {
  const v = value ?? 0;
  const decimals = view.decimals && !(view.aggregation === "COUNT" && !view.percentage);
  if (view.percentage) return `${formatNumber(percent(v, total), decimals)}%`;
  return formatNumber(v, decimals);
}

/** Excluded by an exclusion criterion, or left out by a slicer on the categorization's column. */
export function isDimmed(
  category: string,
  categorization: string,
  exclusion: Criterion[],
  slicers: Criterion[],
): boolean {
  if (exclusion.some((c) => (c.Target ?? []).includes(category))) return true;
  return slicers.some((c) => {
    if (c.Column?.Name !== categorization) return false;
    const targets = c.Target ?? [];
    if (c.CompareType === "NotEqual") return targets.includes(category);
    if (c.CompareType === "Equal") return !targets.includes(category);
    return false;
  });
}

export interface PanelGroup {
  cat: Categorization;
  members: Categorization[];
}

/** The side panel's rows: combined categorizations with their pre-categorizations, in list order. */
export function panelGroups(
  list: Categorization[],
  entries: { categorization: string; master_categorization?: string }[],
): PanelGroup[] {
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
