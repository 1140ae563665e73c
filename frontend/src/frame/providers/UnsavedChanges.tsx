import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { EventsOn, PageEvent } from "../../bridge/events";
import { SetUnsavedChanges } from "../../bridge/app";

interface UnsavedChangesState {
  hasUnsavedChanges: boolean;
  /**
   * The flag as the backend last told it (or the page last marked it), read at the moment
   * of the call rather than as of the last render: the backend tells a change of its flag
   * before the answer of the call that changed it, so this is its state after that call.
   */
  isUnsaved(): boolean;
  setHasUnsavedChanges(value: boolean): void;
  /**
   * Runs one change of the project. It is marked when it starts, so that the page shows it
   * at once, and again once it has answered: a save whose snapshot was taken before the
   * change reached the project then keeps the flag set.
   */
  recordChange<T>(change: () => Promise<T>): Promise<T>;
}

const UnsavedChangesContext = createContext<UnsavedChangesState | undefined>(undefined);

/**
 * The unsaved-changes flag. The backend owns it: its "unsaved_changes_update"
 * (sent to every page that connects and on every change) sets the page's copy,
 * and the page reports only the changes it makes itself. After a save only the
 * backend clears it, and only when the file holds every change. While changes
 * are unsaved, closing or leaving the page asks first.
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

  const setHasUnsavedChanges = useCallback(
    (value: boolean) => {
      setFlag(value);
      SetUnsavedChanges(value).catch((err: unknown) => console.error("SetUnsavedChanges failed", err));
    },
    [setFlag],
  );

  const recordChange = useCallback(
    async <T,>(change: () => Promise<T>): Promise<T> => {
      setHasUnsavedChanges(true);
      try {
        return await change();
      } finally {
        setHasUnsavedChanges(true);
      }
    },
    [setHasUnsavedChanges],
  );

  useEffect(() => {
    if (!flag) return;
    const ask = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", ask);
    return () => window.removeEventListener("beforeunload", ask);
  }, [flag]);

  const value = useMemo(
    () => ({ hasUnsavedChanges: flag, isUnsaved, setHasUnsavedChanges, recordChange }),
    [flag, isUnsaved, setHasUnsavedChanges, recordChange],
  );
  return <UnsavedChangesContext.Provider value={value}>{children}</UnsavedChangesContext.Provider>;
}

export function useUnsavedChanges(): UnsavedChangesState {
  const v = useContext(UnsavedChangesContext);
  if (v === undefined) throw new Error("useUnsavedChanges must be used within a UnsavedChangesProvider");
  return v;
}
