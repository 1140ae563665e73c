import { useEffect, useState } from "react";
import { GetLumexDrilldownColumnsByTable } from "../../bridge/app";
import type { app } from "../../bridge/records";

/** The drill-down columns by table, read once at mount; null until they arrive. */
export function useDrilldownColumns(): app.LumexColumnsByTable | null {
  const [byTable, setByTable] = useState<app.LumexColumnsByTable | null>(null);
  useEffect(() => {
    let live = true;
    GetLumexDrilldownColumnsByTable().then(
      (v) => live && setByTable(v ?? { procurement_columns: [], sale_columns: [] }),
      (err: unknown) => console.error("error loading LUMEX drilldown columns: ", err),
    );
    return () => {
      live = false;
    };
  }, []);
  return byTable;
}
