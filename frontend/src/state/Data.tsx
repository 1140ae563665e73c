import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLatestRequest } from "../shared/latestRequest";
import type { app } from "../bridge/records";
import { fetchRows } from "../domain/fetchRows";
import { compareColumns } from "../format/format";
import { useLoading } from "./Loading";
import { useColumns } from "./Columns";
import { useSlicers } from "./Slicers";

type DataHolder = app.DataHolder;

export interface DataState {
  /** The last page-0 result, columns sorted ID first, then by name. */
  data: DataHolder | null;
  setData(data: DataHolder | null): void;
  loadData(): Promise<void>;
}

const DataContext = createContext<DataState | undefined>(undefined);

export function sortedColumns(data: DataHolder): DataHolder {
  return { ...data, columns: [...(data.columns ?? [])].sort(compareColumns) };
}

/** Holds the grid's page 0 for the rest of the page. */
export function DataProvider({ children }: { children: ReactNode }) {
  const { loadedFile } = useLoading();
  const { columns } = useColumns();
  const { slicers, limitSlicer } = useSlicers();
  const [data, setDataState] = useState<DataHolder | null>(null);
  const requests = useLatestRequest();
  const args = useRef({ slicers, limitSlicer });
  args.current = { slicers, limitSlicer };

  const setData = useCallback(
    (d: DataHolder | null) => {
      requests.drop(); // a page shown by the grid wins over a default load under way
      setDataState(d ? sortedColumns(d) : null);
    },
    [requests],
  );

  const loadData = useCallback(async () => {
    const isLatest = requests.start();
    try {
      const result = await fetchRows({
        criteria: args.current.slicers,
        limitSlicer: args.current.limitSlicer ?? undefined,
      });
      if (isLatest()) setDataState(result ? sortedColumns(result) : null);
    } catch (err) {
      console.error("error loading data", err);
    }
  }, [requests]);

  useEffect(() => {
    if (loadedFile === null) {
      requests.drop();
      setDataState(null);
      return;
    }
    if (columns.length > 0) void loadData();
  }, [loadedFile, columns, loadData, requests]);

  const value = useMemo(() => ({ data, setData, loadData }), [data, setData, loadData]);
  return <DataContext.Provider value={value}>{children}</DataContext.Provider>;
}

export function useData(): DataState {
  const v = useContext(DataContext);
  if (v === undefined) throw new Error("useData must be used within a DataProvider");
  return v;
}
