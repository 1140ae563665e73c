import { act, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { renderLoaded } from "../../test/screen";
import { setBridge } from "../../bridge/transport";
import { useSettings } from "../../state/Settings";
import { fakeLayout } from "../../shared/grid/testing";
import { toast } from "../../shared/toast";
import DataGridView from "./DataGridView";
import { useSharedZoom } from "../../state/Zoom";
import { makeCriterion } from "../../domain/criteria";
import { formatCell } from "../../format/format";
import { clickSelection, gridLayout, requestedColumns, showsDecimals, sortState } from "./model";

// These tests draw whole screens; a busy machine needs more than the defaults.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

let restore: () => void;
beforeEach(() => {
  restore = fakeLayout(600);
});
afterEach(() => {
  restore();
  setBridge(null);
  toast.clear();
});

describe("grid model", () => {
  it("pins locked columns, then the highlighted one, and requests the others first", () => {
    const exists = (n: string) => n !== "Gone";
    const l = gridLayout(["Item", "A", "B", "Gone", "C"], ["B", "Gone"], "C", exists);
    expect(l).toEqual({ locked: ["B"], highlighted: "C", rest: ["Item", "A"] });
    expect(requestedColumns(l)).toEqual(["Item", "A", "B", "C"]);
    expect(requestedColumns(gridLayout(["A"], [], "A", exists))).toEqual(["A"]);
    // simulated KPI columns come first among the others, once, never before the pinned ones
    const sim = gridLayout(["Item", "A", "S"], ["B"], "C", exists, ["S", "B"]);
    expect(sim).toEqual({ locked: ["B"], highlighted: "C", rest: ["S", "Item", "A"] });
    expect(requestedColumns(sim)).toEqual(["S", "Item", "A", "B", "C"]);
  });

  it.each([
    [undefined, { column: "", direction: "asc" }],
    [
      { sort_column: "A", sort_direction: "DESC" },
      { column: "A", direction: "desc" },
    ],
    [
      { sort_column: "A", sort_direction: "asc" },
      { column: "A", direction: "asc" },
    ],
    [
      { sort_column: "A", sort_direction: "down" },
      { column: "A", direction: "desc" },
    ],
  ])("reads the data view's sort %j", (dv, want) => {
    expect(sortState(dv)).toEqual(want);
  });

  it("shows decimals only when asked and the column holds a fraction on the first page or in its total", () => {
    const rows = [{ a: 1, b: 1.5 }];
    expect(showsDecimals(true, "a", rows, 10)).toBe(false);
    expect(showsDecimals(true, "a", rows, 10.25)).toBe(true);
    expect(showsDecimals(true, "b", rows, 10)).toBe(true);
    expect(showsDecimals(false, "b", rows, 10.5)).toBe(false);
  });

  it.each([
    [1234567.891, "Number", true, "1.234.567,89"],
    [1234567.891, "Number", false, "1.234.568"],
    ["2024-03-09T00:00:00Z", "Date", false, "09-03-2024"],
    ["2024-03-09 23:30:00", "Date", false, "09-03-2024"],
    [null, "Number", false, ""],
    ["A", "NewABC", false, "A"],
  ] as const)("formats %j of a %s cell", (v, type, dec, want) => {
    expect(formatCell(v, type, dec)).toBe(want);
  });

  it("selects rows by click, Ctrl+click and Shift+click", () => {
    const idAt = (i: number) => `id${i}`;
    const one = clickSelection(new Set(["id9"]), { index: 2, id: "id2" }, null, { ctrl: false, shift: false }, idAt);
    expect([...one]).toEqual(["id2"]);
    const two = clickSelection(one, { index: 4, id: "id4" }, 2, { ctrl: true, shift: false }, idAt);
    expect([...two].sort()).toEqual(["id2", "id4"]);
    const range = clickSelection(two, { index: 6, id: "id6" }, 4, { ctrl: false, shift: true }, idAt);
    expect([...range].sort()).toEqual(["id2", "id4", "id5", "id6"]);
    // the clicked row was selected: the range is removed
    const removed = clickSelection(range, { index: 2, id: "id2" }, 5, { ctrl: false, shift: true }, idAt);
    expect([...removed]).toEqual(["id6"]);
  });
});

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Group", type: "Text" },
  { name: "Sales", type: "Number" },
  { name: "Cost", type: "Number" },
];

