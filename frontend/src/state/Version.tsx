import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { listenAll, PageEvent } from "../bridge/events";
import { CheckForUpdate, DownloadAndInstallUpdate, GetVersion, RestartForUpdate } from "../bridge/app";
import type { update } from "../bridge/records";
import { errorText } from "../format/format";

export type UpdateStatus = "idle" | "available" | "downloading" | "verifying" | "ready" | "failed";

/** The last check for an update: still running, made, or not possible (with the reason). */
export type UpdateCheck = { state: "checking" } | { state: "done" } | { state: "failed"; reason: string };

export interface VersionState {
  currentVersion: string;
  availableUpdate: update.Available | null;
  latestVersion: string;
  status: UpdateStatus;
  progress: { written: number; total: number };
  errorMessage: string;
  check: UpdateCheck;
  /** Reads the running version again and asks the update server; only the newest answer counts. */
  checkForUpdate(): Promise<void>;
  installUpdate(): Promise<void>;
  restartToApply(): Promise<void>;
}

const VersionContext = createContext<VersionState | undefined>(undefined);

export function VersionProvider({ children }: { children: ReactNode }) {
  const [currentVersion, setCurrentVersion] = useState("");
  const [availableUpdate, setAvailableUpdate] = useState<update.Available | null>(null);
  const [status, setStatus] = useState<UpdateStatus>("idle");
  const [progress, setProgress] = useState({ written: 0, total: 0 });
  const [errorMessage, setErrorMessage] = useState("");

  const [check, setCheck] = useState<UpdateCheck>({ state: "checking" });
  const checks = useRef(0);

  const checkForUpdate = useCallback(async () => {
    const id = ++checks.current;
    setCheck({ state: "checking" });
    GetVersion()
      .then((v) => id === checks.current && setCurrentVersion(v))
      .catch((err: unknown) => console.error("error reading the version", err));
    try {
      const u = await CheckForUpdate();
      if (id !== checks.current) return;
      setAvailableUpdate(u ?? null);
      setCheck({ state: "done" });
    } catch (err) {
      console.error("error checking for an update", err);
      if (id !== checks.current) return;
      setCheck({ state: "failed", reason: errorText(err, "no answer from the update server") });
    }
  }, []);

  // The backend can check once it has started (a page that connects later is told so again).
  useEffect(() => listenAll([[PageEvent.StartupComplete, () => void checkForUpdate()]]), [checkForUpdate]);

  useEffect(() => {
    if (availableUpdate && status === "idle") setStatus("available");
  }, [availableUpdate, status]);

  useEffect(
    () =>
      listenAll([
        [
          PageEvent.UpdateDownloadStarted,
          () => {
            setErrorMessage("");
            setProgress({ written: 0, total: 0 });
            setStatus("downloading");
          },
        ],
        [
          PageEvent.UpdateProgress,
          (written, total) => setProgress({ written: Number(written) || 0, total: Number(total) || 0 }),
        ],
        [PageEvent.UpdateVerifying, () => setStatus("verifying")],
        [PageEvent.UpdateReady, () => setStatus("ready")],
        [
          PageEvent.UpdateFailed,
          (text) => {
            setErrorMessage(errorText(text, "update failed"));
            setStatus("failed");
          },
        ],
      ]),
    [],
  );

  const installUpdate = useCallback(async () => {
    try {
      await DownloadAndInstallUpdate();
    } catch (err) {
      setErrorMessage(errorText(err, "update failed"));
      setStatus("failed");
    }
  }, []);

  const restartToApply = useCallback(async () => {
    try {
      await RestartForUpdate();
    } catch (err) {
      setErrorMessage(errorText(err, "restart failed"));
      setStatus("failed");
    }
  }, []);

  const value = useMemo<VersionState>(
    () => ({
      currentVersion,
      availableUpdate,
      latestVersion: availableUpdate?.version ?? "",
      status,
      progress,
      errorMessage,
      check,
      checkForUpdate,
      installUpdate,
      restartToApply,
    }),
    [
      currentVersion,
      availableUpdate,
      status,
      progress,
      errorMessage,
      check,
      checkForUpdate,
      installUpdate,
      restartToApply,
    ],
  );
  return <VersionContext.Provider value={value}>{children}</VersionContext.Provider>;
}

export function useVersion(): VersionState {
  const v = useContext(VersionContext);
  if (v === undefined) throw new Error("useVersion must be used within VersionProvider");
  return v;
}

/** The download percentage: at most 100, 0 while the total is unknown. */
export function updatePercent(written: number, total: number): number {
  return total > 0 ? Math.min(100, Math.round((written / total) * 100)) : 0;
}
