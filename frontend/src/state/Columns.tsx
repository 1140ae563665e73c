import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useLatestRequest } from "../shared/latestRequest";
import { EventsOn, PageEvent } from "../bridge/events";
import { GetAllColumns, GetDistinctColumnValues, GetImportColumns, GetRawDistinctColumnValues } from "../bridge/app";
import type { data } from "../bridge/records";
import { useLoading } from "./Loading";

export type Column = data.ColumnWithType;

export interface ColumnsState {
  columns: Column[];
  importColumns: Column[];
  idColumn: Column | undefined;
  textColumns: Column[];
  columnNames: string[];
  getColumnType(name: string): string;
  getDistinctColumnValues(name: string): Promise<unknown[] | null>;
  getRawDistinctColumnValues(name: string): Promise<unknown[] | null>;
  loadColumns(): Promise<void>;
}

const ColumnsContext = createContext<ColumnsState | undefined>(undefined);

const TEXT_TYPES = new Set(["Text", "NewABC", "OldABC"]);

export function ColumnsProvider({ children }: { children: ReactNode }) {
  const { loadedFile } = useLoading();
  const [columns, setColumns] = useState<Column[]>([]);
  const [importColumns, setImportColumns] = useState<Column[]>([]);
  const requests = useLatestRequest();

  const loadColumns = useCallback(async () => {
    const isLatest = requests.start();
    try {
      const [all, imported] = await Promise.all([GetAllColumns(), GetImportColumns()]);
      if (!isLatest()) return; // a newer load is under way
      setColumns(all ?? []);
      setImportColumns(imported ?? []);
    } catch (err) {
      console.error("error loading columns", err);
    }
  }, [requests]);

  const loaded = loadedFile !== null;
  useEffect(() => {
    if (loaded) {
      void loadColumns();
    } else {
      requests.drop();
      setColumns([]);
      setImportColumns([]);
    }
  }, [loaded, loadedFile, loadColumns, requests]);

  useEffect(() => EventsOn(PageEvent.DatasourceUpdated, () => void loadColumns()), [loadColumns]);

  const value = useMemo<ColumnsState>(() => {
    const byName = new Map(columns.map((c) => [c.name, c.type]));
    return {
      columns,
      importColumns,
      idColumn: columns.find((c) => c.type === "ID"),
      textColumns: columns.filter((c) => TEXT_TYPES.has(c.type)),
      columnNames: columns.map((c) => c.name),
      getColumnType: (name: string) => byName.get(name) ?? "",
      getDistinctColumnValues: (name: string) => GetDistinctColumnValues(name),
      getRawDistinctColumnValues: (name: string) => GetRawDistinctColumnValues(name),
      loadColumns,
    };
  }, [columns, importColumns, loadColumns]);

  return <ColumnsContext.Provider value={value}>{children}</ColumnsContext.Provider>;
}

export function useColumns(): ColumnsState {
  const v = useContext(ColumnsContext);
  if (v === undefined) throw new Error("useColumns must be used within a ColumnsProvider");
  return v;
}
