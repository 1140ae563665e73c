import { act, configure, createEvent, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { renderLoaded, where } from "../../test/screen";
import { setBridge } from "../../bridge/transport";
import { useEditMode } from "../../state/EditMode";
import KpiRoute from "./index";
import { KpiProvider, useKpi, type KpiState } from "./KpiProvider";
import { useSlicers, type SlicersState } from "../../state/Slicers";
import type { Categorization } from "../../domain/categories";
import { aggregationFor, gridRows, swapTiles, type Tile } from "./model";

// These tests draw whole screens; a busy machine needs more than the defaults.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

afterEach(() => setBridge(null));

const tile = (x: number, y: number, extra: Partial<Tile> = {}): Tile => ({
  id: `t${x}${y}`,
  x,
  y,
  column: "Sales",
  aggregation: "SUM",
  percentage: false,
  decimals: false,
  negatives: false,
  ...extra,
});

describe("KPI grid model", () => {
  it("has four rows without tiles and grows to the last used row plus two", () => {
    expect(gridRows([])).toBe(4);
    expect(gridRows([tile(0, 2)])).toBe(4);
    expect(gridRows([tile(1, 5)])).toBe(7);
  });

  it("exchanges two tiles, and moves a tile onto an empty cell", () => {
    const list = [tile(0, 0), tile(1, 0)];
    expect(swapTiles(list, { x: 0, y: 0 }, { x: 1, y: 0 }).map((t) => [t.id, t.x])).toEqual([
      ["t00", 1],
      ["t10", 0],
    ]);
    expect(swapTiles(list, { x: 0, y: 0 }, { x: 2, y: 3 })[0]).toMatchObject({ x: 2, y: 3 });
  });

  it("counts text columns and sums number columns that counted", () => {
    expect(aggregationFor("Text", "SUM")).toBe("COUNT");
    expect(aggregationFor("Number", "COUNT")).toBe("SUM");
    expect(aggregationFor("Number", "AVG")).toBe("AVG");
  });
});

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Group", type: "Text" },
  { name: "Sales", type: "Number" },
  { name: "ABC", type: "NewABC" },
];

const CATS: Categorization[] = [
  {
    Name: "ABC",
    Dimensions: [
      {
        Column: { Name: "Sales", ColumnType: "Number" },
        LimitType: "Percentage",
        Limits: [80, 15, 5],
        NamingSchemeVariant: "_ABC",
        Priority: 0,
      },
    ],
    CustomCategories: [],
    GroupColumn: "",
  },
];

function project(tiles: Tile[], cats = CATS) {
  const store: Record<string, unknown> = { KpiViewSettings: tiles, ActiveCategorizationSetting: "ABC" };
  return installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({ OverviewSettings: { content: "Item", aggregation: "COUNT" }, ...store }),
    UpdateSetting: (key: string, value: unknown) => {
      store[key === "MyAnalysisSettings" ? "KpiViewSettings" : key] = value;
    },
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetCategorizations: () => cats,
    GetDimensionLimits: () => [[1000, 100, 0]],
    GetKpiData: () =>
      (store.KpiViewSettings as Tile[]).map((t) => ({
        ...t,
        category_value_map: { A: 60, B: 30, C: 10 },
        total_value: 200,
        total_count: 10,
        filtered_count: 10,
      })),
    GetKpiDataFromPos: (_c: string, x: number, y: number) => {
      const t = (store.KpiViewSettings as Tile[]).find((k) => k.x === x && k.y === y)!;
      return { ...t, category_value_map: { A: 7 }, total_value: 7, total_count: 10, filtered_count: 10 };
    },
  });
}

let edit: ReturnType<typeof useEditMode>;
function Probe() {
  edit = useEditMode();
  return null;
}

function renderView() {
  renderLoaded(
    "/kpi",
    <>
      <Probe />
      <KpiRoute />
    </>,
  );
}

