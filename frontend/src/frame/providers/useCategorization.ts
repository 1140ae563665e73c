import { useEffect, useRef, useState } from "react";
import { GetCategorizationByName } from "../../bridge/app";
import { useColumns } from "./Columns";
import { useCategorizations } from "./Categorizations";
import type { Categorization } from "../../domain/categories";

/**
 * One categorization's definition: the categorization store's record when it is listed,
 * else read by name whenever the columns change; null for none.
 */
export function useCategorization(name: string | null): Categorization | null {
  const { columns } = useColumns();
  const { list } = useCategorizations();
  const listed = name ? (list.find((c) => c.Name === name) ?? null) : null;
  const [cat, setCat] = useState<Categorization | null>(null);
  const request = useRef(0);
  useEffect(() => {
    const id = ++request.current;
    if (!name || listed) {
      setCat(null);
      return;
    }
    GetCategorizationByName(name)
      .then((c) => {
        if (id === request.current) setCat(c ?? null);
      })
      .catch((err: unknown) => {
        if (id === request.current) setCat(null);
        console.error(`error loading the categorization ${name}`, err);
      });
  }, [name, columns, listed !== null]);
  return listed ?? cat;
}
