// The columns a simulated KPI may show: the calculated columns that depend on the
// original column of any simulation column.

import { useEffect, useState } from "react";
import { GetNodeDependencies } from "../../bridge/app";
import { useLatestRequest } from "../../shared/latestRequest";
import { useSimulation } from "./SimulationProvider";
import { useSimModel } from "./ModelStore";

export function useKpiCandidates(): string[] {
  const { simulationSettings } = useSimulation();
  const { calculatedColumns } = useSimModel();
  const [list, setList] = useState<string[]>([]);
  const requests = useLatestRequest();
  const origins = [...new Set((simulationSettings?.adjustment_columns ?? []).map((a) => a.orig_name))].sort();
  const key = JSON.stringify(origins);
  useEffect(() => {
    const isLatest = requests.start();
    const names = JSON.parse(key) as string[];
    Promise.all(names.map((n) => GetNodeDependencies(n).catch(() => null)))
      .then((deps) => {
        if (!isLatest()) return;
        const out = new Set<string>();
        for (const d of deps) for (const c of d?.calculated_columns ?? []) if (c?.Name) out.add(c.Name);
        setList([...out].sort((a, b) => a.localeCompare(b)));
      })
      .catch((err: unknown) => console.error("error reading node dependencies", err));
  }, [key, calculatedColumns, requests]);
  return list;
}
