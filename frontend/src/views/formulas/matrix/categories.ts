// Which columns can span a matrix, and the order of their categories.

import { useEffect, useState } from "react";
import { GetColumnDistinctValueCount, GetDistinctColumnValues } from "../../../bridge/app";
import type { app, data } from "../../../bridge/records";
import { categoryGrid, gridOrder, type Categorization } from "../../../domain/categories";
import type { MatrixFormula } from "../../../state/MatrixFormulas";

export const MAX_CATEGORIES = 100;
const CATEGORY_TYPES = new Set(["Text", "NewABC", "OldABC"]);

/** Project columns with at most 100 distinct values; empty while the counts load. */
export function useCategoryColumns(columns: readonly data.ColumnWithType[]): string[] {
  const [names, setNames] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    setNames([]);
    const candidates = columns.filter((c) => CATEGORY_TYPES.has(c.type)).map((c) => c.name);
    void Promise.all(
      candidates.map((n) =>
        GetColumnDistinctValueCount(n).then(
          (k) => [n, k ?? 0] as const,
          () => [n, Infinity] as const,
        ),
      ),
    ).then((counts) => {
      if (live)
        setNames(
          counts
            .filter(([, k]) => k <= MAX_CATEGORIES)
            .map(([n]) => n)
            .sort((a, b) => a.localeCompare(b)),
        );
    });
    return () => {
      live = false;
    };
  }, [columns]);
  return names;
}

/** A categorization's names in grid order; otherwise the distinct values sorted by text. */
export async function categoriesOf(column: string, categorizations: readonly Categorization[]): Promise<string[]> {
  const cat = categorizations.find((c) => c.Name === column);
  if (cat) return gridOrder(categoryGrid(cat).cells);
  const values = (await GetDistinctColumnValues(column)) ?? [];
  return values
    .map((v) => (v === null || v === undefined ? "" : String(v)))
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** The setup's data sources other than the connected bucket. */
export function relatedSources(setup: app.LumexSetupData | undefined, connected: string): app.LumexColumnData[] {
  return (setup?.columns ?? []).filter((s) => s.bucket !== connected);
}

export function sourceLabel(s: app.LumexColumnData): string {
  return s.bucket_name || s.bucket;
}

/** True when the connected bucket stands before the data source in the setup; null when either is missing. */
export function ownDrilldown(setup: app.LumexSetupData | undefined, connected: string, source: string): boolean | null {
  const ids = (setup?.columns ?? []).map((s) => s.bucket);
  const a = ids.indexOf(connected);
  const b = ids.indexOf(source);
  if (a < 0 || b < 0) return null;
  return a < b;
}

export function typeLabel(f: MatrixFormula): string {
  return f.Type === "SingleDataset" ? "Single Dataset" : "Double Dataset";
}
