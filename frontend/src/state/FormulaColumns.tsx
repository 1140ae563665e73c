// The calculated ("formula") columns of the project and the model's dependency check.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLocation } from "react-router-dom";
import {
  CreateCalculatedColumn,
  DeleteCalculatedColumn,
  DuplicateCalculatedColumn,
  GetCalculatedColumns,
  RecalculateColumn,
  RenameCalculatedColumn,
  UpdateCalculatedColumn,
  ValidateNodeDependencies,
} from "../bridge/app";
import { listenAll, PageEvent } from "../bridge/events";
import { useLatestRequest } from "../shared/latestRequest";
import { useLatest } from "../shared/hooks";
import { errorText } from "../format/format";
import { toast } from "../shared/toast";
import { columnsInDependencyError, formulaColumnErrors, type CalculatedColumn } from "../domain/formulaColumns";
import { useColumns } from "./Columns";
import { useData } from "./Data";
import { useLoading } from "./Loading";
import { useSlicers } from "./Slicers";
import { useSettings } from "./Settings";

const TOAST_MS = 25_000;

export interface NodeDependenciesState {
  dependencyErr: string | null;
  columnsWithDependencyErr: string[];
  /** Checks the model's evaluation order; false (and a toast) when it fails. */
  validateDependencies(): Promise<boolean>;
}

const DepsCtx = createContext<NodeDependenciesState | undefined>(undefined);

export function NodeDependenciesProvider({ children }: { children: ReactNode }) {
  const [dependencyErr, setErr] = useState<string | null>(null);
  const lastToast = useRef<string | null>(null);
  const validateDependencies = useCallback(async () => {
    try {
      await ValidateNodeDependencies();
      setErr(null);
      lastToast.current = null;
      return true;
    } catch (err) {
      const text = errorText(err, "Could not check the model for dependency errors");
      setErr(text);
      if (lastToast.current !== text) toast.error(text, { duration: TOAST_MS });
      lastToast.current = text;
      return false;
    }
  }, []);
  // the error belongs to the project it was found in
  useEffect(() => {
    const reset = () => {
      setErr(null);
      lastToast.current = null;
    };
    return listenAll([
      [PageEvent.LoadProject, reset],
      [PageEvent.UnloadProject, reset],
    ]);
  }, []);
  const value = useMemo(
    () => ({ dependencyErr, columnsWithDependencyErr: columnsInDependencyError(dependencyErr), validateDependencies }),
    [dependencyErr, validateDependencies],
  );
  return <DepsCtx.Provider value={value}>{children}</DepsCtx.Provider>;
}

export function useNodeDependencies(): NodeDependenciesState {
  const v = useContext(DepsCtx);
  if (v === undefined) throw new Error("useNodeDependencies must be used within NodeDependenciesProvider");
  return v;
}

export interface FormulaColumnsDialogState {
  open: boolean;
  editColumn?: string;
  selectColumn?: string;
}

export interface FormulaColumnsState {
  calculatedColumns: CalculatedColumn[];
  calculatedColumnErrorMap: Record<string, Record<string, string>>;
  calculatedColumnsHasError: boolean;
  busy: boolean;
  /** Set while a page saves and recalculates a column; views of the column wait for it. */
  processingColumn: boolean;
  setProcessingColumn(on: boolean): void;
  dialog: FormulaColumnsDialogState;
  openDialog(editColumn?: string, selectColumn?: string): void;
  closeDialog(): void;
  load(reloadColumns?: boolean): Promise<CalculatedColumn[]>;
  create(column: CalculatedColumn): Promise<CalculatedColumn | null>;
  update(column: CalculatedColumn): Promise<boolean>;
  rename(column: CalculatedColumn, newName: string): Promise<boolean>;
  remove(column: CalculatedColumn): Promise<boolean>;
  duplicate(column: CalculatedColumn): Promise<CalculatedColumn | null>;
  /** Checks the model first; false when nothing was recalculated. */
  recalculate(column: CalculatedColumn, skipReload?: boolean, showProgress?: boolean): Promise<boolean>;
  isCalculatedColumn(name: string): boolean;
}

const Ctx = createContext<FormulaColumnsState | undefined>(undefined);

