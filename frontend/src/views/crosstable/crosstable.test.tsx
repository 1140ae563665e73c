import { configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type Handler } from "../../test/fakeBridge";
import { renderLoaded, where } from "../../test/screen";
import { setBridge } from "../../bridge/transport";
import CrossTableRoute from "./index";
import { canLoad, crossSetting, loadError, sortBy, nextSort, valueText, visibleSpan, type CrossSetting } from "./model";

// These tests draw whole screens; a busy machine needs more than the defaults.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

afterEach(() => setBridge(null));

const base: CrossSetting = {
  vertical: "V",
  horizontal: "H",
  content: "Sales",
  aggregation: "SUM",
  percentage: false,
  decimals: true,
};

describe("cross table model", () => {
  it("defaults to counting the ID column and loads only with four choices and a count on the ID column", () => {
    expect(crossSetting(null, "Item")).toEqual({
      vertical: "",
      horizontal: "",
      content: "Item",
      aggregation: "COUNT",
      percentage: false,
      decimals: false,
    });
    expect(canLoad(base, "Item")).toBe(true);
    expect(canLoad({ ...base, horizontal: "" }, "Item")).toBe(false);
    expect(canLoad({ ...base, content: "Item", aggregation: "SUM" }, "Item")).toBe(false);
    expect(canLoad({ ...base, content: "Item", aggregation: "COUNT" }, "Item")).toBe(true);
  });

  it.each([
    [1234.5, base, 0, false, "1.234,50"],
    [0, base, 0, false, ""],
    [undefined, base, 0, false, ""],
    [undefined, base, 0, true, "0,00"],
    [7, { ...base, aggregation: "COUNT" }, 0, false, "7"],
    [25, { ...base, aggregation: "COUNT", percentage: true }, 200, true, "12,50%"],
    [25, { ...base, percentage: true, decimals: false }, 0, false, "0%"],
  ] as const)("shows %j as the text of its setting", (v, s, total, isTotal, want) => {
    expect(valueText(v, s, total, isTotal)).toBe(want);
  });

  it("sorts labels largest first and reverses on a second click", () => {
    const vals: Record<string, number> = { a: 1, b: 3, c: 2 };
    let k = nextSort(null, "x");
    expect(sortBy(["a", "b", "c"], (l) => vals[l], k)).toEqual(["b", "c", "a"]);
    k = nextSort(k, "x");
    expect(sortBy(["a", "b", "c"], (l) => vals[l], k)).toEqual(["a", "c", "b"]);
  });

  it("keeps the backend's text only for too many values", () => {
    expect(loadError(new Error("too many distinct values in column Group"))).toBe(
      "too many distinct values in column Group",
    );
    expect(loadError(new Error("boom"))).toBe("Something went wrong while loading Crosstable");
  });
});

describe("virtual body", () => {
  it.each([
    // offset, extent, size, count, overscan -> start, end
    [0, 300, 30, 1000, 5, 0, 15],
    [3000, 300, 30, 1000, 5, 95, 115],
    [3015, 300, 30, 1000, 0, 100, 111],
    [29_900, 300, 30, 1000, 5, 991, 1000],
    [-60, 300, 30, 1000, 2, 0, 12],
    [0, 300, 30, 3, 5, 0, 3],
    [0, 300, 30, 0, 5, 0, 0],
    [99_999, 300, 30, 10, 2, 10, 10],
  ])("offset %d extent %d size %d of %d (overscan %d) shows %d to %d", (o, e, size, n, over, start, end) => {
    expect(visibleSpan(o, e, size, n, over)).toEqual({ start, end });
  });

  it("shows the first items while the viewport is unmeasured", () => {
    expect(visibleSpan(0, 0, 30, 1000, 5)).toEqual({ start: 0, end: 60 });
  });
});

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Group", type: "Text" },
  { name: "Region", type: "Text" },
  { name: "Sales", type: "Number" },
];

function project(setting: Partial<CrossSetting> | null, crosstable: Handler) {
  const store: Record<string, unknown> = { CrossTableSettings: setting };
  return installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({ OverviewSettings: { content: "Item", aggregation: "COUNT" }, ...store }),
    UpdateSetting: (key: string, value: unknown) => {
      store[key === "CrossTableSettings" ? "CrossTableSettings" : key] = value;
    },
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetDistinctColumnValues: (col: string) => (col === "Group" ? ["b", "a", null] : ["N", "S"]),
    GetCrosstableData: crosstable,
  });
}

