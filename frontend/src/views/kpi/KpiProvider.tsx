import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLatestRequest } from "../../shared/latestRequest";
import {
  GetKpiData,
  GetKpiDataFromPos,
  GetKpiDataFromPosWithLimitSlicer,
  GetKpiDataWithLimitSlicer,
} from "../../bridge/app";
import { useColumns } from "../../state/Columns";
import { useLoading } from "../../state/Loading";
import { useSlicers } from "../../state/Slicers";
import type { app } from "../../bridge/records";

/** One tile's numbers and its setting. */
export type KpiData = app.KpiData;

export interface KpiState {
  kpiData: KpiData[];
  kpiDataIsLoading: boolean;
  isDataAtPosLoading(x: number, y: number): boolean;
  getKpiDataByPosition(x: number, y: number): Promise<void>;
  swapKpiDataPos(x1: number, y1: number, x2: number, y2: number): void;
}

const Ctx = createContext<KpiState | undefined>(undefined);
const posKey = (x: number, y: number) => `${x},${y}`;

/** The data of every KPI tile for the shown categorization under the slicers. */
export function KpiProvider({ categorization, children }: { categorization: string | null; children: ReactNode }) {
  const { isProjectLoaded } = useLoading();
  const { columns } = useColumns();
  const { slicers, limitSlicer } = useSlicers();
  const [kpiData, setKpiData] = useState<KpiData[]>([]);
  const [allLoading, setAllLoading] = useState(false);
  const [loadingAt, setLoadingAt] = useState<Set<string>>(new Set());
  // all tiles under the key "", one tile under its position
  const requests = useLatestRequest();
  const args = useRef({ categorization, slicers, limitSlicer });
  args.current = { categorization, slicers, limitSlicer };

  useEffect(() => {
    const isLatest = requests.start();
    if (!isProjectLoaded || !categorization) {
      setAllLoading(false);
      return;
    }
    setAllLoading(true);
    const call = limitSlicer
      ? GetKpiDataWithLimitSlicer(categorization, slicers, limitSlicer)
      : GetKpiData(categorization, slicers);
    call
      .then((list) => {
        if (isLatest()) setKpiData(list ?? []);
      })
      .catch((err: unknown) => console.error("error loading the KPI tiles", err))
      .finally(() => {
        if (isLatest()) setAllLoading(false);
      });
  }, [isProjectLoaded, categorization, columns, slicers, limitSlicer, requests]);

  const getKpiDataByPosition = useCallback(
    async (x: number, y: number) => {
      const { categorization: cat, slicers: crit, limitSlicer: ls } = args.current;
      if (!cat) return;
      const key = posKey(x, y);
      const allStillLatest = requests.watch(); // a reload of all tiles makes this answer stale too
      const isLatest = requests.start(key);
      setLoadingAt((s) => new Set(s).add(key));
      try {
        const d = await (ls
          ? GetKpiDataFromPosWithLimitSlicer(cat, x, y, crit, ls)
          : GetKpiDataFromPos(cat, x, y, crit));
        if (!isLatest() || !allStillLatest() || !d) return;
        setKpiData((list) => {
          const i = list.findIndex((t) => t.x === x && t.y === y);
          return i >= 0 ? list.map((t, j) => (j === i ? d : t)) : [...list, d];
        });
      } catch (err) {
        console.error("error loading a KPI tile", err);
      } finally {
        if (isLatest())
          setLoadingAt((s) => {
            const n = new Set(s);
            n.delete(key);
            return n;
          });
      }
    },
    [requests],
  );

  const swapKpiDataPos = useCallback((x1: number, y1: number, x2: number, y2: number) => {
    setKpiData((list) =>
      list.map((t) => {
        if (t.x === x1 && t.y === y1) return { ...t, x: x2, y: y2 };
        if (t.x === x2 && t.y === y2) return { ...t, x: x1, y: y1 };
        return t;
      }),
    );
  }, []);

  const value = useMemo<KpiState>(
    () => ({
      kpiData,
      kpiDataIsLoading: allLoading,
      isDataAtPosLoading: (x, y) => allLoading || loadingAt.has(posKey(x, y)),
      getKpiDataByPosition,
      swapKpiDataPos,
    }),
    [kpiData, allLoading, loadingAt, getKpiDataByPosition, swapKpiDataPos],
  );
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useKpi(): KpiState {
  const v = useContext(Ctx);
  if (v === undefined) throw new Error("useKpi must be used within a KpiProvider");
  return v;
}
