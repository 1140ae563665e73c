// The page-side state of the simulation: settings, shown KPI setup, simulated and plain
// KPI values with their loading counts, whether they are current, and the runs.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  CancelGetSimulationData,
  CleanupSimulation,
  GetCategorizationData,
  GetCategorizationDataWithLimitSlicer,
  GetSimulationTotal,
  GetSimulationTotalWithLimitSlicer,
  PrepareSimulation,
} from "../../bridge/app";
import { useLocation } from "react-router-dom";
import { listenAll, PageEvent } from "../../bridge/events";
import type { app } from "../../bridge/records";
import { useSettings } from "../../state/Settings";
import { useSlicers } from "../../state/Slicers";
import { useCategorizations } from "../../state/Categorizations";
import { useEditMode } from "../../state/EditMode";
import { useLatest } from "../../shared/hooks";
import { deepEqual } from "../../format/format";
import { abcNames, categoryGrid, gridOrder, type Categorization } from "../../domain/categories";
import {
  addSetup,
  adjustmentTotalKpi,
  applySetupListOp,
  copySetup,
  deleteSetup,
  editSetup,
  moveSetups,
  plainResults,
  simulatedRequestKpi,
  hasTargetValue,
  TOTAL,
  withDefaults,
  type AdjColumn,
  type KpiResult,
  type SetupEdit,
  type SimKpi,
  type SimSettings,
  type SimSetup,
} from "../../domain/simulationKpis";
import { useSimModel } from "./ModelStore";

type Values = Record<string, Record<string, KpiResult>>;
type Counts = Record<string, Record<string, number>>;
type Flags = Record<string, boolean>;

export interface SimulationState {
  simulationSettings: SimSettings | null;
  updateSimulationSettings(s: SimSettings): Promise<void>;
  categorizations: Categorization[];
  selectedCategorization: Categorization | null;
  setSelectedCategorization(name: string): void;
  categories: string[];
  /** The selected categorization's categories in the order of its category grid. */
  categoriesInGridOrder: string[];
  shownKPISetup: SimSetup | null;
  shownKPISetupIndex: number;
  setShownKPISetupIndex(i: number): void;
  kpiDataMap: Values;
  prevKpiDataMap: Values;
  kpiDataLoadingMap: Counts;
  isKpiLoading(id: string): boolean;
  isAnyKpiLoading: boolean;
  isAnySimulationKpiLoading: boolean;
  mostRecentDataIsLoaded: boolean;
  setMostRecentDataIsLoaded(on: boolean): void;
  isKpiMostRecentDataLoaded(id: string): boolean;
  setKpiMostRecentDataIsLoaded(id: string, on: boolean): void;
  loadKpiData(): Promise<void>;
  loadSingleKpiData(kpi: SimKpi): void;
  cancelAllSimNow(): Promise<void>;
  adjustmentColumnToEdit: AdjColumn | undefined;
  setAdjustmentColumnToEdit(c: AdjColumn | null): Promise<void>;
  secondaryAdjustmentColumnToEdit: AdjColumn | undefined;
  setSecondaryAdjustmentColumnToEdit(c: AdjColumn | null): Promise<void>;
  loadAdjustableColumnKPITotal(c: AdjColumn | undefined): Promise<void>;
  adjustableColumnKpiTotal: KpiResult | undefined;
  adjustableColumnKpiLoading: boolean;
  secondaryAdjustableColumnKpiTotal: KpiResult | undefined;
  secondaryAdjustableColumnKpiLoading: boolean;
  /** Marks every shown value as not current. */
  markStale(): void;
  addKPISetup(label: string): Promise<void>;
  editKPISetup(id: string, label: string): Promise<void>;
  copyKPISetup(id: string): Promise<void>;
  deleteKPISetup(id: string): Promise<void>;
  moveKPISetups(from: number, to: number): Promise<void>;
}

const Ctx = createContext<SimulationState | undefined>(undefined);