function renderView() {
  renderLoaded("/crosstable", <CrossTableRoute />);
}

const DATA = {
  headers_y: ["", "a", "b"],
  headers_x: ["N", "S"],
  table_data: { N: { a: 10, b: 5 }, S: { a: 1, "": 4 } },
  totals_y: { a: 11, b: 5, "": 4 },
  totals_x: { N: 15, S: 5 },
  total: 20,
};

describe("cross table screen", () => {
  it("draws every value of both axes with totals, and drills down to the grid on a cell", async () => {
    const bridge = project(
      {
        vertical: "Group",
        horizontal: "Region",
        content: "Sales",
        aggregation: "SUM",
        percentage: false,
        decimals: false,
      },
      () => DATA,
    );
    renderView();
    const table = await screen.findByTestId("ct-table");
    expect(bridge.callsOf("GetCrosstableData")[0].slice(0, 4)).toEqual(["Group", "Region", "Sales", "SUM"]);
    await waitFor(() =>
      expect(
        within(table)
          .getAllByTestId("ct-row")
          .map((r) => r.firstChild!.textContent),
      ).toEqual(["No value", "a", "b"]),
    );
    expect(
      within(table)
        .getAllByTestId("ct-col")
        .map((c) => c.textContent),
    ).toEqual(["N", "S"]);
    expect(screen.getByTestId("ct-total")).toHaveTextContent("20");
    const rowA = within(table).getAllByTestId("ct-row")[1];
    expect([...rowA.children].map((c) => c.textContent)).toEqual(["a", "11", "10", "1"]);
    // sorting rows by column N, largest first
    fireEvent.click(within(table).getAllByTestId("ct-col")[0]);
    expect(
      within(table)
        .getAllByTestId("ct-row")
        .map((r) => r.firstChild!.textContent),
    ).toEqual(["a", "b", "No value"]);

    fireEvent.click(within(rowA).getAllByTestId("ct-cell")[0]);
    expect(where.pathname).toBe("/data");
    expect(where.state).toMatchObject({
      clickSlicer: { Column: { Name: "Group" }, CompareType: "Equal", Target: ["a"] },
      secondaryClickSlicer: { Column: { Name: "Region" }, CompareType: "Equal", Target: ["N"] },
      backLocation: "/crosstable",
    });
  });

  it("shows the backend's text for too many values and marks that column's choice", async () => {
    project(
      {
        vertical: "Group",
        horizontal: "Region",
        content: "Item",
        aggregation: "COUNT",
        percentage: false,
        decimals: false,
      },
      () => {
        throw new Error("too many distinct values in column group");
      },
    );
    renderView();
    expect(await screen.findByTestId("ct-error")).toHaveTextContent("too many distinct values in column group");
    expect(within(screen.getByTestId("ct-vertical")).getByRole("combobox")).toHaveAttribute("aria-invalid", "true");
    expect(within(screen.getByTestId("ct-horizontal")).getByRole("combobox")).toHaveAttribute("aria-invalid", "false");
    expect(screen.queryByTestId("ct-table")).toBeNull();
  });

  it("says which column is missing when a data update dropped one it uses, and marks that choice", async () => {
    const bridge = project(
      {
        vertical: "Total Cost",
        horizontal: "Region",
        content: "Sales",
        aggregation: "SUM",
        percentage: false,
        decimals: false,
      },
      () => {
        throw new Error("no such column: Total Cost");
      },
    );
    renderView();
    await waitFor(() =>
      expect(screen.getByTestId("ct-error")).toHaveTextContent(
        'Column "Total Cost" is missing from the data. Choose another column for the cross table.',
      ),
    );
    expect(within(screen.getByTestId("ct-vertical")).getByRole("combobox")).toHaveAttribute("aria-invalid", "true");
    expect(within(screen.getByTestId("ct-horizontal")).getByRole("combobox")).toHaveAttribute("aria-invalid", "false");
    expect(screen.queryByTestId("ct-table")).toBeNull();
    // Once the columns are known, nothing more is asked of the backend.
    const asked = bridge.callsOf("GetCrosstableData").length;
    expect(asked).toBeLessThanOrEqual(1);
  });

  it("swaps the axes in the stored setting and asks nothing while an axis is missing", async () => {
    const bridge = project(
      { vertical: "Group", horizontal: "", content: "Item", aggregation: "COUNT", percentage: false, decimals: false },
      () => DATA,
    );
    renderView();
    expect(await screen.findByText("Select 2 columns to compare")).toBeInTheDocument();
    await waitFor(() => expect(within(screen.getByTestId("ct-vertical")).getByRole("combobox")).toHaveValue("Group"));
    fireEvent.click(screen.getByLabelText("Swap columns"));
    await waitFor(() =>
      expect(bridge.callsOf("UpdateSetting").at(-1)).toEqual([
        "CrossTableSettings",
        {
          vertical: "",
          horizontal: "Group",
          content: "Item",
          aggregation: "COUNT",
          percentage: false,
          decimals: false,
        },
      ]),
    );
    expect(bridge.callsOf("GetCrosstableData")).toHaveLength(0);
  });

  it("sums a number column chosen as content and counts the ID column", async () => {
    const bridge = project(
      {
        vertical: "Group",
        horizontal: "Region",
        content: "Item",
        aggregation: "COUNT",
        percentage: false,
        decimals: false,
      },
      () => DATA,
    );
    renderView();
    await screen.findByTestId("ct-table");
    const pick = async (name: string) => {
      const combo = within(screen.getByTestId("ct-content")).getByRole("combobox");
      fireEvent.focus(combo);
      fireEvent.keyDown(combo, { key: "ArrowDown" });
      fireEvent.click(await screen.findByRole("option", { name }));
    };
    await pick("Sales");
    await waitFor(() =>
      expect(bridge.callsOf("UpdateSetting").at(-1)![1]).toMatchObject({ content: "Sales", aggregation: "SUM" }),
    );
    await waitFor(() => expect(bridge.callsOf("GetCrosstableData").at(-1)!.slice(2, 4)).toEqual(["Sales", "SUM"]));
    await pick("Item");
    await waitFor(() =>
      expect(bridge.callsOf("UpdateSetting").at(-1)![1]).toMatchObject({ content: "Item", aggregation: "COUNT" }),
    );
  });
});

