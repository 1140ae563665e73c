// Change mode of the import wizard: the project's current columns that the new file takes away,
// because its header lacks them or because a used column gets another type.

import { useEffect, useMemo, useState } from "react";
import { GetMissingColumns } from "../../bridge/app";
import type { app } from "../../bridge/records";
import { errorText } from "../../format/format";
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

/** The missing columns of the wizard and whether they are known for the header shown. */
export interface ChangeMissing {
  columns: string[];
  /** The backend has not yet answered which current columns the header lacks (or failed to). */
  pending: boolean;
}

/** The missing columns of the wizard: absent from the header (asked of the backend) or retyped while used. */
export function useChangeMissing(
  current: CurrentSetup | undefined,
  header: readonly string[],
  types: TypeMap,
): ChangeMissing {
  const requests = useLatestRequest();
  // The answer with the header it was asked for: an answer for another header is no answer.
  const [answer, setAnswer] = useState<{ header: readonly string[]; absent: string[] } | null>(null);

  useEffect(() => {
    if (!current || header.length === 0) return;
    const isLatest = requests.start();
    GetMissingColumns(
      current.columns.map(([name]) => name),
      [...header],
    )
      .then((list) => {
        if (isLatest()) setAnswer({ header, absent: list ?? [] });
      })
      .catch((err: unknown) => {
        if (isLatest()) toast.error(errorText(err, "Failed to compare the columns"));
      });
  }, [current, header, requests]);

  return useMemo(() => {
    if (!current) return { columns: [], pending: false };
    // Until the answer for this header comes, the view keeps the last one; the save waits.
    const absent = answer?.absent ?? [];
    const retyped = retypedUsedColumns(current, header, types);
    return {
      columns: [...absent, ...retyped.filter((n) => !absent.includes(n))],
      pending: header.length > 0 && answer?.header !== header,
    };
  }, [current, header, types, answer]);
}
