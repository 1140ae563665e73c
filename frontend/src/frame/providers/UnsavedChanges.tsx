import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { EventsOn, PageEvent } from "../../bridge/events";
import { SetUnsavedChanges } from "../../bridge/app";
import { useLoading } from "./Loading";

interface UnsavedChangesState {
  hasUnsavedChanges: boolean;
  setHasUnsavedChanges(value: boolean): void;
}

const UnsavedChangesContext = createContext<UnsavedChangesState | undefined>(undefined);

/**
 * The unsaved-changes flag. Its first value and every change are reported to
 * the backend; "saved_project" and a change of the loaded project clear it.
 */
export function UnsavedChangesProvider({ children }: { children: ReactNode }) {
  const [flag, setFlag] = useState(false);
  const { loadedFile } = useLoading();

  useEffect(() => {
    SetUnsavedChanges(flag).catch((err: unknown) => console.error("SetUnsavedChanges failed", err));
  }, [flag]);

  useEffect(() => EventsOn(PageEvent.SavedProject, () => setFlag(false)), []);

  const previousFile = useRef(loadedFile);
  useEffect(() => {
    if (previousFile.current !== loadedFile) {
      previousFile.current = loadedFile;
      setFlag(false);
    }
  }, [loadedFile]);

  const value = useMemo(() => ({ hasUnsavedChanges: flag, setHasUnsavedChanges: setFlag }), [flag]);
  return <UnsavedChangesContext.Provider value={value}>{children}</UnsavedChangesContext.Provider>;
}

export function useUnsavedChanges(): UnsavedChangesState {
  const v = useContext(UnsavedChangesContext);
  if (v === undefined) throw new Error("useUnsavedChanges must be used within a UnsavedChangesProvider");
  return v;
}
