// Change mode of the import wizard: the project's current columns that the new file takes away,
// because its header lacks them or because a used column gets another type.

import { useEffect, useMemo, useState } from "react";
import { GetMissingColumns } from "../../bridge/app";
import type { app } from "../../bridge/records";
import { errorText } from "../../shared/format";
import { useLatestRequest } from "../../shared/latestRequest";
import { toast } from "../../shared/toast";
import { columnUseOf, isUsed } from "../columns/dependencyTooltip";
import type { TypeMap } from "./wizardState";

/** The open project's setup that a change of data file replaces. */
export interface CurrentSetup {
  /** The current import columns with their types. */
  columns: TypeMap;
  /** What depends on each current column. */
  uses: Record<string, app.ColumnDependencies>;
}

/** Current columns in the header whose type changed while a categorization or formula uses them. */
export function retypedUsedColumns(current: CurrentSetup, header: readonly string[], types: TypeMap): string[] {
  const inHeader = new Set(header);
  const now = new Map(types.map(([n, t]) => [n, t]));
  return current.columns
    .filter(([name, type]) => inHeader.has(name) && isUsed(columnUseOf(current.uses[name])) && now.get(name) !== type)
    .map(([name]) => name);
}

/** The missing columns of the wizard: absent from the header (asked of the backend) or retyped while used. */
export function useChangeMissing(current: CurrentSetup | undefined, header: readonly string[], types: TypeMap) {
  const requests = useLatestRequest();
  const [absent, setAbsent] = useState<string[]>([]);

  useEffect(() => {
    if (!current || header.length === 0) return;
    const isLatest = requests.start();
    GetMissingColumns(
      current.columns.map(([name]) => name),
      [...header],
    )
      .then((list) => {
        if (isLatest()) setAbsent(list ?? []);
      })
      .catch((err: unknown) => {
        if (isLatest()) toast.error(errorText(err, "Failed to compare the columns"));
      });
  }, [current, header, requests]);

  return useMemo(() => {
    if (!current) return [];
    const retyped = retypedUsedColumns(current, header, types);
    return [...absent, ...retyped.filter((n) => !absent.includes(n))];
  }, [current, header, types, absent]);
}
