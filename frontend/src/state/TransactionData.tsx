import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  GetE2ETransactionData,
  GetTransactionGraphData,
  GetTransactionWhatIfAdjustmentColumns,
  HasLumexData,
} from "../bridge/app";
import { listenAll, PageEvent } from "../bridge/events";
import type { app, settings as rec } from "../bridge/records";
import { useLoading } from "./Loading";
import { useSettings } from "./Settings";
import { useCalculatedColumns } from "./useCalculatedColumns";
import { useLatestRequest } from "../shared/latestRequest";
import { errorText } from "../format/format";
import { ItemHistoryStore, type HistoryAsker, type ItemHistory } from "../domain/transactionHistory";

export type DrawerView = "graph" | "table" | "info";
export type E2ESettings = rec.E2ETransactionSettings;

export interface TransactionDataState {
  referenceVal: string | null;
  setReferenceVal(id: string | null): void;
  hasLumexData: boolean;
  transactionSettings: E2ESettings | undefined;
  data: app.DataHolder | undefined;
  transactionDataLoading: boolean;
  /** Loads a page of the item's transactions; the settings' sort wins over the caller's. */
  loadData(
    limit: number,
    offset: number,
    sortColumn?: string,
    sortDirection?: string,
    search?: string,
    searchColumn?: string,
  ): Promise<app.DataHolder | undefined>;
  graphData: app.TransactionGraphDataHolder | undefined;
  graphDataLoading: boolean;
  /** Why the last graph could not be read (its filter cannot be converted, ...); "" when it was. */
  graphError: string;
  expectedGrowth: number;
  setExpectedGrowth(growth: number): Promise<void>;
  customColumnValues: Record<string, number>;
  setCustomColumnValues(values: Record<string, number>): void;
  /** Writes the whole settings document with the changed fields. */
  updateTransactionSettings(patch: Partial<E2ESettings>): Promise<void>;
  /** The item history of some columns for the current item (empty on any failure). */
  getItemHistoryData(itemId: string, columns: string[]): Promise<ItemHistory | null>;
  drawerOpen: boolean;
  initialView: DrawerView | null;
  openDrawer(id: string, view?: DrawerView): void;
  closeDrawer(): void;
}

const TransactionDataContext = createContext<TransactionDataState | undefined>(undefined);

/** The document as stored, with its lists and switches filled in where the backend left them absent. */
export function withDefaults(s: Partial<E2ESettings> | null | undefined): E2ESettings {
  return {
    reference_id_column: "",
    procurement_units_column: "",
    procurement_date_column: "",
    sale_units_column: "",
    sale_date_column: "",
    master_data_units_column: "",
    master_data_reorder_column: "",
    master_data_roq_column: "",
    master_data_lead_time_column: "",
    master_data_safety_column: "",
    master_data_max_column: "",
    flip_procurement_sign: false,
    flip_sale_sign: false,
    graph_filter: [],
    show_actual_graph: false,
    show_optimal_graph: false,
    show_forecast_graph: false,
    show_reorder_point_graph: false,
    show_safety_stock_graph: false,
    show_max_stock_graph: false,
    remove_outliers: false,
    expected_growth_percentage: 0,
    simulation_column: "",
    simulation_value_options: [],
    sort_column: "",
    sort_direction: "",
    shown_columns: [],
    ...(s ?? {}),
  } as E2ESettings;
}

