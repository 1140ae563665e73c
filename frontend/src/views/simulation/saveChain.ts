// Saving both sections of the simulation page in order, and whether the page has
// changes that may be saved.

import {
  elementToSave,
  saveRefused,
  sectionDiffers,
  type CalcColumn,
  type Section,
} from "../../domain/simulationSections";

/** One side of the page as the save chain sees it. */
export interface SideState {
  /** No adjustment column in this slot. */
  empty: boolean;
  matrix: boolean;
  /** Formula side: the edited state and its stored column (when it exists). */
  section: Section | null;
  stored: CalcColumn | undefined;
  /** Matrix side: unsaved changes and its own save. */
  matrixChanges: boolean;
  saveMatrix?: () => Promise<void>;
}

export interface SaveOps {
  setProcessing(on: boolean): void;
  rename(stored: CalcColumn, newName: string): Promise<void>;
  update(c: CalcColumn): Promise<void>;
  recalculate(c: CalcColumn): Promise<void>;
  reloadCalculatedColumns(): Promise<void>;
  /** Marks a run to start once the settings carry the edited names. */
  markPendingRun(): void;
  run(): Promise<void>;
}

export function sideChanges(side: SideState): boolean {
  if (side.empty) return false;
  if (side.matrix) return side.matrixChanges;
  return !!side.section && !!side.stored && sectionDiffers(side.section.element, side.stored);
}

export const pageChanges = (p: SideState, s: SideState) => sideChanges(p) || sideChanges(s);

const isFormula = (s: SideState) => !s.empty && !s.matrix;

export function pageSaveRefused(p: SideState, s: SideState): boolean {
  return saveRefused(p.section, s.section, p.matrix, isFormula(s));
}

async function saveFormula(side: SideState, ops: SaveOps): Promise<void> {
  if (!side.section || !side.stored) return;
  const element = elementToSave(side.section.element, side.stored);
  if (side.stored.Name !== element.Name) await ops.rename(side.stored, element.Name);
  await ops.update(element);
  await ops.recalculate(element);
}

async function saveSecondary(side: SideState, ops: SaveOps): Promise<void> {
  if (side.empty) return;
  if (side.matrix) {
    await side.saveMatrix?.();
    return;
  }
  await saveFormula(side, ops);
}

/** Saves the primary then the secondary side; with `run`, the simulation runs afterwards. */
export async function saveSides(p: SideState, s: SideState, run: boolean, ops: SaveOps): Promise<void> {
  if (p.matrix) {
    await p.saveMatrix?.();
    const formula = isFormula(s) && sideChanges(s);
    if (formula) ops.setProcessing(true);
    try {
      await saveSecondary(s, ops);
    } finally {
      if (formula) ops.setProcessing(false);
    }
    if (run) await ops.run();
    return;
  }
  if (pageSaveRefused(p, s)) return;
  ops.setProcessing(true);
  try {
    if (!sideChanges(p) && isFormula(s) && sideChanges(s)) {
      await saveFormula(s, ops);
    } else {
      await saveFormula(p, ops);
      await saveSecondary(s, ops);
      await ops.reloadCalculatedColumns();
    }
    if (run) ops.markPendingRun();
  } finally {
    ops.setProcessing(false);
  }
}