describe("KPI screen", () => {
  it("shows four empty rows of three cells without tiles", async () => {
    project([]);
    renderView();
    await waitFor(() => expect(screen.getAllByTestId("kpi-empty")).toHaveLength(12));
  });

  it("asks for a categorization when there is none", async () => {
    project([], []);
    renderView();
    expect(
      await screen.findByText("You have no categorizations. Please create a categorization to use this view."),
    ).toBeInTheDocument();
  });

  it("shows a percentage tile as 100 in total and each category's share, and drills down on a value", async () => {
    const bridge = project([tile(0, 0, { percentage: true }), tile(1, 0, { column: "Group", aggregation: "COUNT" })]);
    renderView();
    await waitFor(() => expect(bridge.callsOf("GetKpiData").at(-1)?.[0]).toBe("ABC"));
    const [pct] = await screen.findAllByTestId("kpi-tile");
    await waitFor(() => expect(within(pct).getByTestId("kpi-total")).toHaveTextContent("Total100"));
    const values = within(pct)
      .getAllByTestId("kpi-value")
      .map((v) => v.textContent);
    expect(values).toEqual(["A30", "B15", "C5"]);
    fireEvent.click(within(pct).getAllByTestId("kpi-value")[1]);
    expect(where.pathname).toBe("/data");
    expect(where.state).toMatchObject({
      clickSlicer: { Column: { Name: "ABC", ColumnType: "NewABC" }, CompareType: "Equal", Target: ["B"] },
      backLocation: "/kpi",
    });
  });

  it("a number tile moved to a text column counts and reloads only that tile", async () => {
    const bridge = project([tile(0, 0), tile(2, 1)]);
    renderView();
    const tiles = await screen.findAllByTestId("kpi-tile");
    await waitFor(() => expect(within(tiles[0]).getByTestId("kpi-total")).toHaveTextContent("Total200"));
    const loadsBefore = bridge.callsOf("GetKpiData").length;
    fireEvent.click(within(tiles[1]).getByTitle("Edit KPI"));
    const combo = within(within(tiles[1]).getByTestId("kpi-select-column")).getByRole("combobox");
    fireEvent.focus(combo);
    fireEvent.keyDown(combo, { key: "ArrowDown" });
    fireEvent.click(await screen.findByRole("option", { name: "Group" }));
    await waitFor(() => expect(bridge.callsOf("GetKpiDataFromPos")).toHaveLength(1));
    expect(bridge.callsOf("GetKpiDataFromPos")[0].slice(0, 3)).toEqual(["ABC", 2, 1]);
    const stored = bridge.callsOf("UpdateSetting").at(-1)!;
    expect(stored[0]).toBe("MyAnalysisSettings");
    expect((stored[1] as Tile[])[1]).toMatchObject({ column: "Group", aggregation: "COUNT" });
    expect(bridge.callsOf("GetKpiData").length).toBe(loadsBefore);
    await waitFor(() =>
      expect(within(screen.getAllByTestId("kpi-tile")[1]).getByTestId("kpi-total")).toHaveTextContent("Total7"),
    );
  });

  it("keeps a tile whose column a data update dropped, saying which column is missing, beside working tiles", async () => {
    project([tile(0, 0, { column: "Total Cost" }), tile(1, 0)]);
    renderView();
    const tileAt = (i: number) => screen.getAllByTestId("kpi-tile")[i];
    await waitFor(() => expect(within(tileAt(1)).getByTestId("kpi-total")).toHaveTextContent("Total200"));
    const tiles = screen.getAllByTestId("kpi-tile");
    expect(within(tiles[0]).getByTestId("kpi-missing-column")).toHaveTextContent(
      'Column "Total Cost" is missing from the data. Edit the KPI and choose another column.',
    );
    expect(within(tiles[0]).queryByTestId("kpi-total")).toBeNull();
    expect(within(tiles[0]).queryAllByTestId("kpi-value")).toHaveLength(0);
    expect(within(tiles[1]).queryByTestId("kpi-missing-column")).toBeNull();
  });

  it("adds a tile on an empty cell in edit mode, counting the ID column", async () => {
    const bridge = project([]);
    renderView();
    await waitFor(() => expect(screen.getAllByTestId("kpi-empty")).toHaveLength(12));
    await waitFor(() => expect(bridge.callsOf("GetKpiData").length).toBeGreaterThan(0));
    await edit.setEditMode(true);
    fireEvent.click((await screen.findAllByLabelText("Add KPI"))[4]);
    await waitFor(() => expect(bridge.callsOf("UpdateSetting").at(-1)![0]).toBe("MyAnalysisSettings"));
    expect((bridge.callsOf("UpdateSetting").at(-1)![1] as Tile[])[0]).toMatchObject({
      x: 1,
      y: 1,
      column: "Item",
      aggregation: "COUNT",
    });
    await waitFor(() => expect(bridge.callsOf("GetKpiDataFromPos").at(-1)?.slice(1, 3)).toEqual([1, 1]));
  });
});

