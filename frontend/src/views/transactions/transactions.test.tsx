import { act, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { legacy } from "../../bridge/records";
import { setBridge } from "../../bridge/transport";
import { TransactionDataProvider, useTransactionData, type TransactionDataState } from "../../state/TransactionData";
import { fakeLayout } from "../../shared/grid/testing";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { renderLoaded } from "../../test/screen";

// Each test draws the whole page with the drawer; a busy machine needs more than the defaults.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Name", type: "Text" },
  { name: "Stock", type: "Number" },
  { name: "ROP", type: "Number" },
  { name: "Demand", type: "Number" },
  { name: "High", type: "Number" },
];
const ITEMS = ["I-1", "I-2", "I-3"];
const GRAPH = {
  reorder_point_data: [{ Units: 4, Date: "", Type: "" }],
  roq_data: [],
  lead_time_data: [],
  safety_stock_data: [],
  max_stock_data: [],
  collapsed_graph_data: [
    { date: "2024-03-01T00:00:00Z", value: 10, is_purchase: false, purchase_amount: 0, suggested_purchase_amount: 0 },
  ],
  data: [],
  optimal_data: [],
  collapsed_optimal_graph_data: [
    { date: "2024-03-01T00:00:00Z", value: 8, is_purchase: false, purchase_amount: 0, suggested_purchase_amount: 0 },
  ],
  forecast_graph_data: [],
  collapsed_forecast_graph_data: [],
};
const COMPLETE = {
  reference_id_column: "Item",
  procurement_units_column: "Qty",
  procurement_date_column: "Posting Date",
  master_data_units_column: "Stock",
  show_actual_graph: true,
};

interface Setup {
  e2e?: Record<string, unknown> | null;
  lumex?: boolean;
  extra?: Record<string, unknown>;
  handlers?: Record<string, (...args: never[]) => unknown>;
}

let bridge: FakeBridge;
let store: Record<string, unknown>;
function setup({ e2e = COMPLETE, lumex = true, extra = {}, handlers = {} }: Setup = {}) {
  store = {
    OverviewSettings: { content: "Item", aggregation: "COUNT" },
    ShownColumnsSetting: [{ name: "Stock", type: "Number" }],
    // as the backend answers a project without a stored layout: the shown columns on the left
    InfoViewSettings: { shown_columns_left: ["Stock"], shown_columns_right: [] },
    ...(e2e ? { E2ETransactionSettings: e2e } : {}),
    ...extra,
  };
  bridge = installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({ ...store }),
    UpdateSetting: (key: string, value: unknown) => {
      store[key] = value;
    },
    GetData: (
      _l: number,
      _o: number,
      _s: string,
      _d: string,
      _q: string,
      _qc: string,
      cols: string[],
      criteria: legacy.XmlCriterion[],
    ) => {
      const one = criteria?.find((c) => c.CompareType === "Equal");
      const id = one?.Target?.[0];
      const rows = ITEMS.filter((i) => id === undefined || i === id).map((i) => ({
        Item: i,
        Name: `name ${i}`,
        Stock: 1500,
        ROP: 4,
      }));
      const asked = cols?.length ? COLUMNS.filter((c) => cols.includes(c.name)) : COLUMNS;
      return {
        columns: asked,
        rows,
        row_count: rows.length,
        total_row_count: 3,
        column_totals: {},
        column_type_map: {},
      };
    },
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetCalculatedColumns: () => [{ Name: "High", PerCategory: false, DefaultFormula: { FormulaString: "[Demand]*2" } }],
    GetMatrixFormulas: () => [],
    HasLumexData: () => lumex,
    GetLumexAccessible: () => true,
    GetTransactionWhatIfAdjustmentColumns: () => ["Demand", "High"],
    GetTransactionGraphData: () => GRAPH,
    GetE2ETransactionData: () => ({
      columns: [],
      rows: [],
      row_count: 0,
      total_row_count: 0,
      column_totals: {},
      column_type_map: {},
    }),
    GetLumexDrilldownColumnsByTable: () => ({
      procurement_columns: [
        { name: "Item", type: "Text" },
        { name: "Qty", type: "Number" },
        { name: "Posting Date", type: "Date" },
      ],
      sale_columns: [
        { name: "Item", type: "Text" },
        { name: "Sold", type: "Number" },
      ],
    }),
    ExtractStateTableColumnValue: (column: string) => ({ Demand: 10, High: 12.5, Name: "Widget" })[column] ?? null,
    ...handlers,
  });
}

