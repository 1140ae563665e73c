import { useEffect, useRef, useState } from "react";
import { GetCategorizationByName } from "../../bridge/app";
import { useColumns } from "../../frame/providers/Columns";
import type { Categorization } from "./categories";

/** One categorization's definition, read again whenever the columns change; null for none. */
export function useCategorization(name: string | null): Categorization | null {
  const { columns } = useColumns();
  const [cat, setCat] = useState<Categorization | null>(null);
  const request = useRef(0);
  useEffect(() => {
    const id = ++request.current;
    if (!name) {
      setCat(null);
      return;
    }
    GetCategorizationByName(name)
      .then((c) => {
        if (id === request.current) setCat((c ?? null) as Categorization | null);
      })
      .catch((err: unknown) => {
        if (id === request.current) setCat(null);
        console.error(`error loading the categorization ${name}`, err);
      });
  }, [name, columns]);
  return cat;
}
