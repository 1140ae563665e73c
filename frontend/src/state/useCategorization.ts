import { useEffect, useState } from "react";
import { GetCategorizationByName } from "../bridge/app";
import { useColumns } from "./Columns";
import { useCategorizations } from "./Categorizations";
import type { Categorization } from "../domain/categories";
import { useLatestRequest } from "../shared/latestRequest";

/**
 * One categorization's definition: the categorization store's record when it is listed,
 * else read by name whenever the columns change; null for none.
 */
export function useCategorization(name: string | null): Categorization | null {
  const { columns } = useColumns();
  const { list } = useCategorizations();
  const listed = name ? (list.find((c) => c.Name === name) ?? null) : null;
  const [cat, setCat] = useState<Categorization | null>(null);
  const requests = useLatestRequest();
  useEffect(() => {
    const isLatest = requests.start();
    if (!name || listed) {
      setCat(null);
      return;
    }
    GetCategorizationByName(name)
      .then((c) => {
        if (isLatest()) setCat(c ?? null);
      })
      .catch((err: unknown) => {
        if (isLatest()) setCat(null);
        console.error(`error loading the categorization ${name}`, err);
      });
  }, [name, columns, listed !== null, requests]);
  return listed ?? cat;
}
