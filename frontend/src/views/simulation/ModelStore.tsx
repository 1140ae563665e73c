// The calculated columns and matrix formulas the simulation page works on, with the
// model edits it makes and the flags that say a column is being saved.

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import {
  CreateCalculatedColumn,
  CreateMatrixFormula,
  DeleteCalculatedColumn,
  DeleteMatrixFormula,
  DuplicateCalculatedColumn,
  DuplicateMatrixFormula,
  GetCalculatedColumns,
  GetMatrixFormulas,
  RecalculateColumn,
  RenameCalculatedColumn,
  RenameMatrixFormula,
  UpdateCalculatedColumn,
  UpdateMatrixFormula,
  ValidateNodeDependencies,
} from "../../bridge/app";
import { listenAll, PageEvent } from "../../bridge/events";
import type { legacy } from "../../bridge/records";
import { useLoading } from "../../frame/providers/Loading";
import { useUnsavedChanges } from "../../frame/providers/UnsavedChanges";
import { useLatestRequest } from "../../shared/latestRequest";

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

const Ctx = createContext<SimModelState | undefined>(undefined);

export function SimModelProvider({ children }: { children: ReactNode }) {
  const { loadedFile } = useLoading();
  const { setHasUnsavedChanges } = useUnsavedChanges();
  const [calculatedColumns, setCalculated] = useState<CalcColumn[]>([]);
  const [matrixFormulas, setMatrix] = useState<MatrixFormula[]>([]);
  const [processingColumn, setProcessingColumn] = useState(false);
  const [matrixBusy, setMatrixBusy] = useState(0);
  const requests = useLatestRequest();

  const loadCalculatedColumns = useCallback(async () => {
    const isLatest = requests.start("calc");
    try {
      const list = await GetCalculatedColumns();
      if (isLatest()) setCalculated(list ?? []);
    } catch (err) {
      console.error("error loading the calculated columns", err);
    }
  }, [requests]);

  const loadMatrixFormulas = useCallback(async () => {
    const isLatest = requests.start("matrix");
    try {
      const list = await GetMatrixFormulas();
      if (isLatest()) setMatrix(list ?? []);
    } catch (err) {
      console.error("error loading the matrix formulas", err);
    }
  }, [requests]);

  useEffect(() => {
    if (loadedFile === null) return;
    void loadCalculatedColumns();
    void loadMatrixFormulas();
  }, [loadedFile, loadCalculatedColumns, loadMatrixFormulas]);

  useEffect(
    () =>
      listenAll([
        [
          PageEvent.DatasourceUpdated,
          () => {
            void loadCalculatedColumns();
            void loadMatrixFormulas();
          },
        ],
        [
          PageEvent.UnloadProject,
          () => {
            requests.drop();
            setCalculated([]);
            setMatrix([]);
          },
        ],
      ]),
    [loadCalculatedColumns, loadMatrixFormulas, requests],
  );

  const value = useMemo<SimModelState>(() => {
    const changed = <T,>(p: Promise<T>) => {
      setHasUnsavedChanges(true);
      return p;
    };
    const matrixStep = async <T,>(p: () => Promise<T>): Promise<T> => {
      setMatrixBusy((n) => n + 1);
      try {
        return await changed(p());
      } finally {
        setMatrixBusy((n) => n - 1);
        void loadMatrixFormulas();
      }
    };
    const lower = (n: string) => n.toLowerCase();
    return {
      calculatedColumns,
      matrixFormulas,
      processingColumn,
      setProcessingColumn,
      processingMatrix: matrixBusy > 0,
      isCalculatedColumn: (n) => calculatedColumns.some((c) => lower(c.Name) === lower(n)),
      isMatrixFormula: (n) => matrixFormulas.some((m) => m.Name === n),
      loadCalculatedColumns,
      loadMatrixFormulas,
      createCalculatedColumn: async (c) => {
        const made = await changed(CreateCalculatedColumn(c));
        await loadCalculatedColumns();
        return made ?? c;
      },
      updateCalculatedColumn: (c) => changed(UpdateCalculatedColumn(c)),
      renameCalculatedColumn: (c, n) => changed(RenameCalculatedColumn(c, n)),
      recalculateCalculatedColumn: (c) => changed(RecalculateColumn(c, true)),
      deleteCalculatedColumn: async (c) => {
        await changed(DeleteCalculatedColumn(c));
        await loadCalculatedColumns();
      },
      duplicateCalculatedColumn: async (c) => {
        const copy = await changed(DuplicateCalculatedColumn(c));
        await loadCalculatedColumns();
        return copy;
      },
      createMatrixFormula: (m) => matrixStep(() => CreateMatrixFormula(m)),
      updateMatrixFormula: (m) => matrixStep(() => UpdateMatrixFormula(m)),
      renameMatrixFormula: (o, n) => matrixStep(() => RenameMatrixFormula(o, n)),
      deleteMatrixFormula: (n) => matrixStep(() => DeleteMatrixFormula(n)),
      duplicateMatrixFormula: (n) => matrixStep(() => DuplicateMatrixFormula(n)),
      validateDependencies: async () => {
        try {
          await ValidateNodeDependencies();
        } catch (err) {
          console.error("error validating the model's dependencies", err);
        }
      },
    };
  }, [
    calculatedColumns,
    matrixFormulas,
    processingColumn,
    matrixBusy,
    loadCalculatedColumns,
    loadMatrixFormulas,
    setHasUnsavedChanges,
  ]);

  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useSimModel(): SimModelState {
  const v = useContext(Ctx);
  if (v === undefined) throw new Error("useSimModel must be used within a SimModelProvider");
  return v;
}