const e2eWrites = () =>
  bridge
    .callsOf("UpdateSetting")
    .filter((a) => a[0] === "E2ETransactionSettings")
    .map((a) => a[1] as Record<string, unknown>);

let api: TransactionDataState;
function Probe() {
  api = useTransactionData();
  return null;
}

async function open(id = "I-2") {
  renderLoaded("/", <Probe />);
  await waitFor(() =>
    expect(api.transactionSettings !== undefined || store.E2ETransactionSettings === undefined).toBe(true),
  );
  await waitFor(() => expect(bridge.callsOf("GetData").length).toBeGreaterThan(0));
  act(() => api.openDrawer(id));
  return screen.findByTestId("item-drawer");
}

let restore: () => void;
beforeEach(() => {
  restore = fakeLayout(600);
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
});
afterEach(() => {
  restore();
  setBridge(null);
  vi.restoreAllMocks();
});

describe("transaction data provider", () => {
  it.each([
    [
      "the settings' sort over the caller's",
      { sort_column: "Posting Date", sort_direction: "desc" },
      ["Qty", "asc"],
      ["Posting Date", "desc"],
    ],
    ["the caller's sort without one in the settings", {}, ["Qty", "desc"], ["Qty", "desc"]],
    ["no sort column and ascending without either", {}, [undefined, undefined], ["", "asc"]],
  ])("loads a page with %s", async (_n, sort, given, want) => {
    setup({ e2e: { ...COMPLETE, ...sort } });
    renderLoaded("/", <Probe />);
    await waitFor(() => expect(api.transactionSettings).toBeDefined());
    await act(async () => {
      await api.loadData(200, 0, given[0], given[1]);
    });
    expect(bridge.callsOf("GetE2ETransactionData")).toEqual([]); // no item yet
    act(() => api.setReferenceVal("I-1"));
    await act(async () => {
      await api.loadData(200, 400, given[0], given[1], "x");
    });
    expect(bridge.callsOf("GetE2ETransactionData")).toEqual([["I-1", 200, 400, want[0], want[1], "x", ""]]);
  });

  it("loads the stock graph for a complete setup with the growth and what-if values, and not for an incomplete one", async () => {
    setup({ e2e: { ...COMPLETE, remove_outliers: true, expected_growth_percentage: 0.25 } });
    renderLoaded("/", <Probe />);
    await waitFor(() => expect(api.transactionSettings).toBeDefined());
    act(() => api.setReferenceVal("I-1"));
    await waitFor(() => expect(bridge.callsOf("GetTransactionGraphData")).toContainEqual(["I-1", true, 0.25, {}, {}]));
    act(() => api.setCustomColumnValues({ Demand: 12.5 }));
    await waitFor(() =>
      expect(bridge.callsOf("GetTransactionGraphData")).toContainEqual(["I-1", true, 0.25, { Demand: 12.5 }, {}]),
    );
    // another item starts without what-if values
    act(() => api.setReferenceVal("I-2"));
    expect(api.customColumnValues).toEqual({});
    await waitFor(() => expect(bridge.callsOf("GetTransactionGraphData")).toContainEqual(["I-2", true, 0.25, {}, {}]));
    await waitFor(() => expect(api.graphData?.collapsed_graph_data).toHaveLength(1));

    setup({ e2e: { ...COMPLETE, procurement_date_column: "" } });
    renderLoaded("/", <Probe />);
    await waitFor(() => expect(api.transactionSettings?.procurement_date_column).toBe(""));
    act(() => api.setReferenceVal("I-1"));
    await waitFor(() => expect(bridge.callsOf("HasLumexData").length).toBeGreaterThan(1));
    expect(bridge.callsOf("GetTransactionGraphData")).toEqual([]);
  });

  it("asks the item history of the adjustment columns that are not calculated columns", async () => {
    setup({ extra: { ConnectedBucket: "b1" } });
    const history = { Demand: { column: "Demand", data: [] } };
    const askHistory = vi.fn(async (ids: string[]) => ({ [ids[0]]: history }));
    renderLoaded(
      "/",
      <TransactionDataProvider askHistory={askHistory}>
        <Probe />
      </TransactionDataProvider>,
    );
    await waitFor(() => expect(api.transactionSettings).toBeDefined());
    act(() => api.setReferenceVal("I-1"));
    await waitFor(() =>
      expect(bridge.callsOf("GetTransactionGraphData")).toContainEqual(["I-1", false, 0, {}, history]),
    );
    expect(askHistory.mock.calls).toContainEqual([["I-1"], ["Demand"], "b1"]);
  });

  it("names the provider when the hook is used outside it", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow("useTransactionData must be used withing TransactionDataProvider");
  });
});

