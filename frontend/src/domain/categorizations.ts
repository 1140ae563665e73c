// Rules of the categorization store: defaults of the overview and its view settings,
// exclusion criteria, category names, list moves and the name check.

import type { settings } from "../bridge/records";
import { makeCriterion, type Criterion } from "./criteria";
import { abcNames, type Categorization } from "./categories";

export interface ViewSettings {
  column: string;
  aggregation: string;
  percentage: boolean;
  decimals: boolean;
}

export const START_VIEW_SETTINGS: ViewSettings = {
  column: "",
  aggregation: "COUNT",
  percentage: false,
  decimals: false,
};

type Column = { name: string; type: string };

/** The stored overview settings, or the defaults counting the first column. */
export function overviewOrDefault(
  stored: settings.OverviewSettings | null | undefined,
  columns: Column[],
): settings.OverviewSettings {
  if (stored) return stored;
  return {
    content: columns[0]?.name ?? "",
    aggregation: "COUNT",
    decimals: false,
    negatives: false,
    percentage: false,
  };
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

/** The list with the element at `from` moved to `to`. */
export function moveItem<T>(list: T[], from: number, to: number): T[] {
  if (from < 0 || from >= list.length || to < 0 || to >= list.length) return list;
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

/** Is the edited name one that may not be saved? `isFree` asks the backend about other names. */
export async function isInvalidName(
  name: string,
  shown: string,
  isFree: (name: string) => Promise<boolean>,
): Promise<boolean> {
  if (name.toLowerCase() === shown.toLowerCase()) return false;
  if (name === "" || name.length > 64) return true;
  return !(await isFree(name));
}