describe("cross table with large axes", () => {
  const values = Array.from({ length: 1000 }, (_, i) => `v${String(i).padStart(3, "0")}`);

  it("renders only the rows and columns in view, and follows the scroll", async () => {
    installFakeBridge({
      GetAllColumns: () => COLUMNS,
      GetImportColumns: () => COLUMNS,
      GetSettings: () => ({
        OverviewSettings: { content: "Item", aggregation: "COUNT" },
        CrossTableSettings: { vertical: "Group", horizontal: "Region", content: "Sales", aggregation: "SUM" },
      }),
      UpdateSetting: () => undefined,
      GetFixedSlicerCriteriaFromSession: () => [],
      GetOtherSlicerCriteriaFromSession: () => [],
      GetDistinctColumnValues: () => values,
      GetCrosstableData: () => ({
        headers_y: values,
        headers_x: values,
        table_data: { v500: { v501: 7 } }, // column v500, row v501
        totals_y: {},
        totals_x: {},
        total: 7,
      }),
    });
    renderView();
    const table = await screen.findByTestId("ct-table");
    await waitFor(() => expect(within(table).getAllByTestId("ct-row").length).toBeGreaterThan(0));
    // Unmeasured (as here before a layout), the first 60 of each axis.
    expect(within(table).getAllByTestId("ct-row")).toHaveLength(60);
    expect(within(table).getAllByTestId("ct-col")).toHaveLength(60);

    // A viewport of 300 x 600 pixels scrolled to row 500 and to the 500th value column.
    const box = table.parentElement!.parentElement!;
    const set = (name: string, value: number) => Object.defineProperty(box, name, { value, configurable: true });
    set("clientHeight", 300);
    set("clientWidth", 600);
    set("scrollTop", 2 * 30 + 500 * 30);
    set("scrollLeft", 160 + 120 + 500 * 120);
    fireEvent.scroll(box);
    await waitFor(() => expect(within(table).getAllByTestId("ct-row")[0].firstChild!.textContent).toBe("v492"));
    const rows = within(table).getAllByTestId("ct-row");
    expect(rows).toHaveLength(26); // rows 492 to 517: ten in view and eight on each side
    const cols = within(table)
      .getAllByTestId("ct-col")
      .map((c) => c.textContent);
    expect(cols[0]).toBe("v497");
    expect(cols).toHaveLength(11); // columns 497 to 507: five in view and three on each side
    // Cells line up with their headers: v500 of row v501 holds 7.
    const row = rows.find((r) => r.firstChild!.textContent === "v501")!;
    const cells = within(row).getAllByTestId("ct-cell");
    expect(cells[cols.indexOf("v500")]).toHaveTextContent("7");
  });
});