/** The category names of a categorization: limit categories, then custom categories. */
export function categoriesOf(cat: Categorization | null): string[] {
  if (!cat) return [];
  return [...abcNames(cat.Dimensions ?? []).map((n) => n.name), ...(cat.CustomCategories ?? []).map((c) => c.Name)];
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

function setAt<T>(list: T[], i: number, update: (v: T | undefined) => T): T[] {
  const out = [...list];
  out[i] = update(out[i]);
  return out;
}

function bump(counts: Counts, kpi: string, cat: string, by: number): Counts {
  const forKpi = { ...(counts[kpi] ?? {}) };
  forKpi[cat] = Math.max(0, (forKpi[cat] ?? 0) + by);
  return { ...counts, [kpi]: forKpi };
}

export function SimulationProvider({ children }: { children: ReactNode }) {
  const { settings, updateSimulationSettings } = useSettings();
  const { slicers, limitSlicer } = useSlicers();
  const { list: categorizations, active } = useCategorizations();
  const { editMode } = useEditMode();
  const { processingColumn } = useSimModel();

  const simulationSettings = settings?.SimulationSettings ?? null;
  const [values, setValues] = useState<Values[]>([]);
  const [prevValues, setPrevValues] = useState<Values[]>([]);
  const [loading, setLoading] = useState<Counts[]>([]);
  const [current, setCurrent] = useState<Flags[]>([]);
  const [adjTotals, setAdjTotals] = useState<Record<string, KpiResult>>({});
  const [adjLoading, setAdjLoading] = useState<Record<string, number>>({});
  const [shownIndex, setShownIndex] = useState(0);
  const [selectedName, setSelectedName] = useState("");
  const [preparing, setPreparing] = useState(false);

  useEffect(() => {
    if (selectedName === "" && active) setSelectedName(active);
  }, [selectedName, active]);

  const selectedCategorization = useMemo(
    () => categorizations.find((c) => c.Name === selectedName) ?? null,
    [categorizations, selectedName],
  );
  const categories = useMemo(() => categoriesOf(selectedCategorization), [selectedCategorization]);

  const setups = simulationSettings?.kpi_setups ?? [];
  const shownKPISetup = setups[shownIndex] ?? null;
  const adjustments = simulationSettings?.adjustment_columns ?? [];
  const adjustmentColumnToEdit = adjustments.find(
    (a) => a.name === simulationSettings?.primary_adjustment_column_to_edit,
  );
  const secondaryAdjustmentColumnToEdit = adjustments.find(
    (a) => a.name === simulationSettings?.secondary_adjustment_column_to_edit,
  );

  const latest = useLatest({
    simulationSettings,
    slicers,
    limitSlicer,
    selectedCategorization,
    categories,
    shownIndex,
    shownKPISetup,
    adjustmentColumnToEdit,
    secondaryAdjustmentColumnToEdit,
    processingColumn,
    editMode,
    values,
  });

  const clearCurrent = useCallback(() => {
    setCurrent((list) => list.map(() => ({})));
  }, []);

  // Settings defaults, whenever the settings change on the simulation page (elsewhere a
  // write would mark a project changed that the user never touched).
  const onPage = useLocation().pathname === "/simulation";
  useEffect(() => {
    if (!simulationSettings || !onPage) return;
    const fixed = withDefaults(simulationSettings);
    if (fixed) void updateSimulationSettings(fixed);
  }, [simulationSettings, updateSimulationSettings, onPage]);

  // The per-setup lists follow the number of setups.
  const setupCount = setups.length;
  useEffect(() => {
    const pad = <T,>(list: T[], fresh: () => T) =>
      list.length >= setupCount ? list : [...list, ...Array.from({ length: setupCount - list.length }, fresh)];
    setValues((l) => pad(l, () => ({})));
    setPrevValues((l) => pad(l, () => ({})));
    setLoading((l) => pad(l, () => ({})));
    setCurrent((l) => pad(l, () => ({})));
  }, [setupCount]);

  // Staleness: slicers or limit slicer changed, categorization changed, data source updated.
  const lastSlicers = useRef({ slicers, limitSlicer });
  useEffect(() => {
    const last = lastSlicers.current;
    if (deepEqual(last.slicers, slicers) && deepEqual(last.limitSlicer, limitSlicer)) return;
    lastSlicers.current = { slicers, limitSlicer };
    clearCurrent();
  }, [slicers, limitSlicer, clearCurrent]);
  useEffect(() => clearCurrent(), [selectedName, clearCurrent]);
  useEffect(() => listenAll([[PageEvent.DatasourceUpdated, () => clearCurrent()]]), [clearCurrent]);

  const countLoading = useCallback((setup: number, kpi: string, cats: string[], by: number) => {
    setLoading((list) => setAt(list, setup, (c) => cats.reduce((acc, cat) => bump(acc, kpi, cat, by), c ?? {})));
  }, []);

  const storeValue = useCallback((setup: number, kpi: string, cat: string, r: KpiResult) => {
    setValues((list) =>
      setAt(list, setup, (v) => {
        const forKpi = v?.[kpi] ?? {};
        const stored = forKpi[cat];
        if (stored && stored.timestamp > r.timestamp) return v ?? {};
        return { ...(v ?? {}), [kpi]: { ...forKpi, [cat]: r } };
      }),
    );
  }, []);

  const setKpiCurrent = useCallback((setup: number, kpi: string, on: boolean) => {
    setCurrent((list) => setAt(list, setup, (f) => ({ ...(f ?? {}), [kpi]: on })));
  }, []);

  /** One simulated value; resolves when stored, rejects on failure. */
  const loadSimulatedValue = useCallback(
    async (setup: number, kpi: SimKpi, cat: string) => {
      const s = latest.current;
      const key = cat === TOTAL ? "" : cat;
      countLoading(setup, kpi.id, [cat], 1);
      try {
        const request = simulatedRequestKpi(kpi, s.adjustmentColumnToEdit, s.secondaryAdjustmentColumnToEdit);
        const name = s.selectedCategorization?.Name ?? "";
        const r = s.limitSlicer
          ? await GetSimulationTotalWithLimitSlicer(request, name, key, s.slicers, s.limitSlicer)
          : await GetSimulationTotal(request, name, key, s.slicers);
        storeValue(setup, kpi.id, cat, r);
      } finally {
        countLoading(setup, kpi.id, [cat], -1);
      }
    },
    [latest, countLoading, storeValue],
  );

  /** Every category and the total of one simulated KPI; marks it current when all succeeded. */
  const loadSimulatedKpi = useCallback(
    async (setup: number, kpi: SimKpi) => {
      const cats = [...latest.current.categories, TOTAL];
      const results = await Promise.allSettled(cats.map((c) => loadSimulatedValue(setup, kpi, c)));
      const failed = results.find((r) => r.status === "rejected");
      if (failed) throw (failed as PromiseRejectedResult).reason;
      setKpiCurrent(setup, kpi.id, true);
    },
    [latest, loadSimulatedValue, setKpiCurrent],
  );

  const loadPlainKpi = useCallback(
    async (setup: number, kpi: SimKpi) => {
      const s = latest.current;
      if (!s.simulationSettings || !s.selectedCategorization) return;
      const cats = [...s.categories, TOTAL];
      countLoading(setup, kpi.id, cats, 1);
      try {
        const name = s.selectedCategorization.Name;
        const data: app.CategorizationData = s.limitSlicer
          ? await GetCategorizationDataWithLimitSlicer(
              name,
              kpi.column,
              kpi.aggregation,
              s.slicers,
              s.limitSlicer,
              false,
            )
          : await GetCategorizationData(name, kpi.column, kpi.aggregation, s.slicers, false);
        const results = plainResults(data, s.categories, nowSeconds());
        setValues((list) => setAt(list, setup, (v) => ({ ...(v ?? {}), [kpi.id]: results })));
      } catch (err) {
        console.error("error loading KPI values", err);
      } finally {
        countLoading(setup, kpi.id, cats, -1);
      }
    },
    [latest, countLoading],
  );

  const loadAdjustableColumnKPITotal = useCallback(
    async (c: AdjColumn | undefined) => {
      const s = latest.current;
      if (!c || s.processingColumn || s.editMode || !c.kpi?.column) return;
      setAdjLoading((m) => ({ ...m, [c.name]: (m[c.name] ?? 0) + 1 }));
      try {
        const kpi = adjustmentTotalKpi(c);
        const r = s.limitSlicer
          ? await GetSimulationTotalWithLimitSlicer(
              kpi,
              s.selectedCategorization?.Name ?? "",
              "",
              s.slicers,
              s.limitSlicer,
            )
          : await GetSimulationTotal(kpi, s.selectedCategorization?.Name ?? "", "", s.slicers);
        setAdjTotals((m) => ({ ...m, [c.name]: r }));
      } catch (err) {
        console.error("error loading the simulation column's KPI total", err);
      } finally {
        setAdjLoading((m) => ({ ...m, [c.name]: Math.max(0, (m[c.name] ?? 0) - 1) }));
      }
    },
    [latest],
  );

  const loadKpiData = useCallback(async () => {
    const s = latest.current;
    const setup = s.shownIndex;
    const kpis = s.shownKPISetup?.kpis ?? [];
    setPrevValues((list) => setAt(list, setup, () => s.values[setup] ?? {}));
    setPreparing(true);
    if (!s.processingColumn) for (const k of kpis.filter((k) => !k.is_simulation)) void loadPlainKpi(setup, k);
    const prepare = !s.limitSlicer && s.slicers.some(hasTargetValue);
    let prepared = false;
    try {
      if (prepare) {
        await PrepareSimulation(s.slicers);
        prepared = true;
      }
      setPreparing(false);
      const simulated = s.selectedCategorization === null ? [] : kpis.filter((k) => k.is_simulation && k.column !== "");
      const results = await Promise.allSettled([
        ...simulated.map((k) => loadSimulatedKpi(setup, k)),
        loadAdjustableColumnKPITotal(s.adjustmentColumnToEdit),
        loadAdjustableColumnKPITotal(s.secondaryAdjustmentColumnToEdit),
      ]);
      const failed = results.find((r) => r.status === "rejected");
      if (failed) throw (failed as PromiseRejectedResult).reason;
      setCurrent((list) => setAt(list, setup, () => Object.fromEntries(kpis.map((k) => [k.id, true]))));
    } finally {
      if (prepared) {
        try {
          await CleanupSimulation();
        } catch (err) {
          console.error("error cleaning up the simulation", err);
        }
      }
      setPreparing(false);
    }
  }, [latest, loadPlainKpi, loadSimulatedKpi, loadAdjustableColumnKPITotal]);

  const loadSingleKpiData = useCallback(
    (kpi: SimKpi) => {
      const setup = latest.current.shownIndex;
      if (kpi.is_simulation) {
        loadSimulatedKpi(setup, kpi).catch((err: unknown) => console.error("error loading a simulated KPI", err));
      } else void loadPlainKpi(setup, kpi);
    },
    [latest, loadSimulatedKpi, loadPlainKpi],
  );

  const cancelAllSimNow = useCallback(async () => {
    try {
      await CancelGetSimulationData();
      throw new Error("Cancelled");
    } catch (err) {
      if (!(err instanceof Error && err.message === "Cancelled"))
        console.error("CancelAllGetSimulationData failed:", err);
      throw err;
    } finally {
      setCurrent((list) => list.map(() => ({})));
      setLoading((list) => list.map(() => ({})));
      setAdjLoading({});
    }
  }, []);

  // Adjustment totals follow the chosen adjustment columns.
  const primaryName = adjustmentColumnToEdit?.name;
  const secondaryName = secondaryAdjustmentColumnToEdit?.name;
  useEffect(() => {
    if (processingColumn) return;
    void loadAdjustableColumnKPITotal(latest.current.adjustmentColumnToEdit);
    void loadAdjustableColumnKPITotal(latest.current.secondaryAdjustmentColumnToEdit);
  }, [latest, primaryName, secondaryName, processingColumn, loadAdjustableColumnKPITotal]);

  const applySetupEdit = useCallback(
    async (edit: SetupEdit) => {
      if (edit.op) {
        const op = edit.op;
        setValues((l) => applySetupListOp(l, op, () => ({})));
        setPrevValues((l) => applySetupListOp(l, op, () => ({})));
        setLoading((l) => applySetupListOp(l, op, () => ({})));
        setCurrent((l) => applySetupListOp(l, op, () => ({})));
      }
      setShownIndex(edit.shown);
      if (edit.settings !== latest.current.simulationSettings) await updateSimulationSettings(edit.settings);
    },
    [latest, updateSimulationSettings],
  );

  const setEdited = useCallback(
    async (key: "primary_adjustment_column_to_edit" | "secondary_adjustment_column_to_edit", c: AdjColumn | null) => {
      const s = latest.current.simulationSettings;
      if (!s) return;
      clearCurrent();
      await updateSimulationSettings({ ...s, [key]: c?.name ?? "" });
    },
    [latest, updateSimulationSettings, clearCurrent],
  );

  const value = useMemo<SimulationState>(() => {
    const shownLoading = loading[shownIndex] ?? {};
    const shownCurrent = current[shownIndex] ?? {};
    const kpis = shownKPISetup?.kpis ?? [];
    const isKpiLoading = (id: string) => Object.values(shownLoading[id] ?? {}).some((n) => n > 0);
    const flagCount = Object.values(shownCurrent).filter(Boolean).length;
    const base = simulationSettings ?? {
      adjustment_columns: [],
      kpi_setups: [],
      primary_adjustment_column_to_edit: "",
      secondary_adjustment_column_to_edit: "",
    };
    return {
      simulationSettings,
      updateSimulationSettings,
      categorizations,
      selectedCategorization,
      setSelectedCategorization: setSelectedName,
      categories,
      categoriesInGridOrder: selectedCategorization ? gridOrder(categoryGrid(selectedCategorization).cells) : [],
      shownKPISetup,
      shownKPISetupIndex: shownIndex,
      setShownKPISetupIndex: setShownIndex,
      kpiDataMap: values[shownIndex] ?? {},
      prevKpiDataMap: prevValues[shownIndex] ?? {},
      kpiDataLoadingMap: shownLoading,
      isKpiLoading,
      isAnyKpiLoading: kpis.some((k) => isKpiLoading(k.id)),
      isAnySimulationKpiLoading: preparing || kpis.some((k) => k.is_simulation && isKpiLoading(k.id)),
      mostRecentDataIsLoaded: current[shownIndex] !== undefined && flagCount === kpis.length,
      setMostRecentDataIsLoaded: (on) =>
        setCurrent((list) => setAt(list, shownIndex, () => Object.fromEntries(kpis.map((k) => [k.id, on])))),
      isKpiMostRecentDataLoaded: (id) => shownCurrent[id] === true,
      setKpiMostRecentDataIsLoaded: (id, on) => setKpiCurrent(shownIndex, id, on),
      loadKpiData,
      loadSingleKpiData,
      cancelAllSimNow,
      adjustmentColumnToEdit,
      setAdjustmentColumnToEdit: (c) => setEdited("primary_adjustment_column_to_edit", c),
      secondaryAdjustmentColumnToEdit,
      setSecondaryAdjustmentColumnToEdit: (c) => setEdited("secondary_adjustment_column_to_edit", c),
      loadAdjustableColumnKPITotal,
      adjustableColumnKpiTotal: primaryName ? adjTotals[primaryName] : undefined,
      adjustableColumnKpiLoading: !!primaryName && (adjLoading[primaryName] ?? 0) > 0,
      secondaryAdjustableColumnKpiTotal: secondaryName ? adjTotals[secondaryName] : undefined,
      secondaryAdjustableColumnKpiLoading: !!secondaryName && (adjLoading[secondaryName] ?? 0) > 0,
      markStale: clearCurrent,
      addKPISetup: (label) => applySetupEdit(addSetup(base, label)),
      editKPISetup: (id, label) => applySetupEdit(editSetup(base, id, label, shownIndex)),
      copyKPISetup: (id) => applySetupEdit(copySetup(base, id, shownIndex)),
      deleteKPISetup: (id) => applySetupEdit(deleteSetup(base, id, shownIndex)),
      moveKPISetups: (from, to) => applySetupEdit(moveSetups(base, from, to, shownIndex)),
    };
  }, [
    simulationSettings,
    updateSimulationSettings,
    categorizations,
    selectedCategorization,
    categories,
    shownKPISetup,
    shownIndex,
    values,
    prevValues,
    loading,
    current,
    preparing,
    loadKpiData,
    loadSingleKpiData,
    cancelAllSimNow,
    adjustmentColumnToEdit,
    secondaryAdjustmentColumnToEdit,
    loadAdjustableColumnKPITotal,
    adjTotals,
    adjLoading,
    primaryName,
    secondaryName,
    clearCurrent,
    applySetupEdit,
    setEdited,
    setKpiCurrent,
  ]);

  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useSimulation(): SimulationState {
  const v = useContext(Ctx);
  if (v === undefined) throw new Error("useSimulation must be used withing SimulationProvider");
  return v;
}