/** The item the drawer shows, its transaction page and its stock graph. */
export function TransactionDataProvider({ children, askHistory }: { children: ReactNode; askHistory?: HistoryAsker }) {
  const { isProjectLoaded } = useLoading();
  const { settings, updateE2ETransactionSettings } = useSettings();
  const calculated = useCalculatedColumns();
  const [referenceVal, setReference] = useState<string | null>(null);
  const [hasLumexData, setHasLumexData] = useState(false);
  const [data, setData] = useState<app.DataHolder | undefined>(undefined);
  const [transactionDataLoading, setTransactionDataLoading] = useState(false);
  const [graphData, setGraphData] = useState<app.TransactionGraphDataHolder | undefined>(undefined);
  const [graphDataLoading, setGraphDataLoading] = useState(false);
  const [graphError, setGraphError] = useState("");
  const [customColumnValues, setCustomColumnValues] = useState<Record<string, number>>({});
  const [adjustmentNames, setAdjustmentNames] = useState<string[]>([]);
  const [drawer, setDrawer] = useState<{ open: boolean; view: DrawerView | null }>({ open: false, view: null });
  const history = useRef<ItemHistoryStore | null>(null);
  history.current ??= new ItemHistoryStore(askHistory);
  const pageRequests = useLatestRequest();
  const graphRequests = useLatestRequest();
  const lumexRequests = useLatestRequest();

  const stored = settings?.E2ETransactionSettings;
  // a project whose document was never written gets the empty one
  const transactionSettings = useMemo(() => (settings ? withDefaults(stored) : undefined), [settings, stored]);
  const expectedGrowth = transactionSettings?.expected_growth_percentage ?? 0;
  const adjustmentColumns = useMemo(
    () => adjustmentNames.filter((n) => !calculated.isCalculated(n)),
    [adjustmentNames, calculated],
  );

  const setReferenceVal = useCallback((id: string | null) => {
    setReference((old) => {
      if (old !== id) setCustomColumnValues({}); // what-if values belong to one item
      return id;
    });
  }, []);

  const bucket = settings?.ConnectedBucket ?? "";
  const getItemHistoryData = useCallback(
    (itemId: string, columns: string[]) => history.current!.get(itemId, columns, bucket),
    [bucket],
  );

  const loadData = useCallback<TransactionDataState["loadData"]>(
    async (limit, offset, sortColumn, sortDirection, search, searchColumn) => {
      if (referenceVal === null) return undefined;
      const isLatest = pageRequests.watch();
      setTransactionDataLoading(true);
      try {
        const page = await GetE2ETransactionData(
          referenceVal,
          limit,
          offset,
          transactionSettings?.sort_column || sortColumn || "",
          transactionSettings?.sort_direction || sortDirection || "asc",
          search || "",
          searchColumn || "",
        );
        if (isLatest()) setData(page);
        return page;
      } catch (err) {
        console.error("error at loadData in transaction: ", err);
        throw err;
      } finally {
        setTransactionDataLoading(false);
      }
    },
    [referenceVal, transactionSettings?.sort_column, transactionSettings?.sort_direction, pageRequests],
  );
  useEffect(() => {
    pageRequests.start(); // pages of the previous item are dropped
  }, [referenceVal, pageRequests]);

  const askHasLumexData = useCallback(() => {
    const isLatest = lumexRequests.start();
    HasLumexData().then(
      (v) => isLatest() && setHasLumexData(!!v),
      () => isLatest() && setHasLumexData(false),
    );
  }, [lumexRequests]);

  const loadGraph = useCallback(async () => {
    const s = transactionSettings;
    const isLatest = graphRequests.start();
    if (
      referenceVal === null ||
      !s ||
      !s.master_data_units_column ||
      !s.procurement_units_column ||
      !s.procurement_date_column ||
      !s.reference_id_column
    ) {
      setGraphDataLoading(false);
      return;
    }
    setGraphDataLoading(true);
    try {
      const itemHistory = (await getItemHistoryData(referenceVal, adjustmentColumns).catch(() => null)) ?? {};
      if (!isLatest()) return;
      const result = await GetTransactionGraphData(
        referenceVal,
        s.remove_outliers,
        expectedGrowth,
        customColumnValues,
        itemHistory,
      );
      if (isLatest()) {
        setGraphData(result);
        setGraphError("");
      }
    } catch (err) {
      console.error("error at loadTransactionGraphData: ", err);
      // no graph rather than one the settings no longer describe
      if (isLatest()) {
        setGraphData(undefined);
        setGraphError(errorText(err, "The graph could not be read"));
      }
    } finally {
      if (isLatest()) setGraphDataLoading(false);
    }
  }, [
    referenceVal,
    transactionSettings,
    expectedGrowth,
    customColumnValues,
    adjustmentColumns,
    getItemHistoryData,
    graphRequests,
  ]);

  useEffect(() => {
    if (!isProjectLoaded) return;
    askHasLumexData();
    void loadGraph();
  }, [isProjectLoaded, askHasLumexData, loadGraph]);

  useEffect(() => listenAll([[PageEvent.LumexImportDone, () => askHasLumexData()]]), [askHasLumexData]);

  useEffect(() => {
    if (!transactionSettings) return;
    let live = true;
    GetTransactionWhatIfAdjustmentColumns().then(
      (names) => live && setAdjustmentNames(names ?? []),
      (err: unknown) => console.error("error loading what-if adjustment columns: ", err),
    );
    return () => {
      live = false;
    };
  }, [transactionSettings]);

  // writes build on the last document written, so that quick changes of several fields all land
  const latestDoc = useRef(stored);
  useEffect(() => {
    latestDoc.current = stored;
  }, [stored]);
  const updateTransactionSettings = useCallback(
    (patch: Partial<E2ESettings>) => {
      const next = { ...withDefaults(latestDoc.current), ...patch };
      latestDoc.current = next;
      return updateE2ETransactionSettings(next);
    },
    [updateE2ETransactionSettings],
  );
  const setExpectedGrowth = useCallback(
    (growth: number) => updateTransactionSettings({ expected_growth_percentage: growth }),
    [updateTransactionSettings],
  );

  const openDrawer = useCallback(
    (id: string, view?: DrawerView) => {
      setReferenceVal(id);
      setDrawer({ open: true, view: view ?? null });
    },
    [setReferenceVal],
  );
  const closeDrawer = useCallback(() => setDrawer((d) => ({ ...d, open: false })), []);

  const value = useMemo<TransactionDataState>(
    () => ({
      referenceVal,
      setReferenceVal,
      hasLumexData,
      transactionSettings,
      data,
      transactionDataLoading,
      loadData,
      graphData,
      graphDataLoading,
      graphError,
      expectedGrowth,
      setExpectedGrowth,
      customColumnValues,
      setCustomColumnValues,
      updateTransactionSettings,
      getItemHistoryData,
      drawerOpen: drawer.open,
      initialView: drawer.view,
      openDrawer,
      closeDrawer,
    }),
    [
      referenceVal,
      setReferenceVal,
      hasLumexData,
      transactionSettings,
      data,
      transactionDataLoading,
      loadData,
      graphData,
      graphDataLoading,
      graphError,
      expectedGrowth,
      setExpectedGrowth,
      customColumnValues,
      updateTransactionSettings,
      getItemHistoryData,
      drawer,
      openDrawer,
      closeDrawer,
    ],
  );

  return <TransactionDataContext.Provider value={value}>{children}</TransactionDataContext.Provider>;
}

export function useTransactionData(): TransactionDataState {
  const v = useContext(TransactionDataContext);
  if (v === undefined) throw new Error("useTransactionData must be used withing TransactionDataProvider");
  return v;
}