describe("KPI edit mode", () => {
  it("takes a column clicked with the mouse in a new tile's list", async () => {
    const bridge = project([]);
    renderView();
    await waitFor(() => expect(screen.getAllByTestId("kpi-empty")).toHaveLength(12));
    await edit.setEditMode(true);
    fireEvent.click((await screen.findAllByLabelText("Add KPI"))[0]);
    const combo = within(await screen.findByTestId("kpi-select-column")).getByRole("combobox");
    fireEvent.mouseDown(combo);
    const option = await screen.findByRole("option", { name: "Group" });
    // a real click: pointer and mouse down, a small shake, up, then the click
    const pointer = (make: typeof createEvent.pointerDown, target: Document | Element, x: number) => {
      const event = make(target, { button: 0, clientX: x, clientY: 10 });
      Object.defineProperty(event, "isPrimary", { value: true }); // jsdom leaves it out
      fireEvent(target, event);
    };
    pointer(createEvent.pointerDown, option, 10);
    fireEvent.mouseDown(option, { button: 0, clientX: 10, clientY: 10 });
    pointer(createEvent.pointerMove, document, 30);
    // pressing in the list never picks up the tile
    expect(document.querySelector('[aria-roledescription="draggable"][style*="translate"]')).toBeNull();
    pointer(createEvent.pointerUp, document, 30);
    fireEvent.mouseUp(option, { button: 0 });
    fireEvent.click(option, { button: 0 });
    await waitFor(() =>
      expect(
        bridge
          .callsOf("UpdateSetting")
          .filter(([key]) => key === "MyAnalysisSettings")
          .map(([, tiles]) => (tiles as Tile[])[0]?.column),
      ).toContain("Group"),
    );
  });
});

describe("KPI store", () => {
  let kpi: KpiState;
  let slicers: SlicersState;
  function StoreProbe() {
    kpi = useKpi();
    slicers = useSlicers();
    return null;
  }

  it("drops a single tile's answer that arrives after all tiles were reloaded", async () => {
    let releaseTile: (v: unknown) => void = () => {};
    const bridge = project([tile(0, 0)]);
    bridge.handlers.GetKpiDataFromPos = () => new Promise((r) => (releaseTile = r));
    bridge.handlers.GetKpiData = (_c: string, criteria: { Target: string[] }[]) => [
      {
        ...tile(0, 0),
        category_value_map: {},
        total_value: criteria[0]?.Target[0] === "x" ? 2 : 1,
        total_count: 0,
        filtered_count: 0,
      },
    ];
    renderLoaded(
      "/",
      <KpiProvider categorization="ABC">
        <StoreProbe />
      </KpiProvider>,
    );
    await waitFor(() => expect(kpi.kpiData[0]?.total_value).toBe(1));
    let pending: Promise<void> = Promise.resolve();
    act(() => {
      pending = kpi.getKpiDataByPosition(0, 0);
    });
    expect(kpi.isDataAtPosLoading(0, 0)).toBe(true);
    act(() => slicers.setIdColumnSearch("x"));
    await waitFor(() => expect(kpi.kpiData[0]?.total_value).toBe(2));
    await act(async () => {
      releaseTile({ ...tile(0, 0), category_value_map: {}, total_value: 99 });
      await pending;
    });
    expect(kpi.kpiData[0].total_value).toBe(2);
  });
});