function rows(offset: number, n: number) {
  return Array.from({ length: n }, (_, i) => ({
    Item: `I${offset + i}`,
    Group: "g",
    Sales: offset + i + 0.5,
    Cost: 2,
  }));
}

interface Opts {
  shown?: { name: string; type: string }[];
  dataView?: Record<string, unknown> | null;
  rowCount?: number;
}

function project(o: Opts = {}) {
  const store: Record<string, unknown> = {
    ShownColumnsSetting: o.shown ?? [
      { name: "Item", type: "ID" },
      { name: "Group", type: "Text" },
      { name: "Sales", type: "Number" },
    ],
    FixedColumnsSetting: [],
    DataViewSettings:
      o.dataView === undefined
        ? { decimals: true, sort_column: "Sales", sort_direction: "DESC", wrap_column_headers: false }
        : o.dataView,
  };
  const total = o.rowCount ?? 1000;
  return installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({ OverviewSettings: { content: "Item", aggregation: "COUNT" }, ...store }),
    UpdateSetting: (key: string, value: unknown) => {
      store[key] = value;
    },
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetData: (limit: number, offset: number, _sc: string, _sd: string, search: string) => ({
      columns: COLUMNS,
      rows: rows(offset, Math.min(limit, total - offset)),
      row_count: search ? 3 : total,
      total_row_count: total,
      column_totals: { Sales: 1234.5, Cost: 2000 },
      column_type_map: Object.fromEntries(COLUMNS.map((c) => [c.name, c.type])),
    }),
    GetSelectedRowTotals: (ids: string[]) => ({ Sales: ids.length * 10, Cost: 6 }),
    GetCalculatedColumns: () => [{ Name: "Sales", PerCategory: false }],
  });
}

let settingsApi: ReturnType<typeof useSettings>;
let zoomApi: ReturnType<typeof useSharedZoom>;
function Probe() {
  settingsApi = useSettings();
  zoomApi = useSharedZoom();
  return null;
}

function renderGrid(state?: unknown) {
  renderLoaded(
    { pathname: "/data", state },
    <>
      <Probe />
      <div style={{ height: 800 }}>
        <DataGridView />
      </div>
    </>,
  );
}

// The page requests of the grid (the data store's own default load has no columns).
const gridCalls = (b: FakeBridge) => b.callsOf("GetData").filter((a) => (a[6] as string[]).length > 0);