describe("item drawer", () => {
  it("shows only the information view without end-to-end data, laid out from the grid's columns", async () => {
    setup({ lumex: false });
    const drawer = await open("I-2");
    expect(within(drawer).getByTestId("drawer-item")).toHaveTextContent("I-2");
    expect(
      within(drawer)
        .getAllByRole("tab")
        .map((t) => t.textContent),
    ).toEqual(["Info"]);
    // the grid's shown columns are on the left, and showing them changes nothing
    const left = await within(drawer).findByTestId("info-left");
    expect(left).toHaveTextContent("Stock");
    expect(left).toHaveTextContent("1.500");
    expect(bridge.callsOf("UpdateSetting").filter(([key]) => key === "InfoViewSettings")).toEqual([]);
    fireEvent.click(within(drawer).getByRole("button", { name: "Show more" }));
    expect(await within(drawer).findByTestId("info-more-2")).toHaveTextContent("ROP");
  });

  it("moves among the grid's rows with the arrow keys and the buttons", async () => {
    setup({ lumex: false });
    const drawer = await open("I-1");
    await waitFor(() => expect(within(drawer).getByRole("button", { name: "Next item" })).toBeEnabled());
    expect(within(drawer).getByRole("button", { name: "Previous item" })).toBeDisabled();
    fireEvent.keyDown(window, { key: "ArrowRight" });
    await waitFor(() => expect(within(drawer).getByTestId("drawer-item")).toHaveTextContent("I-2"));
    fireEvent.click(within(drawer).getByRole("button", { name: "Next item" }));
    await waitFor(() => expect(within(drawer).getByTestId("drawer-item")).toHaveTextContent("I-3"));
    expect(within(drawer).getByRole("button", { name: "Next item" })).toBeDisabled();
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    await waitFor(() => expect(within(drawer).getByTestId("drawer-item")).toHaveTextContent("I-2"));
    act(() => api.setReferenceVal("not loaded"));
    expect(within(drawer).getByRole("button", { name: "Previous item" })).toBeDisabled();
    expect(within(drawer).getByRole("button", { name: "Next item" })).toBeDisabled();
  });

  it("opens the column setup when end-to-end data lacks a reference column, and picks known names", async () => {
    setup({ e2e: { show_actual_graph: true } });
    const drawer = await open("I-1");
    expect(await within(drawer).findByTestId("column-setup")).toBeInTheDocument();
    await waitFor(() => {
      const s = (store.E2ETransactionSettings ?? {}) as Record<string, unknown>;
      expect(s).toMatchObject({
        master_data_units_column: "Stock",
        master_data_reorder_column: "ROP",
        reference_id_column: "Item",
        procurement_units_column: "Qty",
        procurement_date_column: "Posting Date",
      });
    });
    expect(
      within(drawer)
        .getAllByRole("tab")
        .map((t) => t.textContent),
    ).toEqual(["Transaction Graph BETA", "Transaction Table BETA", "Info"]);
    // optional fields are never picked
    expect((store.E2ETransactionSettings as Record<string, unknown>).master_data_safety_column ?? "").toBe("");
  });
});

