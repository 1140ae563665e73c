// The calculated columns and matrix formulas the simulation page works on: the model
// editors' stores, with each failed step passed on as an error so that a chain of steps
// (save, rename, recalculate) stops at the first one that fails.

import { useMemo } from "react";
import type { legacy } from "../../bridge/records";
import { useFormulaColumns, useNodeDependencies } from "../../state/FormulaColumns";
import { useMatrixFormulas } from "../../state/MatrixFormulas";

export type CalcColumn = legacy.XmlElementTypeCalculatedColumn;
export type MatrixFormula = legacy.XmlElementTypeMatrixFormula;

export interface SimModelState {
  calculatedColumns: CalcColumn[];
  matrixFormulas: MatrixFormula[];
  processingColumn: boolean;
  setProcessingColumn(on: boolean): void;
  processingMatrix: boolean;
  isCalculatedColumn(name: string): boolean;
  isMatrixFormula(name: string): boolean;
  loadCalculatedColumns(): Promise<void>;
  loadMatrixFormulas(): Promise<void>;
  createCalculatedColumn(c: CalcColumn): Promise<CalcColumn>;
  updateCalculatedColumn(c: CalcColumn): Promise<void>;
  renameCalculatedColumn(c: CalcColumn, newName: string): Promise<void>;
  recalculateCalculatedColumn(c: CalcColumn): Promise<void>;
  deleteCalculatedColumn(c: CalcColumn): Promise<void>;
  duplicateCalculatedColumn(c: CalcColumn): Promise<CalcColumn>;
  createMatrixFormula(m: MatrixFormula): Promise<void>;
  updateMatrixFormula(m: MatrixFormula): Promise<void>;
  renameMatrixFormula(oldName: string, newName: string): Promise<void>;
  deleteMatrixFormula(name: string): Promise<void>;
  duplicateMatrixFormula(name: string): Promise<MatrixFormula>;
  validateDependencies(): Promise<void>;
}

/** The stores answer false or null for a failed step (having reported it); here it throws. */
async function must<T>(step: Promise<T | null | false>, what: string): Promise<T> {
  const out = await step;
  if (out === null || out === false) throw new Error(`${what} failed`);
  return out;
}

export function useSimModel(): SimModelState {
  const columns = useFormulaColumns();
  const matrix = useMatrixFormulas();
  const { validateDependencies } = useNodeDependencies();
  return useMemo<SimModelState>(() => {
    const lower = (n: string) => n.toLowerCase();
    return {
      calculatedColumns: columns.calculatedColumns,
      matrixFormulas: matrix.matrixFormulas,
      processingColumn: columns.processingColumn,
      setProcessingColumn: columns.setProcessingColumn,
      processingMatrix: matrix.processing,
      isCalculatedColumn: (n) => columns.calculatedColumns.some((c) => lower(c.Name) === lower(n)),
      isMatrixFormula: matrix.isMatrixFormula,
      loadCalculatedColumns: async () => {
        await columns.load();
      },
      loadMatrixFormulas: () => matrix.load(),
      createCalculatedColumn: (c) => must(columns.create(c), `Creating ${c.Name}`),
      updateCalculatedColumn: async (c) => {
        await must(columns.update(c), `Updating ${c.Name}`);
      },
      renameCalculatedColumn: async (c, n) => {
        await must(columns.rename(c, n), `Renaming ${c.Name}`);
      },
      // The page shows its own processing layer and reloads once the whole save is done.
      recalculateCalculatedColumn: async (c) => {
        await must(columns.recalculate(c, true, false), `Processing ${c.Name}`);
      },
      deleteCalculatedColumn: async (c) => {
        await must(columns.remove(c), `Deleting ${c.Name}`);
      },
      duplicateCalculatedColumn: (c) => must(columns.duplicate(c), `Duplicating ${c.Name}`),
      createMatrixFormula: async (m) => {
        await must(matrix.create(m), `Creating ${m.Name}`);
      },
      updateMatrixFormula: async (m) => {
        await must(matrix.update(m), `Updating ${m.Name}`);
      },
      renameMatrixFormula: async (o, n) => {
        await must(matrix.rename(o, n), `Renaming ${o}`);
      },
      deleteMatrixFormula: async (n) => {
        await must(matrix.remove(n), `Deleting ${n}`);
      },
      duplicateMatrixFormula: (n) => must(matrix.duplicate(n), `Duplicating ${n}`),
      validateDependencies: async () => {
        await validateDependencies();
      },
    };
  }, [columns, matrix, validateDependencies]);
}