describe("data grid screen", () => {
  it("requests page 0 with the data view's sort, the requested columns and the slicers", async () => {
    const bridge = project();
    renderGrid();
    await waitFor(() => expect(gridCalls(bridge).length).toBeGreaterThan(0));
    const [limit, offset, sortColumn, sortDir, search, searchColumn, columns, criteria] = gridCalls(bridge).at(-1)!;
    expect([limit, offset, sortColumn, sortDir, search, searchColumn]).toEqual([200, 0, "Sales", "desc", "", ""]);
    expect(columns).toEqual(["Item", "Group", "Sales"]);
    expect(criteria).toMatchObject([{ Column: { Name: "Item" }, CompareType: "Contains", Target: [""] }]);
    expect(await screen.findByText("I0")).toBeInTheDocument();
    expect(screen.getByTestId("grid-row-count")).toHaveTextContent("1.000");
    // a fraction on the first page with decimals on: two decimals
    expect(screen.getByText("0,50")).toBeInTheDocument();
    expect(screen.getByTestId("total-Sales")).toHaveTextContent("1.234,50");
  });

  it("sends the filter once, 300 ms after the last keystroke, and clears it when another column's field is focused", async () => {
    const bridge = project();
    renderGrid();
    await screen.findByText("I0");
    const before = gridCalls(bridge).length;
    const field = screen.getByTestId("filter-Sales");
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "<" } });
    fireEvent.change(field, { target: { value: "<5" } });
    await waitFor(() => expect(gridCalls(bridge).length).toBe(before + 1));
    expect(gridCalls(bridge).at(-1)!.slice(4, 6)).toEqual(["<5", "Sales"]);
    await waitFor(() => expect(screen.getByTestId("grid-row-count")).toHaveTextContent("3"));

    fireEvent.focus(screen.getByTestId("filter-Group"));
    expect(screen.getByTestId("filter-Sales")).toHaveValue("");
    await waitFor(() => expect(gridCalls(bridge).at(-1)!.slice(4, 6)).toEqual(["", ""]));
    expect(gridCalls(bridge).some((a) => a[4] === "<")).toBe(false);
  });

  it("sorts by a header click: the same column toggles the direction, another keeps it", async () => {
    const bridge = project({ dataView: null });
    renderGrid();
    await screen.findByText("I0");
    const header = (name: string) => screen.getAllByRole("columnheader").find((h) => h.getAttribute("title") === name)!;
    const sortSent = (column: string, dir: string) =>
      waitFor(() => {
        expect(bridge.callsOf("UpdateSetting").at(-1)).toEqual([
          "DataViewSettings",
          expect.objectContaining({ sort_column: column, sort_direction: dir }),
        ]);
        expect(gridCalls(bridge).at(-1)!.slice(2, 4)).toEqual([column, dir]);
      });
    fireEvent.click(header("Group"));
    await sortSent("Group", "asc");
    fireEvent.click(header("Group"));
    await sortSent("Group", "desc");
    fireEvent.click(header("Sales"));
    await sortSent("Sales", "desc");
  });

  it("shows the selected rows' totals with the overall totals in the tooltip, and clears the selection with the slicers", async () => {
    const bridge = project();
    renderGrid();
    await screen.findByText("I0");
    const row = (i: number) => document.querySelector(`[data-index="${i}"]`)!;
    fireEvent.click(row(0));
    fireEvent.click(row(1), { ctrlKey: true });
    fireEvent.click(row(2), { ctrlKey: true });
    expect(await screen.findByText("Deselect items (3)")).toBeInTheDocument();
    await waitFor(() =>
      expect(bridge.callsOf("GetSelectedRowTotals").at(-1)).toEqual([
        ["I0", "I1", "I2"],
        ["Item", "Group", "Sales"],
      ]),
    );
    await waitFor(() => expect(screen.getByTestId("total-Sales")).toHaveTextContent("30"));
    fireEvent.mouseOver(screen.getByTestId("total-Sales"));
    expect(await screen.findByText("Selected: 30,00 Total: 1.234,50")).toBeInTheDocument();
    // a slicer change (the ID search) clears the selection
    await act(async () => {
      await settingsApi.loadSettings();
    });
    await waitFor(() => expect(screen.queryByText(/Deselect items/)).toBeNull());
  });

  it('drops the "Show more Columns" button at 15 shown columns', async () => {
    const many = Array.from({ length: 15 }, (_, i) => ({
      name: i === 0 ? "Item" : `C${i}`,
      type: i === 0 ? "ID" : "Text",
    }));
    project({ shown: many });
    renderGrid();
    await screen.findByText("I0");
    expect(screen.queryByText("Show more Columns")).toBeNull();
  });

  it("saves the column layout only after a change and pins a locked column first", async () => {
    const bridge = project();
    renderGrid();
    await screen.findByText("I0");
    fireEvent.click(screen.getByText("Show more Columns"));
    const dialog = await screen.findByTestId("column-layout-dialog");
    const save = within(dialog).getByText("Save").closest("button")!;
    expect(save).toBeDisabled();
    const salesRow = within(within(dialog).getByTestId("shown-columns"))
      .getAllByTestId("layout-row")
      .find((r) => r.textContent?.includes("Sales"))!;
    fireEvent.click(within(salesRow).getByText("Lock"));
    fireEvent.click(within(within(dialog).getByTestId("hidden-columns")).getByText("Cost"));
    expect(save).not.toBeDisabled();
    fireEvent.click(save);
    await waitFor(() =>
      expect(bridge.callsOf("UpdateSetting").slice(-2)).toEqual([
        [
          "ShownColumnsSetting",
          [
            { name: "Item", type: "ID" },
            { name: "Group", type: "Text" },
            { name: "Sales", type: "Number" },
            { name: "Cost", type: "Number" },
          ],
        ],
        ["FixedColumnsSetting", [{ name: "Sales", type: "Number" }]],
      ]),
    );
    await waitFor(() => expect(gridCalls(bridge).at(-1)![6]).toEqual(["Item", "Group", "Cost", "Sales"]));
    const headers = screen.getAllByRole("columnheader").map((h) => h.getAttribute("title"));
    expect(headers.slice(1, 5)).toEqual(["Sales", "Item", "Group", "Cost"]);
  });

  it("locks, hides and edits a column from its header menu", async () => {
    const bridge = project();
    renderGrid();
    await screen.findByText("I0");
    const header = (name: string) => screen.getAllByRole("columnheader").find((h) => h.getAttribute("title") === name)!;
    expect(within(header("Sales")).getByTestId("formula-icon")).toBeInTheDocument();
    expect(within(header("Group")).queryByTestId("formula-icon")).toBeNull();

    fireEvent.contextMenu(header("Group"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Lock" }));
    await waitFor(() =>
      expect(bridge.callsOf("UpdateSetting").at(-1)).toEqual([
        "FixedColumnsSetting",
        [{ name: "Group", type: "Text" }],
      ]),
    );
    await waitFor(() =>
      expect(
        screen
          .getAllByRole("columnheader")
          .map((h) => h.getAttribute("title"))
          .slice(1, 4),
      ).toEqual(["Group", "Item", "Sales"]),
    );

    fireEvent.contextMenu(header("Group"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Hide" }));
    await waitFor(() =>
      expect(
        bridge
          .callsOf("UpdateSetting")
          .slice(-2)
          .map((c) => c[0]),
      ).toEqual(["ShownColumnsSetting", "FixedColumnsSetting"]),
    );
    expect(
      bridge
        .callsOf("UpdateSetting")
        .slice(-2)
        .map((c) => c[1]),
    ).toEqual([
      [
        { name: "Item", type: "ID" },
        { name: "Sales", type: "Number" },
      ],
      [],
    ]);

    fireEvent.contextMenu(header("Sales"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Edit" }));
    expect(bridge.emitted.at(-1)).toEqual({ name: "show_calculated_columns_modal", data: ["Sales"] });
  });

  it('adds the clicked category and cell to the slicers, shows them beside "Back", and keeps the zoom at 75 % or more', async () => {
    const bridge = project();
    const click = makeCriterion({ name: "Group", type: "Text" }, "Equal", ["a"]);
    const second = makeCriterion({ name: "Region", type: "Text" }, "Equal", ["N"]);
    renderGrid({ clickSlicer: click, secondaryClickSlicer: second, backLocation: "/crosstable" });
    await screen.findByText("I0");
    expect(gridCalls(bridge).at(-1)![7]).toMatchObject([{ Column: { Name: "Item" } }, click, second]);
    expect(screen.getByTestId("click-criteria")).toHaveTextContent("Group = a AND Region = N");
    expect(screen.getByText("Back")).toBeInTheDocument();
    act(() => zoomApi.zoomOut(50, 25));
    await waitFor(() => expect(zoomApi.zoom).toBe(75));
  });
});

describe("categorization cells", () => {
  it("start with a square in the colour of their category", async () => {
    const columns = [
      { name: "Item", type: "ID" },
      { name: "ABC", type: "NewABC" },
    ];
    installFakeBridge({
      GetAllColumns: () => columns,
      GetImportColumns: () => columns.slice(0, 1),
      GetSettings: () => ({
        OverviewSettings: { content: "Item", aggregation: "COUNT" },
        ShownColumnsSetting: columns,
        FixedColumnsSetting: [],
        DataViewSettings: { decimals: false, sort_column: "", sort_direction: "asc", wrap_column_headers: false },
      }),
      GetFixedSlicerCriteriaFromSession: () => [],
      GetOtherSlicerCriteriaFromSession: () => [],
      GetCategorizations: () => [
        {
          Name: "ABC",
          Dimensions: [
            {
              Column: { Name: "Sales", ColumnType: "Number" },
              LimitType: "Percentage",
              Limits: [80, 15, 5],
              NamingSchemeVariant: "_ABC",
            },
          ],
          CustomCategories: [{ Name: "Dead", Position: { X: 0, Y: 1 }, Color: { Red: 0, Green: 0, Blue: 255 } }],
        },
      ],
      GetData: () => ({
        columns,
        rows: [
          { Item: "I1", ABC: "A" },
          { Item: "I2", ABC: "C" },
          { Item: "I3", ABC: "Dead" },
        ],
        row_count: 3,
        total_row_count: 3,
        column_totals: {},
        column_type_map: { Item: "ID", ABC: "NewABC" },
      }),
    });
    renderGrid();
    await screen.findByText("I3");
    await waitFor(() =>
      expect(
        screen.getAllByTestId("category-square").map((s) => s.style.background || getComputedStyle(s).background),
      ).toEqual(["rgb(165, 226, 163)", "rgb(255, 26, 26)", "rgb(0, 0, 255)"]),
    );
  });
});

describe("data grid opened from the simulation", () => {
  it("asks the simulation grid with the simulated column first, shows it first and names the simulation", async () => {
    const bridge = project();
    const setup = {
      adjustment_column_1: "Order Factor",
      adjustment_column_2: "",
      simulation_kpi_columns: ["Cost"],
    };
    bridge.handlers.GetSimulationGridData = (limit: number, offset: number) => ({
      columns: COLUMNS,
      rows: rows(offset, Math.min(limit, 1000 - offset)).map((r) => ({ ...r, __orig__Cost: 1 })),
      row_count: 1000,
      total_row_count: 1000,
      column_totals: { Sales: 1234.5, Cost: 2000 },
      column_type_map: Object.fromEntries(COLUMNS.map((c) => [c.name, c.type])),
    });
    const click = {
      Column: { Name: "ABC", ColumnType: "NewABC" },
      CompareType: "Equal",
      LogicOperator: "AND",
      Target: ["A"],
      fromSimulation: true,
      simulationSetup: setup,
    };
    renderGrid({ clickSlicer: click, backLocation: "/simulation" });
    await waitFor(() => expect(bridge.callsOf("GetSimulationGridData").length).toBeGreaterThan(0));
    const call = bridge.callsOf("GetSimulationGridData").at(-1)!;
    expect(call[6]).toEqual(["Cost", "Item", "Group", "Sales"]);
    expect(call[8]).toEqual(setup);
    expect(screen.getByTestId("simulation-label")).toHaveTextContent("Simulation - Order Factor");
    expect(screen.getByTestId("click-criteria")).toHaveTextContent("ABC");
    await waitFor(() =>
      expect(
        screen
          .getAllByRole("columnheader")
          .map((h) => h.getAttribute("title"))
          .filter(Boolean),
      ).toEqual(["Cost", "Item", "Group", "Sales"]),
    );
  });
});