export function CalculatedColumnsProvider({ children }: { children: ReactNode }) {
  const { isProjectLoaded, add, done, setText } = useLoading();
  const { columns, loadColumns } = useColumns();
  const { loadData } = useData();
  const { deleteCriteriaWithColumn } = useSlicers();
  const { loadSettings } = useSettings();
  const { validateDependencies, dependencyErr } = useNodeDependencies();
  const { pathname } = useLocation();
  const onSimulation = useLatest(pathname.includes("simulation"));
  const [list, setList] = useState<CalculatedColumn[]>([]);
  const [busy, setBusy] = useState(false);
  const [processingColumn, setProcessingColumn] = useState(false);
  const [dialog, setDialog] = useState<FormulaColumnsDialogState>({ open: false });
  const requests = useLatestRequest();

  const withProgress = useCallback(
    async <T,>(text: string | null, fn: () => Promise<T>): Promise<T> => {
      if (text === null) return fn();
      setText(text);
      add();
      setBusy(true);
      try {
        return await fn();
      } finally {
        setBusy(false);
        done();
      }
    },
    [add, done, setText],
  );

  const load = useCallback(
    async (reloadColumns = false) => {
      const isLatest = requests.start();
      const overlay = !onSimulation.current;
      if (overlay) add();
      try {
        const l = (await GetCalculatedColumns()) ?? [];
        if (!isLatest()) return l;
        setList(l);
        if (reloadColumns) await loadColumns();
        return l;
      } catch (err) {
        console.error("error loading the calculated columns", err);
        return [];
      } finally {
        if (overlay) done();
      }
    },
    [requests, onSimulation, add, done, loadColumns],
  );

  useEffect(() => {
    if (isProjectLoaded) void load();
    else {
      requests.drop();
      setList([]);
    }
  }, [isProjectLoaded, load, requests]);

  const create = useCallback(
    (column: CalculatedColumn) =>
      withProgress("Creating column", async () => {
        try {
          const created = await CreateCalculatedColumn(column);
          await load();
          // The backend shows the new column in the grid.
          await loadSettings();
          return created ?? column;
        } catch (err) {
          console.error("error creating the calculated column", err);
          return null;
        }
      }),
    [withProgress, load, loadSettings],
  );

  const update = useCallback(
    (column: CalculatedColumn) =>
      withProgress(onSimulation.current ? null : "Updating column", async () => {
        try {
          await UpdateCalculatedColumn(column);
          setList((l) => l.map((c) => (c.Name === column.Name ? column : c)));
          return true;
        } catch (err) {
          console.error("error updating the calculated column", err);
          return false;
        }
      }),
    [withProgress, onSimulation],
  );

  const rename = useCallback(
    (column: CalculatedColumn, newName: string) =>
      withProgress("Updating column", async () => {
        try {
          await RenameCalculatedColumn(column, newName);
          setList((l) => l.map((c) => (c.Name === column.Name ? { ...c, Name: newName } : c)));
          return true;
        } catch (err) {
          console.error("error renaming the calculated column", err);
          return false;
        }
      }),
    [withProgress],
  );

  const remove = useCallback(
    (column: CalculatedColumn) =>
      withProgress("Deleting column", async () => {
        try {
          await DeleteCalculatedColumn(column);
          await load(true);
          await loadData();
          deleteCriteriaWithColumn(column.Name);
          return true;
        } catch (err) {
          console.error("error deleting the calculated column", err);
          return false;
        }
      }),
    [withProgress, load, loadData, deleteCriteriaWithColumn],
  );

  const duplicate = useCallback(
    (column: CalculatedColumn) =>
      withProgress("Duplicating column", async () => {
        try {
          const copy = await DuplicateCalculatedColumn(column);
          await load();
          await loadSettings();
          return copy;
        } catch (err) {
          console.error("error duplicating the calculated column", err);
          return null;
        }
      }),
    [withProgress, load, loadSettings],
  );

  const recalculate = useCallback(
    async (column: CalculatedColumn, skipReload = false, showProgress = true) => {
      if (!(await validateDependencies())) return false;
      const ok = await withProgress(showProgress ? "Processing column" : null, async () => {
        try {
          await RecalculateColumn(column, showProgress);
          return true;
        } catch (err) {
          toast.error(errorText(err, `Could not process ${column.Name}`), { duration: TOAST_MS });
          return false;
        }
      });
      if (ok && !skipReload) {
        await loadData();
        await load(true);
      }
      return ok;
    },
    [validateDependencies, withProgress, loadData, load],
  );

  const available = useMemo(() => columns.map((c) => c.name), [columns]);
  const errorMap = useMemo(() => {
    const m: Record<string, Record<string, string>> = {};
    for (const c of list) {
      const e = formulaColumnErrors(c, available);
      if (Object.keys(e).length > 0) m[c.Name] = e;
    }
    return m;
  }, [list, available]);

  const value = useMemo<FormulaColumnsState>(
    () => ({
      calculatedColumns: list,
      calculatedColumnErrorMap: errorMap,
      calculatedColumnsHasError: Object.keys(errorMap).length > 0 || dependencyErr !== null,
      busy,
      processingColumn,
      setProcessingColumn,
      dialog,
      openDialog: (editColumn?: string, selectColumn?: string) => setDialog({ open: true, editColumn, selectColumn }),
      closeDialog: () => setDialog({ open: false }),
      load,
      create,
      update,
      rename,
      remove,
      duplicate,
      recalculate,
      isCalculatedColumn: (name: string) => list.some((c) => c.Name === name),
    }),
    [
      list,
      errorMap,
      dependencyErr,
      busy,
      processingColumn,
      dialog,
      load,
      create,
      update,
      rename,
      remove,
      duplicate,
      recalculate,
    ],
  );
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

/** The calculated-column store of the page. */
export function useFormulaColumns(): FormulaColumnsState {
  const v = useContext(Ctx);
  if (v === undefined) throw new Error("useFormulaColumns must be used within CalculatedColumnsProvider");
  return v;
}
