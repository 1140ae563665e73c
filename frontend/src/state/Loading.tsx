import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { listenAll, PageEvent } from "../bridge/events";

export type OverlayPosition = "center" | "top-left" | "top-right" | "bottom-left" | "bottom-right" | "top" | "bottom";

export interface LoadingState {
  counter: number;
  text: string;
  position: OverlayPosition;
  isLoading: boolean;
  add(): void;
  done(): void;
  setText(text: string): void;
  setPosition(position: OverlayPosition): void;
  /** Path of the loaded project file; null while none is loaded. */
  loadedFile: string | null;
  isProjectLoaded: boolean;
  setLoadedFile(path: string | null): void;
}

const LoadingContext = createContext<LoadingState | undefined>(undefined);

interface Busy {
  counter: number;
  text: string;
  position: OverlayPosition;
}

const idle: Busy = { counter: 0, text: "", position: "center" };

/** Busy counter, overlay text and position, and the loaded project file. */
export function LoadingProvider({ children }: { children: ReactNode }) {
  const [busy, setBusy] = useState<Busy>(idle);
  const [loadedFile, setLoadedFile] = useState<string | null>(null);

  const add = useCallback(() => setBusy((b) => ({ ...b, counter: b.counter + 1 })), []);
  const done = useCallback(
    () =>
      setBusy((b) => {
        const counter = Math.max(0, b.counter - 1);
        return counter === 0 ? idle : { ...b, counter };
      }),
    [],
  );
  const setText = useCallback((text: string) => setBusy((b) => ({ ...b, text })), []);
  const setPosition = useCallback((position: OverlayPosition) => setBusy((b) => ({ ...b, position })), []);

  useEffect(
    () =>
      listenAll([
        [PageEvent.AddLoad, () => add()],
        [PageEvent.LoadDone, () => done()],
        [PageEvent.SetLoadText, (text) => setText(typeof text === "string" ? text : String(text ?? ""))],
      ]),
    [add, done, setText],
  );

  const value = useMemo<LoadingState>(
    () => ({
      ...busy,
      isLoading: busy.counter > 0,
      add,
      done,
      setText,
      setPosition,
      loadedFile,
      isProjectLoaded: loadedFile !== null,
      setLoadedFile,
    }),
    [busy, add, done, setText, setPosition, loadedFile],
  );
  return <LoadingContext.Provider value={value}>{children}</LoadingContext.Provider>;
}

export function useLoading(): LoadingState {
  const v = useContext(LoadingContext);
  if (v === undefined) throw new Error("useLoading must be used within a LoadingProvider");
  return v;
}
