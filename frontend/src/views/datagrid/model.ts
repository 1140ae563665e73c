// The grid's column layout, sort state, cell formats and row selection.

export interface NamedColumn {
  name: string;
  type: string;
}

export interface GridLayout {
  /** Locked columns, in the locked setting's order. */
  locked: string[];
  /** The highlighted column when there is one, pinned after the locked ones. */
  highlighted: string | null;
  /** The other shown columns in the shown setting's order. */
  rest: string[];
}

/**
 * Shown, locked and highlighted columns of the table; names of missing columns are ignored.
 * The simulated KPI columns of a grid opened from the simulation come first among the others.
 */
export function gridLayout(
  shown: string[],
  locked: string[],
  highlighted: string | null,
  exists: (name: string) => boolean,
  simulated: string[] = [],
): GridLayout {
  const lockedNames = dedupe(locked.filter(exists));
  const h = highlighted && exists(highlighted) && !lockedNames.includes(highlighted) ? highlighted : null;
  const rest = dedupe([...simulated, ...shown].filter((n) => exists(n) && !lockedNames.includes(n) && n !== h));
  return { locked: lockedNames, highlighted: h, rest };
}

function dedupe(names: string[]): string[] {
  return [...new Set(names)];
}

/** The columns requested from the backend: the others (simulated KPIs first), the locked, the highlighted. */
export function requestedColumns(layout: GridLayout): string[] {
  return [...layout.rest, ...layout.locked, ...(layout.highlighted ? [layout.highlighted] : [])];
}

export { clickSort, sortState, type SortState } from "../../domain/sort";

const isFraction = (v: unknown) => typeof v === "number" && Number.isFinite(v) && !Number.isInteger(v);

/** Two decimals are shown when asked and the column holds a value of the first page or a total that is not whole. */
export function showsDecimals(
  decimalsOn: boolean,
  column: string,
  firstRows: Record<string, unknown>[],
  total: number | undefined,
): boolean {
  if (!decimalsOn) return false;
  return isFraction(total) || firstRows.some((r) => isFraction(r[column]));
}

/**
 * A row click: alone selects only that row; with Ctrl adds or removes it; with Shift applies to
 * the range from the last clicked row the opposite of the clicked row's current state.
 */
export function clickSelection(
  selected: ReadonlySet<string>,
  clicked: { index: number; id: string },
  last: number | null,
  mod: { ctrl: boolean; shift: boolean },
  idAt: (index: number) => string | undefined,
): Set<string> {
  const next = new Set(selected);
  if (mod.shift && last !== null) {
    const wasSelected = selected.has(clicked.id);
    const [a, b] = last < clicked.index ? [last, clicked.index] : [clicked.index, last];
    for (let i = a; i <= b; i++) {
      const id = idAt(i);
      if (id === undefined) continue;
      if (wasSelected) next.delete(id);
      else next.add(id);
    }
    return next;
  }
  if (mod.ctrl) {
    if (next.has(clicked.id)) next.delete(clicked.id);
    else next.add(clicked.id);
    return next;
  }
  return new Set([clicked.id]);
}
