import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useLatestRequest } from "../shared/latestRequest";
import { useLatest } from "../shared/hooks";
import {
  GetFixedSlicerCriteriaFromSession,
  GetOtherSlicerCriteriaFromSession,
  SetFixedSlicerCriteriaInSession,
  SetOtherSlicerCriteriaInSession,
} from "../bridge/app";
import { EventsOn, PageEvent } from "../bridge/events";
import { useLoading } from "./Loading";
import { useColumns } from "./Columns";
import { useSettings } from "./Settings";
import {
  addOther,
  addOtherMultiple,
  asCriteria,
  combineSlicers,
  editOther,
  fixedCriterion,
  syncFixed,
  withoutColumns,
  type Criterion,
  type FixedSlicer,
  type LimitSlicer,
} from "../domain/criteria";

export interface SlicersState {
  /** The list sent with every data request. */
  slicers: Criterion[];
  fixedSlicers: FixedSlicer[];
  fixedCriteria: Criterion[];
  otherCriteria: Criterion[];
  idSearch: string;
  limitSlicer: LimitSlicer | null;
  updateFixedSlicerCriterion(fixed: FixedSlicer, values: string[]): void;
  otherCriterionAdd(c: Criterion): void;
  otherCriterionAddMultiple(cs: Criterion[]): void;
  otherCriterionEdit(c: Criterion, index: number): void;
  otherCriterionDelete(index: number): void;
  deleteCriteriaWithColumn(column: string): void;
  deleteCriteriaWithColumns(columns: string[]): void;
  addLimitSlicer(slicer: LimitSlicer): void;
  clearLimitSlicer(): void;
  setIdColumnSearch(text: string): void;
  clearSlicers(): void;
}

const SlicersContext = createContext<SlicersState | undefined>(undefined);

const storeFixed = (list: Criterion[]) =>
  void SetFixedSlicerCriteriaInSession(list).catch((err: unknown) => console.error("error storing fixed slicers", err));
const storeOther = (list: Criterion[]) =>
  void SetOtherSlicerCriteriaInSession(list).catch((err: unknown) => console.error("error storing slicers", err));

/** The slicers every data view applies, and the limit slicer. */
export function SlicersProvider({ children }: { children: ReactNode }) {
  const { loadedFile } = useLoading();
  const { idColumn } = useColumns();
  const { settings, updateDataViewSettings } = useSettings();
  const [fixedCriteria, setFixedCriteria] = useState<Criterion[]>([]);
  const [otherCriteria, setOtherCriteria] = useState<Criterion[]>([]);
  const [idSearch, setIdSearch] = useState("");
  const [limitSlicer, setLimitSlicer] = useState<LimitSlicer | null>(null);
  const fixedRef = useLatest(fixedCriteria);
  const otherRef = useLatest(otherCriteria);
  const settingsRef = useLatest(settings);

  // Stable while the fixed slicers stay the same, so that a settings reload reloads no view.
  const fixedKey = JSON.stringify((settings?.FixedSlicersSettings ?? []).map((f) => [f.column, f.type]));
  const fixedSlicers = useMemo<FixedSlicer[]>(
    () => (JSON.parse(fixedKey) as [string, string][]).map(([column, type]) => ({ column, type })),
    [fixedKey],
  );

  const setFixed = useCallback((list: Criterion[], store: boolean) => {
    fixedRef.current = list;
    setFixedCriteria(list);
    if (store) storeFixed(list);
  }, []);
  const setOther = useCallback((list: Criterion[], store: boolean) => {
    otherRef.current = list;
    setOtherCriteria(list);
    if (store) storeOther(list);
  }, []);

  // The project's criteria come back from the session.
  const requests = useLatestRequest();
  useEffect(() => {
    const isLatest = requests.start();
    if (loadedFile === null) return;
    GetFixedSlicerCriteriaFromSession()
      .then((list) => {
        if (isLatest()) setFixed(asCriteria(list), false);
      })
      .catch((err: unknown) => console.error("error reading fixed slicers", err));
    GetOtherSlicerCriteriaFromSession()
      .then((list) => {
        if (isLatest()) setOther(asCriteria(list), false);
      })
      .catch((err: unknown) => console.error("error reading slicers", err));
  }, [loadedFile, setFixed, setOther, requests]);

  // One criterion per fixed slicer column.
  useEffect(() => {
    if (!settingsRef.current) return;
    const next = syncFixed(fixedRef.current, fixedSlicers);
    const same = next.length === fixedRef.current.length && next.every((c, i) => c === fixedRef.current[i]);
    if (!same) setFixed(next, false);
    // fixedKey stands for the fixed slicers' contents
  }, [fixedKey, fixedCriteria]);

  const clearSlicers = useCallback(() => {
    setFixed([], true);
    setOther([], true);
    setIdSearch("");
    setLimitSlicer(null);
  }, [setFixed, setOther]);

  useEffect(
    () =>
      EventsOn(PageEvent.UnloadProject, () => {
        requests.drop();
        clearSlicers();
      }),
    [clearSlicers, requests],
  );

  const slicers = useMemo(
    () => combineSlicers(idColumn, idSearch, fixedCriteria, fixedSlicers, otherCriteria),
    [idColumn, idSearch, fixedCriteria, fixedSlicers, otherCriteria],
  );

  const value = useMemo<SlicersState>(
    () => ({
      slicers,
      fixedSlicers,
      fixedCriteria,
      otherCriteria,
      idSearch,
      limitSlicer,
      updateFixedSlicerCriterion: (fs, values) => {
        const list = fixedRef.current;
        const i = list.findIndex((c) => c.Column?.Name === fs.column);
        const c = fixedCriterion(fs, values);
        setFixed(i >= 0 ? list.map((x, j) => (j === i ? c : x)) : [...list, c], true);
      },
      otherCriterionAdd: (c) => {
        const next = addOther(otherRef.current, c);
        if (next !== otherRef.current) setOther(next, true);
      },
      otherCriterionAddMultiple: (cs) => setOther(addOtherMultiple(otherRef.current, cs), true),
      otherCriterionEdit: (c, i) => setOther(editOther(otherRef.current, c, i), true),
      otherCriterionDelete: (i) =>
        setOther(
          otherRef.current.filter((_, j) => j !== i),
          true,
        ),
      deleteCriteriaWithColumn: (col) => setOther(withoutColumns(otherRef.current, [col]), true),
      deleteCriteriaWithColumns: (cols) => setOther(withoutColumns(otherRef.current, cols), true),
      addLimitSlicer: (ls) => {
        setLimitSlicer(ls);
        const dv = settingsRef.current?.DataViewSettings ?? {};
        void updateDataViewSettings({ ...dv, sort_column: ls.sort_column.name, sort_direction: ls.sort_direction });
      },
      clearLimitSlicer: () => setLimitSlicer(null),
      setIdColumnSearch: setIdSearch,
      clearSlicers,
    }),
    [
      slicers,
      fixedSlicers,
      fixedCriteria,
      otherCriteria,
      idSearch,
      limitSlicer,
      setFixed,
      setOther,
      clearSlicers,
      updateDataViewSettings,
    ],
  );

  return <SlicersContext.Provider value={value}>{children}</SlicersContext.Provider>;
}

export function useSlicers(): SlicersState {
  const v = useContext(SlicersContext);
  if (v === undefined) throw new Error("useSlicers must be used within a SlicersProvider");
  return v;
}
