import { useEffect, useMemo, useState } from "react";
import { ExtractStateTableColumnValue } from "../../bridge/app";
import { useCategorizations } from "../../state/Categorizations";
import { categoryGrid } from "../../domain/categories";
import type { RGB } from "../../format/format";

/** The active categorization's name and the colour of each of its categories. */
export function useActiveCategorization(): { name: string | null; colorOf(category: string): RGB | null } {
  const { list, active, categorizationSettings } = useCategorizations();
  const cat = list.find((c) => c.Name === active) ?? null;
  return useMemo(() => {
    if (!cat) return { name: null, colorOf: () => null };
    const abc = categorizationSettings.find((c) => c.categorization === cat.Name)?.abc_colors ?? [];
    const colors = new Map(categoryGrid(cat, abc).cells.map((c) => [c.name, c.color]));
    return {
      name: cat.Name ?? null,
      colorOf: (category: string) => {
        const c = colors.get(category);
        return c ? { r: c.Red, g: c.Green, b: c.Blue } : null;
      },
    };
  }, [cat, categorizationSettings]);
}

/** The item's value of one state-table column; null until it arrives or without an item or column. */
export function useItemValue(column: string | null | undefined, item: string | null): unknown {
  const [value, setValue] = useState<unknown>(null);
  useEffect(() => {
    setValue(null);
    if (!column || item === null) return;
    let live = true;
    ExtractStateTableColumnValue(column, item).then(
      (v) => live && setValue(v),
      (err: unknown) => console.error(`error reading ${column} of the item`, err),
    );
    return () => {
      live = false;
    };
  }, [column, item]);
  return value;
}
