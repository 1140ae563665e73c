import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLatest } from "../shared/hooks";
import { useLatestRequest } from "../shared/latestRequest";
import { useLocation } from "react-router-dom";
import { listenAll, PageEvent } from "../bridge/events";
import { GetSettings, UpdateSetting } from "../bridge/app";
import type { app, settings as rec } from "../bridge/records";
import { errorText } from "../format/format";
import { toast } from "../shared/toast";
import { useLoading } from "./Loading";
import { useColumns } from "./Columns";
import { projectNumberFormat } from "../domain/importOptions";
import type { NumberFormat } from "../format/localNumbers";
import { NumberFormatContext } from "../shared/numberFormat";

/** Writes one setting; a document's absent members keep their empty values in the backend. */
type Updater<T> = (value: T) => Promise<void>;

export interface SettingsState {
  settings: app.ProjectSettings | null;
  /** Resolves false when the write failed; the failure has been shown to the user. */
  updateSetting(key: string, value: unknown): Promise<boolean>;
  updateShownColumnsSettings: Updater<rec.ShownColumnSetting[]>;
  updateExpandColumnsSettings: Updater<rec.ExpandColumnSetting[]>;
  updateFixedColumnsSettings: Updater<rec.FixedColumnSetting[]>;
  updateOverviewSettings: Updater<Partial<rec.OverviewSettings>>;
  updateDataViewSettings: Updater<Partial<rec.DataViewSettings>>;
  updateKpiViewSettings: Updater<rec.KpiViewSettings[]>;
  updateFixedSlicerSettings: Updater<rec.FixedSlicerSetting[]>;
  updateCrossTableSettings: Updater<Partial<rec.CrossTableSettings>>;
  updateCategorizationSettings: Updater<rec.CategorizationSettings[]>;
  updateInfoViewSettings: Updater<Partial<rec.InfoViewSettings>>;
  updateSimulationSettings: Updater<rec.SimulationSettings>;
  updateE2ETransactionSettings: Updater<Partial<rec.E2ETransactionSettings>>;
  addShownColumn(column: { name: string; type: string }): Promise<void>;
  loadSettings(): Promise<void>;
  highlightedColumn: string | null;
  setHighlightedColumn(name: string | null): void;
}

const SettingsContext = createContext<SettingsState | undefined>(undefined);

export function SettingsProvider({ children }: { children: ReactNode }) {
  const { loadedFile } = useLoading();
  const { columns, idColumn } = useColumns();
  const [settings, setSettings] = useState<app.ProjectSettings | null>(null);
  const [highlightedColumn, setHighlightedColumn] = useState<string | null>(null);
  const requests = useLatestRequest();
  const loadedRef = useLatest(loadedFile);

  const loadSettings = useCallback(async () => {
    if (loadedRef.current === null) return;
    const isLatest = requests.start();
    try {
      const s = await GetSettings();
      if (!isLatest() || loadedRef.current === null) return;
      setSettings(s);
    } catch (err) {
      console.error("error loading settings", err);
    }
  }, [requests]);

  const updateSetting = useCallback(
    async (key: string, value: unknown) => {
      try {
        await UpdateSetting(key, value);
      } catch (err) {
        console.error(`error updating setting ${key}`, err);
        toast.error(`Failed to save the setting: ${errorText(err, "no answer")}`);
        return false;
      }
      await loadSettings();
      return true;
    },
    [loadSettings],
  );

  useEffect(() => {
    if (loadedFile !== null) void loadSettings();
  }, [loadedFile, columns, loadSettings]);

  useEffect(
    () =>
      listenAll([
        [
          PageEvent.UnloadProject,
          () => {
            requests.drop();
            setSettings(null);
            setHighlightedColumn(null);
          },
        ],
        [PageEvent.LumexImportDone, () => void loadSettings()],
      ]),
    [loadSettings, requests],
  );

  // A project without an overview content counts its items by the ID column,
  // once per loaded project (a backend that does not keep it must not cause a loop).
  const defaultedFor = useRef<string | null>(null);
  useEffect(() => {
    if (loadedFile === null) defaultedFor.current = null;
  }, [loadedFile]);
  useEffect(() => {
    if (!settings || !idColumn || loadedFile === null || defaultedFor.current === loadedFile) return;
    const overview = settings.OverviewSettings;
    if (overview && overview.content) return;
    defaultedFor.current = loadedFile;
    void updateSetting("OverViewSettings", {
      ...(overview ?? {}),
      content: idColumn.name,
      aggregation: "COUNT",
    });
  }, [settings, idColumn, loadedFile, updateSetting]);

  const location = useLocation();
  useEffect(() => {
    if (!location.pathname.includes("data")) setHighlightedColumn(null);
  }, [location.pathname]);

  const value = useMemo<SettingsState>(() => {
    const by =
      <T,>(key: string): Updater<T> =>
      async (v) => {
        await updateSetting(key, v);
      };
    return {
      settings,
      updateSetting,
      updateShownColumnsSettings: by("ShownColumnsSetting"),
      updateExpandColumnsSettings: by("ExpandColumnsSettings"),
      updateFixedColumnsSettings: by("FixedColumnsSetting"),
      updateOverviewSettings: by("OverViewSettings"),
      updateDataViewSettings: by("DataViewSettings"),
      updateKpiViewSettings: by("MyAnalysisSettings"),
      updateFixedSlicerSettings: by("FixedSlicerSettings"),
      updateCrossTableSettings: by("CrossTableSettings"),
      updateCategorizationSettings: by("CategorizationSettings"),
      updateInfoViewSettings: by("InfoViewSettings"),
      updateSimulationSettings: (v) => {
        setSettings((s) => (s ? { ...s, SimulationSettings: v } : s));
        return by<rec.SimulationSettings>("SimulationSettings")(v);
      },
      updateE2ETransactionSettings: by("E2ETransactionSettings"),
      addShownColumn: async (column) => {
        if (!settings) return;
        const shown = settings.ShownColumnsSetting ?? [];
        if (shown.some((c) => c.name === column.name)) return;
        await updateSetting("ShownColumnsSetting", [...shown, { name: column.name, type: column.type }]);
      },
      loadSettings,
      highlightedColumn,
      setHighlightedColumn,
    };
  }, [settings, updateSetting, loadSettings, highlightedColumn]);

  const decimal = settings?.ImportDecimalSeparator;
  const thousands = settings?.ImportThousandSeparator;
  const loaded = settings !== null;
  const format = useMemo(
    () =>
      loaded ? projectNumberFormat({ ImportDecimalSeparator: decimal, ImportThousandSeparator: thousands }) : null,
    [loaded, decimal, thousands],
  );
  return (
    <SettingsContext.Provider value={value}>
      <NumberFormatContext.Provider value={format}>{children}</NumberFormatContext.Provider>
    </SettingsContext.Provider>
  );
}

export function useSettings(): SettingsState {
  const v = useContext(SettingsContext);
  if (v === undefined) throw new Error("useSettings must be used within a SettingsProvider");
  return v;
}

/** The project's number format once its settings are read; null before. */
export function useProjectNumberFormat(): NumberFormat | null {
  return useContext(NumberFormatContext);
}
