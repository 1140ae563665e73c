import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLatestRequest } from "../../shared/latestRequest";
import { useLatest } from "../../shared/hooks";
import { useLocation } from "react-router-dom";
import { GetCategorizationData, GetCategorizationDataWithLimitSlicer } from "../../bridge/app";
import { EventsOn, PageEvent } from "../../bridge/events";
import { useColumns } from "../../state/Columns";
import { useEditMode } from "../../state/EditMode";
import { useLoading } from "../../state/Loading";
import { useSettings } from "../../state/Settings";
import { useSlicers } from "../../state/Slicers";
import { useCategorizations } from "../../state/Categorizations";
import type { app } from "../../bridge/records";
import { EMPTY_DATA } from "./model";

export interface ValuesState {
  data: app.CategorizationData;
  isLoading: boolean;
  contentColumn: string;
  aggregation: string;
  /** Loads the values; without force nothing happens in edit mode or while a recalculation is due. */
  load(force?: boolean): Promise<void>;
  setContent(column: string, aggregation: string): void;
}

const Ctx = createContext<ValuesState | undefined>(undefined);

/** The values per category of the shown categorization; only the latest answer is applied. */
export function ValuesProvider({ children }: { children: ReactNode }) {
  const { isProjectLoaded, loadedFile } = useLoading();
  const { editMode } = useEditMode();
  const { settings } = useSettings();
  const { getColumnType } = useColumns();
  const { slicers, limitSlicer } = useSlicers();
  const {
    shown,
    list,
    exclusionCriteria,
    recalculationDue,
    contentAggregation,
    contentColumn: overviewContent,
  } = useCategorizations();
  const { pathname } = useLocation();

  const [data, setData] = useState<app.CategorizationData>(EMPTY_DATA);
  const [running, setRunning] = useState(0);
  const [contentColumn, setContentColumn] = useState("");
  const [aggregation, setAggregation] = useState("COUNT");
  const requests = useLatestRequest();
  const asking = useRef<{ key: string; answer: Promise<void> } | null>(null);

  const inputs = {
    isProjectLoaded,
    editMode,
    recalculationDue,
    shown,
    contentColumn,
    aggregation,
    slicers,
    limitSlicer,
    exclusionCriteria,
    pathname,
  };
  const inputsRef = useLatest(inputs);

  const load = useCallback(
    async (force = false) => {
      const i = inputsRef.current;
      if (!force && (i.editMode || i.recalculationDue)) return;
      if (!i.contentColumn || !i.shown || !i.isProjectLoaded) {
        requests.drop();
        setData(EMPTY_DATA);
        return;
      }
      const criteria = [...i.slicers, ...i.exclusionCriteria];
      const progress = !i.pathname.includes("simulation");
      // The same question while it is still being answered is not asked again.
      const key = JSON.stringify([i.shown, i.contentColumn, i.aggregation, criteria, i.limitSlicer, progress]);
      if (!force && asking.current?.key === key && requests.watch()()) return asking.current.answer;
      const isLatest = requests.start();
      setRunning((n) => n + 1);
      let done: () => void = () => {};
      asking.current = { key, answer: new Promise<void>((resolve) => (done = resolve)) };
      try {
        const answer = await (i.limitSlicer
          ? GetCategorizationDataWithLimitSlicer(
              i.shown,
              i.contentColumn,
              i.aggregation,
              criteria,
              i.limitSlicer,
              progress,
            )
          : GetCategorizationData(i.shown, i.contentColumn, i.aggregation, criteria, progress));
        if (isLatest()) setData(answer ?? EMPTY_DATA);
      } catch (err) {
        console.error(
          i.limitSlicer ? "error at loadCategorizationData with limit slicer: " : "error at loadCategorizationData: ",
          err,
        );
      } finally {
        if (asking.current?.key === key) asking.current = null;
        done();
        setRunning((n) => n - 1);
      }
    },
    [requests],
  );

  // Reload after any change of what the values depend on.
  useEffect(() => {
    if (!isProjectLoaded || editMode || !contentColumn || recalculationDue) return;
    void load();
  }, [
    isProjectLoaded,
    loadedFile,
    list,
    editMode,
    contentColumn,
    aggregation,
    shown,
    slicers,
    limitSlicer,
    exclusionCriteria,
    pathname,
    recalculationDue,
    load,
  ]);

  // The overview content is the first content column.
  useEffect(() => {
    if (!settings || contentColumn) return;
    setContentColumn(overviewContent);
    // a column that is not a number is only counted
    setAggregation(getColumnType(overviewContent) === "Number" ? contentAggregation : "COUNT");
  }, [settings]);

  useEffect(
    () =>
      EventsOn(PageEvent.UnloadProject, () => {
        requests.drop();
        setContentColumn("");
        setData(EMPTY_DATA);
      }),
    [requests],
  );

  const setContent = useCallback((column: string, agg: string) => {
    setContentColumn(column);
    setAggregation(agg);
  }, []);

  const value = useMemo<ValuesState>(
    () => ({ data, isLoading: running > 0, contentColumn, aggregation, load, setContent }),
    [data, running, contentColumn, aggregation, load, setContent],
  );
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useCategorizationValues(): ValuesState {
  const v = useContext(Ctx);
  if (v === undefined) throw new Error("useCategorizationValues must be used within a ValuesProvider");
  return v;
}