describe("transaction table view", () => {
  it("asks for a reference column first, then shows the rows, out-of-graph rows grey", async () => {
    const page = {
      columns: [
        { name: "Qty", type: "Number" },
        { name: "_in_graph", type: "Number" },
      ],
      rows: [
        { Qty: 5, _in_graph: 1 },
        { Qty: 7, _in_graph: 0 },
      ],
      row_count: 2,
      total_row_count: 2,
      column_totals: {},
      column_type_map: {},
    };
    setup({
      e2e: { ...COMPLETE, reference_id_column: "" },
      handlers: {
        GetE2ETransactionData: () => page,
        // no drill-down column is named like the ID column, so none is picked for the user
        GetLumexDrilldownColumnsByTable: () => ({
          procurement_columns: [{ name: "Qty", type: "Number" }],
          sale_columns: [{ name: "Sold", type: "Text" }],
        }),
      },
    });
    const drawer = await open("I-1");
    fireEvent.click(await within(drawer).findByRole("tab", { name: /Transaction Table/ }));
    expect(await within(drawer).findByText("Reference ID column not configured")).toBeInTheDocument();
    const select = within(within(drawer).getByTestId("reference-select")).getByRole("combobox");
    fireEvent.mouseDown(select);
    fireEvent.click(await screen.findByRole("option", { name: "Sold" }));
    await waitFor(() => expect(e2eWrites().at(-1)).toMatchObject({ reference_id_column: "Sold" }));
    const rows = await within(drawer).findAllByTestId("grid-row");
    expect(rows.map((r) => [r.textContent, r.getAttribute("data-muted"), r.getAttribute("title")])).toEqual([
      ["5", null, null],
      ["7", "true", "This transaction is not included in graph calculations"],
    ]);
  });

  it("saves chosen columns only after a change, and an emptied list as empty", async () => {
    setup();
    const drawer = await open("I-1");
    fireEvent.click(await within(drawer).findByRole("tab", { name: /Transaction Table/ }));
    fireEvent.click(await within(drawer).findByRole("button", { name: /Show\/Hide Columns/ }));
    const dialog = await screen.findByTestId("transaction-columns-dialog");
    await waitFor(() =>
      expect(
        within(dialog)
          .getAllByTestId("shown-transaction-column")
          .map((e) => e.textContent),
      ).toEqual(["Item", "Qty", "Posting Date", "Sold"]),
    );
    expect(within(dialog).getByRole("button", { name: "Save" })).toBeDisabled();
    fireEvent.click(within(dialog).getByRole("button", { name: "Hide Qty" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Show Qty" }));
    // the same columns in another order is a change
    expect(within(dialog).getByRole("button", { name: "Save" })).toBeEnabled();
    fireEvent.click(within(dialog).getByText("Hide All"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(e2eWrites().at(-1)).toMatchObject({ shown_columns: [] }));
    await waitFor(() => expect(screen.queryByTestId("transaction-columns-dialog")).toBeNull());
  });
});

describe("what-if panel", () => {
  it("puts the chosen alternative's value into the graph request and returns to the actual values", async () => {
    setup({ e2e: { ...COMPLETE, simulation_column: "Demand", simulation_value_options: ["High"] } });
    const drawer = await open("I-1");
    const tile = await within(drawer).findByTestId("what-if-alternative");
    await waitFor(() => expect(tile).toHaveTextContent("12,50"));
    expect(within(drawer).getByTestId("what-if-actual")).toHaveTextContent("10");
    fireEvent.click(tile);
    await waitFor(() =>
      expect(bridge.callsOf("GetTransactionGraphData")).toContainEqual(["I-1", false, 0, { Demand: 12.5 }, {}]),
    );
    expect(tile).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(tile);
    await waitFor(() => expect(api.customColumnValues).toEqual({}));
    expect(within(drawer).getByTestId("what-if-actual")).toHaveAttribute("aria-pressed", "true");
  });

  it("is absent without a simulation column outside edit mode", async () => {
    setup({ e2e: { ...COMPLETE, simulation_value_options: ["High"] } });
    const drawer = await open("I-1");
    await within(drawer).findByTestId("stock-chart");
    expect(within(drawer).queryByTestId("what-if-panel")).toBeNull();
  });
});

describe("a graph filter the backend cannot convert", () => {
  it("is named where the graph and the table would be, instead of them", async () => {
    const refusal = "error converting the graph filter: error parsing target value: unable to parse number 2,5";
    setup({
      handlers: {
        GetTransactionGraphData: () => {
          throw new Error(refusal);
        },
        GetE2ETransactionData: () => {
          throw new Error(refusal);
        },
      },
    });
    const drawer = await open("I-1");
    expect(await within(drawer).findByTestId("graph-error")).toHaveTextContent(refusal);
    expect(within(drawer).queryByTestId("stock-chart")).toBeNull();
    expect(within(drawer).queryByText("No transaction data found for this item")).toBeNull();
    fireEvent.click(within(drawer).getByRole("tab", { name: /Transaction Table/ }));
    expect(await within(drawer).findByTestId("transactions-error")).toHaveTextContent(refusal);
  });
});

describe("drawer edit mode", () => {
  it("lays out the information view: show all alphabetically, hide one, hide all", async () => {
    setup({ lumex: false, extra: { InfoViewSettings: { shown_columns_left: ["Stock"], shown_columns_right: [] } } });
    const drawer = await open("I-1");
    fireEvent.click(within(drawer).getByTitle("Edit"));
    const editor = await within(drawer).findByTestId("info-layout-editor");
    fireEvent.click(within(editor).getByRole("button", { name: "Show all alphabetically" }));
    const info = () => store.InfoViewSettings as Record<string, unknown>;
    await waitFor(() =>
      expect(info()).toMatchObject({
        shown_columns_left: ["Demand", "High", "Item"],
        shown_columns_right: ["Name", "ROP", "Stock"],
      }),
    );
    fireEvent.click(await within(editor).findByRole("button", { name: "Hide High" }));
    await waitFor(() => expect(info().shown_columns_left).toEqual(["Demand", "Item"]));
    fireEvent.click(within(editor).getByRole("button", { name: "Hide all" }));
    await waitFor(() => expect(info()).toMatchObject({ shown_columns_left: [], shown_columns_right: [] }));
  });

  it("adds a graph filter criterion on a number column through the editor", async () => {
    setup();
    const drawer = await open("I-1");
    fireEvent.click(within(drawer).getByTitle("Edit"));
    const panel = await within(drawer).findByTestId("column-setup");
    fireEvent.click(within(panel).getByRole("button", { name: "Add graph filter" }));
    const editor = await screen.findByTestId("graph-filter-editor");
    const save = within(editor).getByRole("button", { name: "Save" });
    expect(save).toBeDisabled();
    fireEvent.mouseDown(within(within(editor).getByTestId("filter-column")).getByRole("combobox"));
    fireEvent.click(await screen.findByRole("option", { name: "Qty" }));
    expect(save).toBeDisabled(); // no value yet
    fireEvent.change(within(editor).getByTestId("number-field"), { target: { value: "5" } });
    fireEvent.blur(within(editor).getByTestId("number-field"));
    expect(within(editor).getByTestId("filter-summary")).toHaveTextContent("Include in graph where `Qty` = {5}");
    fireEvent.click(save);
    await waitFor(() =>
      expect(e2eWrites().at(-1)?.graph_filter).toEqual([
        { LogicOperator: "AND", Column: { Name: "Qty", ColumnType: "Number" }, CompareType: "Equal", Target: ["5"] },
      ]),
    );
    expect(await within(drawer).findByTestId("graph-filter-chip")).toHaveTextContent(/^Qty =\s5$/);
  });
});
