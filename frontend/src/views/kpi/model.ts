// The KPI tile grid: layout, placeholders and tile list edits.

import type { settings } from "../../bridge/records";
import { percent } from "../../format/format";

export type Tile = settings.KpiViewSettings;

export const EMPTY_COLUMN = "__EMPTY__";

export function placeholder(x: number, y: number): Tile {
  return {
    id: crypto.randomUUID(),
    x,
    y,
    column: EMPTY_COLUMN,
    aggregation: "COUNT",
    percentage: false,
    decimals: false,
    negatives: false,
  };
}

/** Rows of the grid: the larger of 3 and the last used row + 1, plus one empty row. */
export function gridRows(tiles: Tile[]): number {
  const last = tiles.reduce((m, t) => Math.max(m, t.y), -1);
  return Math.max(3, last + 1) + 1;
}

/** Exchanges the positions of the tiles at two cells; a tile dropped on an empty cell moves. */
export function swapTiles(tiles: Tile[], from: { x: number; y: number }, to: { x: number; y: number }): Tile[] {
  return tiles.map((t) => {
    if (t.x === from.x && t.y === from.y) return { ...t, x: to.x, y: to.y };
    if (t.x === to.x && t.y === to.y) return { ...t, x: from.x, y: from.y };
    return t;
  });
}

/** The aggregation that follows a new column: SUM for a number column that counted, COUNT otherwise. */
export function aggregationFor(type: string, current: string): string {
  if (type !== "Number") return "COUNT";
  return current === "COUNT" || current === "" ? "SUM" : current;
}

/** A category's number: its value, or its share of the total with the percentage switch. */
export function tileValue(value: number | undefined, total: number, asPercent: boolean): number {
  const v = value ?? 0;
  return asPercent ? percent(v, total) : v;
}
