import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useLatestRequest } from "../shared/latestRequest";
import { GetNodeNameToIndexMap } from "../bridge/app";
import { EventsOn, PageEvent } from "../bridge/events";
import { useLoading } from "./Loading";

export interface ModelState {
  /** Node name to its position in the model; empty while no project is loaded or before its first answer. */
  nodeIndex: Record<string, number>;
  loadModel(): Promise<void>;
}

const Ctx = createContext<ModelState | undefined>(undefined);

/**
 * The positions of the model's nodes, read with the project and again on every data-source
 * update. The update that comes with a load arrives while the project's stores are being
 * built, before this provider listens: the load itself reads the map.
 */
export function ModelProvider({ children }: { children: ReactNode }) {
  const { loadedFile } = useLoading();
  const [nodeIndex, setNodeIndex] = useState<Record<string, number>>({});
  const requests = useLatestRequest();

  const loadModel = useCallback(async () => {
    const isLatest = requests.start();
    try {
      const map = await GetNodeNameToIndexMap();
      if (isLatest()) setNodeIndex(map ?? {});
    } catch (err) {
      console.error("error loading the model", err);
    }
  }, [requests]);

  const loaded = loadedFile !== null;
  useEffect(() => {
    if (loaded) {
      void loadModel();
    } else {
      requests.drop();
      setNodeIndex({});
    }
  }, [loaded, loadedFile, loadModel, requests]);

  useEffect(() => EventsOn(PageEvent.DatasourceUpdated, () => void loadModel()), [loadModel]);

  const value = useMemo(() => ({ nodeIndex, loadModel }), [nodeIndex, loadModel]);
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useModel(): ModelState {
  const v = useContext(Ctx);
  if (v === undefined) throw new Error("useModel must be used within a ModelProvider");
  return v;
}
