import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { listenAll, PageEvent } from "../bridge/events";
import { useConfiguratorMode } from "./ConfiguratorMode";

export type LeaveHandler = () => Promise<boolean>;

interface EditModeState {
  /** The own flag or configurator mode. */
  editMode: boolean;
  setEditMode(value: boolean, forced?: boolean): Promise<void>;
  /** Registers the handler asked before edit mode is left; returns the unregister function. */
  setLeaveHandler(handler: LeaveHandler | null): () => void;
}

const EditModeContext = createContext<EditModeState | undefined>(undefined);

export function EditModeProvider({ children }: { children: ReactNode }) {
  const configurator = useConfiguratorMode();
  const [own, setOwn] = useState(false);
  const ownRef = useRef(false);
  const leaveHandler = useRef<LeaveHandler | null>(null);

  const setOwnFlag = useCallback((v: boolean) => {
    ownRef.current = v;
    setOwn(v);
  }, []);

  const setEditMode = useCallback(
    async (value: boolean, forced = false) => {
      const handler = leaveHandler.current;
      if (ownRef.current && handler && !forced) {
        let mayLeave = false;
        try {
          mayLeave = await handler();
        } catch (err) {
          console.error("edit mode leave handler failed", err);
        }
        if (mayLeave) setOwnFlag(false);
        return;
      }
      setOwnFlag(value);
    },
    [setOwnFlag],
  );

  const setLeaveHandler = useCallback((handler: LeaveHandler | null) => {
    leaveHandler.current = handler;
    return () => {
      if (leaveHandler.current === handler) leaveHandler.current = null;
    };
  }, []);

  useEffect(
    () =>
      listenAll([
        [PageEvent.LoadProject, () => setOwnFlag(false)],
        [PageEvent.UnloadProject, () => setOwnFlag(false)],
      ]),
    [setOwnFlag],
  );

  const value = useMemo(
    () => ({ editMode: own || configurator, setEditMode, setLeaveHandler }),
    [own, configurator, setEditMode, setLeaveHandler],
  );
  return <EditModeContext.Provider value={value}>{children}</EditModeContext.Provider>;
}

export function useEditMode(): EditModeState {
  const v = useContext(EditModeContext);
  if (v === undefined) throw new Error("useEditMode must be used within a EditModeProvider");
  return v;
}
