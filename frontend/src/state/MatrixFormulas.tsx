// The matrix formulas of the project: every change is followed by the formula's evaluation.

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import {
  CreateMatrixFormula,
  DeleteMatrixFormula,
  DuplicateMatrixFormula,
  GetLumexBucketColumns,
  GetLumexBucketDistinctColumnValues,
  GetLumexColumnDistinctValueCount,
  GetMatrixFormulas,
  ProcessMatrixFormula,
  RenameMatrixFormula,
  UpdateMatrixFormula,
} from "../bridge/app";
import type { data, legacy } from "../bridge/records";
import { useLatestRequest } from "../shared/latestRequest";
import { errorText } from "../format/format";
import { toast } from "../shared/toast";
import { useColumns } from "./Columns";
import { useLoading } from "./Loading";

export type MatrixFormula = legacy.XmlElementTypeMatrixFormula;

export interface MatrixFormulasState {
  matrixFormulas: MatrixFormula[];
  processing: boolean;
  load(withColumns?: boolean): Promise<void>;
  create(f: MatrixFormula): Promise<boolean>;
  update(f: MatrixFormula): Promise<boolean>;
  rename(oldName: string, newName: string): Promise<boolean>;
  duplicate(name: string, then?: (copy: MatrixFormula) => void): Promise<MatrixFormula | null>;
  remove(name: string): Promise<boolean>;
  process(name: string): Promise<boolean>;
  bucketColumns(bucket: string): Promise<data.ColumnWithType[]>;
  bucketDistinctValues(bucket: string, column: string): Promise<string[]>;
  bucketDistinctCount(bucket: string, column: string): Promise<number>;
  isMatrixFormula(name: string): boolean;
}

const Ctx = createContext<MatrixFormulasState | undefined>(undefined);

/** Names of the formulas evaluated end to end (after every calculated column). */
export function endToEndNames(list: readonly MatrixFormula[]): string[] {
  return list.filter((f) => f.Type !== "SingleDataset").map((f) => f.Name);
}

/** The columns a formula reads. */
export function matrixFormulaColumns(f: MatrixFormula): string[] {
  const out = [f.MainBucketColumn];
  if (f.Type === "SingleDataset") out.push(f.ForeignBucketColumn);
  return out.filter((c) => c !== "");
}

// The change stands once the backend took it; a formula that cannot be evaluated yet (an end-to-end
// one before its data is there) is said so, not reported as not made.
async function processAfterChange(name: string) {
  try {
    await ProcessMatrixFormula(name);
  } catch (err) {
    toast.error(`${name} was saved but could not be evaluated yet: ${errorText(err, "unknown error")}`);
  }
}

export function MatrixFormulasProvider({ children }: { children: ReactNode }) {
  const { isProjectLoaded, add, done, setText } = useLoading();
  const { loadColumns } = useColumns();
  const [list, setList] = useState<MatrixFormula[]>([]);
  const [processing, setProcessing] = useState(false);
  const requests = useLatestRequest();

  const load = useCallback(
    async (withColumns = false) => {
      const isLatest = requests.start();
      try {
        const l = (await GetMatrixFormulas()) ?? [];
        if (withColumns) await loadColumns();
        if (isLatest()) setList(l);
      } catch (err) {
        console.error("error loading the matrix formulas", err);
      }
    },
    [requests, loadColumns],
  );

  useEffect(() => {
    if (isProjectLoaded) void load();
    else {
      requests.drop();
      setList([]);
    }
  }, [isProjectLoaded, load, requests]);

  // One change: shows a toast on failure and passes the failure on.
  const run = useCallback(
    async <T,>(failure: string, overlay: string | null | false, fn: () => Promise<T>): Promise<T> => {
      setProcessing(true);
      if (overlay !== false) {
        if (overlay) setText(overlay);
        add();
      }
      try {
        return await fn();
      } catch (err) {
        toast.error(`${failure}: ${errorText(err, "unknown error")}`);
        throw err;
      } finally {
        setProcessing(false);
        if (overlay !== false) done();
      }
    },
    [add, done, setText],
  );

  const ok = (p: Promise<unknown>) =>
    p.then(
      () => true,
      () => false,
    );

  const value = useMemo<MatrixFormulasState>(
    () => ({
      matrixFormulas: list,
      processing,
      load,
      create: (f) =>
        ok(
          run("Error creating matrix formula", null, async () => {
            await CreateMatrixFormula(f);
            await processAfterChange(f.Name);
            await load(true);
          }),
        ),
      update: (f) =>
        ok(
          run("Error updating matrix formula", false, async () => {
            await UpdateMatrixFormula(f);
            await processAfterChange(f.Name);
            await load();
          }),
        ),
      rename: (oldName, newName) =>
        ok(
          run("Error renaming matrix formula", false, async () => {
            await RenameMatrixFormula(oldName, newName);
            await processAfterChange(newName);
            await load();
          }),
        ),
      duplicate: (name, then) =>
        run("Error duplicating matrix formula", "Duplicating Matrix Formula", async () => {
          const copy = await DuplicateMatrixFormula(name);
          await processAfterChange(copy.Name);
          then?.(copy);
          await load(true);
          return copy;
        }).catch(() => null),
      remove: (name) =>
        ok(
          run("Error deleting matrix formula", false, async () => {
            await DeleteMatrixFormula(name);
            await load();
          }),
        ),
      process: (name) => ok(run("Error processing matrix formula", false, () => ProcessMatrixFormula(name))),
      bucketColumns: (bucket) =>
        GetLumexBucketColumns(bucket).then(
          (l) => l ?? [],
          () => [],
        ),
      bucketDistinctValues: (bucket, column) =>
        GetLumexBucketDistinctColumnValues(bucket, column).then(
          (l) => l ?? [],
          () => [],
        ),
      bucketDistinctCount: (bucket, column) =>
        GetLumexColumnDistinctValueCount(bucket, column).then(
          (n) => n ?? 0,
          () => 0,
        ),
      isMatrixFormula: (name) => list.some((f) => f.Name === name),
    }),
    [list, processing, load, run],
  );
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useMatrixFormulas(): MatrixFormulasState {
  const v = useContext(Ctx);
  if (v === undefined) throw new Error("useMatrixFormulas must be used within MatrixFormulasProvider");
  return v;
}
