import { useEffect, useState } from "react";
import { GetDimensionLimits } from "../bridge/app";
import type { Categorization } from "../domain/categories";
import { useLatestRequest } from "../shared/latestRequest";

/** The limit values of a categorization's dimensions, read again whenever it changes; empty meanwhile. */
export function useDimensionLimits(cat: Categorization | null): number[][] {
  const [limits, setLimits] = useState<number[][]>([]);
  const requests = useLatestRequest();
  useEffect(() => {
    const isLatest = requests.start();
    setLimits([]);
    const dims = cat?.Dimensions ?? [];
    if (dims.length === 0) return;
    GetDimensionLimits(dims)
      .then((l) => {
        if (isLatest()) setLimits(l ?? []);
      })
      .catch((err: unknown) => console.error("error loading the dimension limits", err));
  }, [cat, requests]);
  return limits;
}
