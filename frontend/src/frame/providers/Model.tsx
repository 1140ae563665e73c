import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useLatestRequest } from "../../shared/latestRequest";
import { GetNodeNameToIndexMap } from "../../bridge/app";
import { listenAll, PageEvent } from "../../bridge/events";

export interface ModelState {
  /** Node name to its position in the model; empty before the first data-source update. */
  nodeIndex: Record<string, number>;
  loadModel(): Promise<void>;
}

const Ctx = createContext<ModelState | undefined>(undefined);

/** The positions of the model's nodes, read again on every data-source update. */
export function ModelProvider({ children }: { children: ReactNode }) {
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

  useEffect(
    () =>
      listenAll([
        [PageEvent.DatasourceUpdated, () => void loadModel()],
        [
          PageEvent.UnloadProject,
          () => {
            requests.drop();
            setNodeIndex({});
          },
        ],
      ]),
    [loadModel, requests],
  );

  const value = useMemo(() => ({ nodeIndex, loadModel }), [nodeIndex, loadModel]);
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useModel(): ModelState {
  const v = useContext(Ctx);
  if (v === undefined) throw new Error("useModel must be used within a ModelProvider");
  return v;
}
