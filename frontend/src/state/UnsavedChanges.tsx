import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { EventsOn, PageEvent } from "../bridge/events";

interface UnsavedChangesState {
  hasUnsavedChanges: boolean;
  /**
   * The flag as the backend last told it, read at the moment of the call rather than as of
   * the last render: the backend tells a change of its flag before the answer of the call
   * that changed it, so this is its state after that call.
   */
  isUnsaved(): boolean;
}

const UnsavedChangesContext = createContext<UnsavedChangesState | undefined>(undefined);

/**
 * The unsaved-changes flag, a copy of the backend's. The backend marks the project
 * whenever a change writes it and clears the flag only after a save that holds every
 * change; it tells the page with "unsaved_changes_update" (sent to every page that
 * connects and on every change). The page never marks it itself: a mark of the page's
 * could reach the backend after a save that already holds the change. While changes are
 * unsaved, closing or leaving the page asks first.
 */
export function UnsavedChangesProvider({ children }: { children: ReactNode }) {
  const [flag, setFlagState] = useState(false);
  const latest = useRef(false);
  const setFlag = useCallback((value: boolean) => {
    latest.current = value;
    setFlagState(value);
  }, []);
  const isUnsaved = useCallback(() => latest.current, []);

  useEffect(() => EventsOn(PageEvent.UnsavedChangesUpdate, (unsaved) => setFlag(unsaved === true)), [setFlag]);

  useEffect(() => {
    if (!flag) return;
    const ask = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", ask);
    return () => window.removeEventListener("beforeunload", ask);
  }, [flag]);

  const value = useMemo(() => ({ hasUnsavedChanges: flag, isUnsaved }), [flag, isUnsaved]);
  return <UnsavedChangesContext.Provider value={value}>{children}</UnsavedChangesContext.Provider>;
}

export function useUnsavedChanges(): UnsavedChangesState {
  const v = useContext(UnsavedChangesContext);
  if (v === undefined) throw new Error("useUnsavedChanges must be used within a UnsavedChangesProvider");
  return v;
}
