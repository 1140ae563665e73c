// Which columns are calculated columns, and which of those are per-category columns.

import { useEffect, useMemo, useState } from "react";
import { useLatestRequest } from "../shared/latestRequest";
import { GetCalculatedColumns } from "../bridge/app";
import { useColumns } from "./Columns";
import { useLoading } from "./Loading";

export interface CalculatedFlags {
  isCalculated(name: string): boolean;
  isPerCategory(name: string): boolean;
}

/** Read again whenever the project's columns change. */
export function useCalculatedColumns(): CalculatedFlags {
  const { isProjectLoaded } = useLoading();
  const { columns } = useColumns();
  const [flags, setFlags] = useState<Map<string, boolean>>(new Map());
  const requests = useLatestRequest();
  useEffect(() => {
    const isLatest = requests.start();
    if (!isProjectLoaded) {
      setFlags(new Map());
      return;
    }
    GetCalculatedColumns()
      .then((list) => {
        if (!isLatest()) return;
        const m = new Map<string, boolean>();
        for (const c of list ?? []) if (c?.Name) m.set(c.Name, !!c.PerCategory);
        setFlags(m);
      })
      .catch((err: unknown) => console.error("error loading the calculated columns", err));
  }, [isProjectLoaded, columns, requests]);
  return useMemo(
    () => ({ isCalculated: (n: string) => flags.has(n), isPerCategory: (n: string) => flags.get(n) === true }),
    [flags],
  );
}
