import { act, cleanup, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useNavigate } from "react-router-dom";
import { installFakeBridge, type Handler } from "../../test/fakeBridge";
import { renderLoaded, where } from "../../test/screen";
import { setBridge } from "../../bridge/transport";
import { useLoading } from "../../state/Loading";
import { useSlicers, type SlicersState } from "../../state/Slicers";
import { makeCriterion } from "../../domain/criteria";
import { rgb, type Categorization, type CustomCategory } from "../../domain/categories";
import CategorizationsRoute from "./index";
import { useCategorizations, type CategorizationsState } from "../../state/Categorizations";
import {
  categoryNames,
  exclusionCriteria,
  isInvalidName,
  moveItem,
  overviewAggregation,
  overviewContent,
} from "../../domain/categorizations";
import { hasMissingTargets, isDimmed, joinKinds, panelGroups, tileText } from "./model";
import { mergeDependencies } from "./SidePanel";
import { matrixColumns } from "./RelationsDialog";
import { aggregationForContent, nameError } from "./Toolbar";
import { useEditMode } from "../../state/EditMode";
import { useFormulaColumns, type FormulaColumnsState } from "../../state/FormulaColumns";

vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

afterEach(() => setBridge(null));

const dim = (n: number, variant = "_ABC") => ({
  Column: { Name: "Sales", ColumnType: "Number" },
  LimitType: "Percentage",
  Limits: Array(n).fill(1),
  NamingSchemeVariant: variant,
  Priority: 0,
});
const custom = (Name: string, X: number, Y: number, extra: Partial<CustomCategory> = {}): CustomCategory => ({
  Name,
  Color: { Red: 1, Green: 2, Blue: 3 },
  Criteria: [],
  Position: { X, Y },
  IsExcludeCategory: false,
  ...extra,
});
const cat = (Name: string, extra: Partial<Categorization> = {}): Categorization => ({
  Name,
  Dimensions: [dim(3)],
  CustomCategories: [],
  GroupColumn: "",
  ...extra,
});

describe("categorization page rules", () => {
  it("writes a tile's value or share with decimals only where they mean something", () => {
    const cases: [number | undefined, number, string, boolean, boolean, string][] = [
      [1234.5, 2000, "SUM", false, true, "1.234,50"],
      [1234.5, 2000, "SUM", false, false, "1.235"],
      [12, 40, "COUNT", false, true, "12"],
      [12, 40, "COUNT", true, true, "30,00%"],
      [12, 40, "COUNT", true, false, "30%"],
      [0, 0, "SUM", true, false, "0%"],
      [undefined, 10, "SUM", false, false, "0"],
    ];
    for (const [v, total, aggregation, percentage, decimals, want] of cases)
      expect(tileText(v, total, { aggregation, percentage, decimals })).toBe(want);
  });

  it("takes the overview content only while it is a column, and counts the ID column", () => {
    const cols = [
      { name: "Item", type: "ID" },
      { name: "Sales", type: "Number" },
    ];
    const ov = { content: "Sales", aggregation: "SUM", percentage: false, decimals: false, negatives: false };
    expect(overviewContent(ov, cols, "Item")).toBe("Sales");
    expect(overviewContent(ov, cols.slice(0, 1), "Item")).toBe("Item");
    expect(overviewAggregation("Item", "Item", "SUM")).toBe("COUNT");
    expect(overviewAggregation("", "Item", "SUM")).toBe("COUNT");
    expect(overviewAggregation("Sales", "Item", "")).toBe("COUNT");
    expect(overviewAggregation("Sales", "Item", "AVG")).toBe("AVG");
  });

  it("names custom categories first in stored order, then ABC names in order, and excludes the exclusion categories", () => {
    const c = cat("ABC", {
      Dimensions: [dim(2), dim(2, "_123")],
      CustomCategories: [custom("Zed", 0, 2), custom("Dead", 1, 2, { IsExcludeCategory: true })],
    });
    expect(categoryNames(c)).toEqual(["Zed", "Dead", "A1", "A2", "B1", "B2"]);
    expect(exclusionCriteria(c)).toEqual([makeCriterion({ name: "ABC", type: "NewABC" }, "NotEqual", ["Dead"], "AND")]);
    expect(exclusionCriteria(null)).toEqual([]);
  });

  it("dims excluded categories and those a slicer on the categorization leaves out", () => {
    const ex = [makeCriterion({ name: "ABC", type: "NewABC" }, "NotEqual", ["Dead"])];
    expect(isDimmed("Dead", "ABC", ex, [])).toBe(true);
    expect(isDimmed("A", "ABC", ex, [])).toBe(false);
    const eq = makeCriterion({ name: "ABC", type: "NewABC" }, "Equal", ["A"]);
    const ne = makeCriterion({ name: "ABC", type: "NewABC" }, "NotEqual", ["B"]);
    const other = makeCriterion({ name: "XYZ", type: "NewABC" }, "Equal", ["X"]);
    expect([
      isDimmed("A", "ABC", [], [eq]),
      isDimmed("B", "ABC", [], [eq]),
      isDimmed("B", "ABC", [], [ne]),
      isDimmed("A", "ABC", [], [other]),
    ]).toEqual([false, true, true, false]);
  });

  it("checks edited names and moves list entries", async () => {
    const free = vi.fn(async (n: string) => n !== "Taken");
    expect(await isInvalidName("abc", "ABC", free)).toBe(false);
    expect(await isInvalidName("", "ABC", free)).toBe(true);
    expect(await isInvalidName("x".repeat(65), "ABC", free)).toBe(true);
    expect(await isInvalidName("Taken", "ABC", free)).toBe(true);
    expect(await isInvalidName("New", "ABC", free)).toBe(false);
    expect(free).toHaveBeenCalledTimes(2);
    expect(moveItem(["a", "b", "c"], 0, 2)).toEqual(["b", "c", "a"]);
    expect(moveItem(["a", "b"], 0, 5)).toEqual(["a", "b"]);
  });
});

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Group", type: "Text" },
  { name: "Sales", type: "Number" },
  { name: "ABC", type: "NewABC" },
  { name: "XYZ", type: "NewABC" },
];

interface Setup {
  cats?: Categorization[];
  settings?: Record<string, unknown>;
  columns?: typeof COLUMNS;
  data?: (...args: unknown[]) => unknown;
  extra?: Record<string, Handler>;
}

function project({ cats = [cat("ABC"), cat("XYZ")], settings = {}, columns = COLUMNS, data, extra = {} }: Setup = {}) {
  const store: Record<string, unknown> = {
    OverviewSettings: { content: "Sales", aggregation: "SUM", percentage: false, decimals: false, negatives: false },
    ActiveCategorizationSetting: "ABC",
    ...settings,
  };
  let list = [...cats];
  return installFakeBridge({
    GetAllColumns: () => columns,
    GetImportColumns: () => columns,
    GetSettings: () => ({ ...store }),
    UpdateSetting: (key: string, value: unknown) => {
      store[key === "OverViewSettings" ? "OverviewSettings" : key] = value;
    },
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetCategorizations: () => list,
    DeleteCategorization: (del: Categorization) => {
      list = list.filter((c) => c.Name !== del.Name);
    },
    DeleteCategorizations: (del: Categorization[]) => {
      list = list.filter((c) => !del.some((d) => d.Name === c.Name));
    },
    GetCategorizationData:
      data ??
      (() => ({
        category_value_map: { A: 60, B: 30, C: 10, "": 5 },
        total_value: 105,
        total_count: 10,
        filtered_count: 10,
      })),
    ...extra,
  });
}

let cats: CategorizationsState;
let slicers: SlicersState;
let go: (path: string) => void;
let edit: ReturnType<typeof useEditMode>;
function Probe() {
  edit = useEditMode();
  cats = useCategorizations();
  slicers = useSlicers();
  go = useNavigate();
  return null;
}

function renderView(path = "/categorizations") {
  renderLoaded(
    path,
    <>
      <Probe />
      <CategorizationsRoute />
    </>,
  );
}

// The slicers always carry the ID search; the rest is what the page chose.
const chosen = (criteria: unknown) =>
  (criteria as { CompareType: string; Target: string[] }[]).filter((c) => c.CompareType !== "Contains");
const lastSent = (bridge: ReturnType<typeof project>, op = "GetCategorizationData") => {
  const call = [...bridge.callsOf(op).at(-1)!];
  call[3] = chosen(call[3]);
  return call;
};

const values = () => screen.getAllByTestId("category-tile").map((t) => t.textContent);

describe("categorization overview", () => {
  it("shows each category's value, the total and the items without a category, and drills down", async () => {
    const bridge = project();
    renderView();
    await waitFor(() => expect(values()).toEqual(["A60", "B30", "C10"]));
    expect(lastSent(bridge)).toEqual(["ABC", "Sales", "SUM", [], true]);
    expect(screen.getByTestId("content-tile")).toHaveTextContent("SalesSUM");
    expect(screen.getByTestId("total-tile")).toHaveTextContent("Total105");
    expect(screen.getByTestId("no-category-tile")).toHaveTextContent("No Category5");
    expect(screen.getAllByTestId("empty-cell")).toHaveLength(3);
    fireEvent.click(screen.getAllByTestId("category-tile")[1]);
    expect(where.pathname).toBe("/data");
    expect(where.state).toMatchObject({
      clickSlicer: {
        Column: { Name: "ABC", ColumnType: "NewABC" },
        CompareType: "Equal",
        LogicOperator: "AND",
        Target: ["B"],
      },
      backLocation: "/categorizations",
    });
  });

  it("takes the overview content once the columns arrive after the settings", async () => {
    let release: (v: unknown) => void = () => undefined;
    const late = new Promise((resolve) => {
      release = resolve;
    });
    const bridge = project({ extra: { GetAllColumns: () => late } });
    renderView();
    await waitFor(() => expect(bridge.callsOf("GetSettings").length).toBeGreaterThan(0));
    await act(async () => release(COLUMNS));
    await waitFor(() => expect(screen.getByTestId("content-tile")).toHaveTextContent("SalesSUM"));
    expect(cats.tempViewSettings.column).toBe("Sales");
    expect(bridge.callsOf("GetCategorizationData").at(-1)?.slice(0, 3)).toEqual(["ABC", "Sales", "SUM"]);
  });

  it("opens the whole data grid from the total", async () => {
    project();
    renderView();
    fireEvent.click(await screen.findByTestId("total-tile"));
    expect(where).toEqual({ pathname: "/data", state: null });
  });

  it("says so when there are no categorizations", async () => {
    project({ cats: [] });
    renderView();
    expect(await screen.findByText("No Categorizations to show.")).toBeInTheDocument();
  });

  it("makes the first categorization active when the active one is gone", async () => {
    const bridge = project({ settings: { ActiveCategorizationSetting: "Deleted" } });
    renderView();
    await waitFor(() => expect(bridge.callsOf("UpdateSetting")).toContainEqual(["ActiveCategorizationSetting", "ABC"]));
    await waitFor(() => expect(cats.shown).toBe("ABC"));
  });

  it("writes the active name once when the backend does not keep it", async () => {
    const bridge = project({
      settings: { ActiveCategorizationSetting: "Deleted" },
      extra: { UpdateSetting: () => undefined },
    });
    renderView();
    await waitFor(() => expect(bridge.callsOf("UpdateSetting")).toContainEqual(["ActiveCategorizationSetting", "ABC"]));
    await waitFor(() => expect(bridge.callsOf("GetSettings").length).toBeGreaterThan(2));
    await new Promise((r) => setTimeout(r, 100));
    expect(bridge.callsOf("UpdateSetting").filter((c) => c[0] === "ActiveCategorizationSetting")).toHaveLength(1);
  });

  it("counts by the ID column when the overview content is gone, and counts a Text content", async () => {
    let bridge = project({ columns: COLUMNS.filter((c) => c.name !== "Sales") });
    renderView();
    await waitFor(() =>
      expect(bridge.callsOf("GetCategorizationData").at(-1)?.slice(0, 3)).toEqual(["ABC", "Item", "COUNT"]),
    );
    cleanup();
    bridge = project({ settings: { OverviewSettings: { content: "Group", aggregation: "SUM" } } });
    renderView();
    await waitFor(() =>
      expect(bridge.callsOf("GetCategorizationData").at(-1)?.slice(0, 3)).toEqual(["ABC", "Group", "COUNT"]),
    );
    expect(bridge.callsOf("GetCategorizationData").every((c) => c[2] === "COUNT")).toBe(true);
  });

  it("shows the values of the last categorization asked for when an earlier answer comes later", async () => {
    const pending: Record<string, (v: unknown) => void> = {};
    const bridge = project({
      data: (name: unknown) =>
        name === "ABC" && !pending.first
          ? { category_value_map: { A: 1 }, total_value: 1, total_count: 1, filtered_count: 1 }
          : new Promise((resolve) => {
              pending[pending.first ? String(name) : "first"] = resolve;
            }),
    });
    renderView();
    await waitFor(() => expect(values()).toEqual(["A1", "B0", "C0"]));
    act(() => cats.setShown("XYZ"));
    act(() => cats.setShown("ABC"));
    await waitFor(() => expect(Object.keys(pending)).toEqual(["first", "ABC"]));
    expect(bridge.callsOf("GetCategorizationData").map((c) => c[0])).toEqual(["ABC", "XYZ", "ABC"]);
    await act(async () =>
      pending.ABC({ category_value_map: { A: 9 }, total_value: 9, total_count: 1, filtered_count: 1 }),
    );
    await act(async () =>
      pending.first({ category_value_map: { A: 7 }, total_value: 7, total_count: 1, filtered_count: 1 }),
    );
    await waitFor(() => expect(values()).toEqual(["A9", "B0", "C0"]));
  });

  it("marks a custom category with a criterion without targets red and explains every tile in its tooltip", async () => {
    const group = (targets: string[], logic = "AND") =>
      makeCriterion({ name: "Group", type: "Text" }, "Contains", targets, logic);
    project({
      cats: [
        cat("ABC", {
          Dimensions: [{ ...dim(3), Limits: [80, 15, 5] }],
          CustomCategories: [
            custom("Broken", 0, 1, { Criteria: [group(["ab"]), group([])] }),
            custom("Fine", 1, 1, { Criteria: [group(["ab"]), group(["cd"], "OR")] }),
          ],
        }),
      ],
      extra: { GetDimensionLimits: () => [[1200.4, 310.6, 12]] },
    });
    renderView();
    await waitFor(() => expect(screen.getAllByTestId("category-tile")).toHaveLength(5));
    const tiles = screen.getAllByTestId("category-tile");
    expect(tiles.map((t) => t.getAttribute("aria-invalid"))).toEqual(["false", "false", "false", "true", "false"]);
    expect(within(tiles[3]).getByTestId("missing-targets")).toBeInTheDocument();
    const tooltipOf = async (tile: HTMLElement) => {
      fireEvent.mouseOver(tile);
      const tip = await screen.findByRole("tooltip");
      const text = tip.textContent;
      fireEvent.mouseLeave(tile);
      await waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
      return text;
    };
    expect(await tooltipOf(tiles[3])).toBe("Missing target values in criteria: [Group] contains !!MISSING!!");
    expect(await tooltipOf(tiles[4])).toBe("[Group] contains ab\nOR [Group] contains cd");
    await waitFor(async () => expect(await tooltipOf(tiles[1])).toBe("Sales >= 311 (15 %)"));
  });

  it("shows percentages of a zero total as 0% and the total as 100%", async () => {
    project({
      settings: { OverviewSettings: { content: "Sales", aggregation: "SUM", percentage: true, decimals: false } },
      data: () => ({ category_value_map: { A: 0 }, total_value: 0, total_count: 0, filtered_count: 0 }),
    });
    renderView();
    await waitFor(() => expect(values()).toEqual(["A0%", "B0%", "C0%"]));
    expect(screen.getByTestId("total-tile")).toHaveTextContent("Total100% (0)");
    expect(screen.queryByTestId("no-category-tile")).toBeNull();
  });

  it("leaves out exclusion categories, dims them and clears them on request", async () => {
    const bridge = project({
      cats: [
        cat("ABC", {
          CustomCategories: [
            custom("Dead", 0, 1, { IsExcludeCategory: true }),
            custom("Old", 1, 1, { IsExcludeCategory: true }),
          ],
        }),
      ],
    });
    renderView();
    await waitFor(() => expect(screen.getByTestId("excluding")).toHaveTextContent("Excluding Dead and Old Clear"));
    const sent = chosen(bridge.callsOf("GetCategorizationData").at(-1)![3]);
    expect(sent.map((c) => [c.CompareType, c.Target])).toEqual([
      ["NotEqual", ["Dead"]],
      ["NotEqual", ["Old"]],
    ]);
    const dead = screen.getAllByTestId("category-tile")[3];
    expect(dead).toHaveAttribute("aria-disabled", "true");
    fireEvent.click(dead);
    expect(where.pathname).toBe("/categorizations");
    fireEvent.click(screen.getByText("Clear"));
    await waitFor(() => expect(lastSent(bridge)[3]).toEqual([]));
    expect(screen.queryByTestId("excluding")).toBeNull();
  });

  it("dims categories a slicer leaves out and sends the slicers first", async () => {
    const bridge = project();
    renderView();
    await waitFor(() => expect(values()).toHaveLength(3));
    act(() => slicers.otherCriterionAdd(makeCriterion({ name: "ABC", type: "NewABC" }, "Equal", ["A"])));
    await waitFor(() => expect(lastSent(bridge)[3]).toHaveLength(1));
    const tiles = screen.getAllByTestId("category-tile");
    expect(tiles.map((t) => t.getAttribute("aria-disabled"))).toEqual(["false", "true", "true"]);
  });

  it("asks without progress on the simulation page and with the limit slicer when one is set", async () => {
    const bridge = project({
      extra: {
        GetCategorizationDataWithLimitSlicer: () => ({
          category_value_map: {},
          total_value: 0,
          total_count: 0,
          filtered_count: 0,
        }),
      },
    });
    renderView();
    await waitFor(() => expect(bridge.callsOf("GetCategorizationData").length).toBeGreaterThan(0));
    act(() => go("/simulation"));
    await waitFor(() => expect(bridge.callsOf("GetCategorizationData").at(-1)![4]).toBe(false));
    act(() =>
      slicers.addLimitSlicer({ sort_direction: "desc", sort_column: { name: "Sales", type: "Number" }, limit: 5 }),
    );
    await waitFor(() => expect(bridge.callsOf("GetCategorizationDataWithLimitSlicer").length).toBe(1));
    expect(lastSent(bridge, "GetCategorizationDataWithLimitSlicer")).toEqual([
      "ABC",
      "Sales",
      "SUM",
      [],
      { sort_direction: "desc", sort_column: { name: "Sales", type: "Number" }, limit: 5 },
      false,
    ]);
  });
});

describe("categorization store", () => {
  it("deletes several categorizations at once and their slicers", async () => {
    const bridge = project({ cats: [cat("ABC"), cat("XYZ"), cat("Third"), cat("Kept")] });
    renderView();
    await waitFor(() => expect(cats.list).toHaveLength(4));
    act(() => slicers.otherCriterionAdd(makeCriterion({ name: "XYZ", type: "NewABC" }, "Equal", ["X"])));
    let ok = false;
    await act(async () => {
      ok = await cats.removeSeveral(cats.list.slice(0, 3));
    });
    expect(ok).toBe(true);
    expect(cats.list.map((c) => c.Name)).toEqual(["Kept"]);
    expect(slicers.otherCriteria).toEqual([]);
    expect(bridge.callsOf("ValidateNodeDependencies")).toHaveLength(1);
  });

  it("recalculates every categorization updated since the page opened", async () => {
    const bridge = project({
      cats: [cat("ABC"), cat("XYZ"), cat("Other")],
      extra: { UpdateCategorization: (c: Categorization) => ({ ...c, GroupColumn: "g" }) },
    });
    renderView();
    await waitFor(() => expect(cats.list).toHaveLength(3));
    await act(async () => void (await cats.update(cats.list[0])));
    await act(async () => void (await cats.update(cats.list[1])));
    expect(cats.recalculationDue).toBe(true);
    expect(cats.list[1].GroupColumn).toBe("g");
    await act(async () => cats.recalculateChanged());
    expect((bridge.callsOf("RecalculateCategorizations")[0][0] as Categorization[]).map((c) => c.Name)).toEqual([
      "ABC",
      "XYZ",
    ]);
    expect(cats.recalculationDue).toBe(false);
  });

  it("shows a failed recalculation for 25 seconds with its text or the fallback", async () => {
    const { toast } = await import("../../shared/toast");
    toast.clear();
    project({
      extra: {
        RecalculateCategorization: () => {
          throw new Error("");
        },
      },
    });
    renderView();
    await waitFor(() => expect(cats.list).toHaveLength(2));
    await act(async () => cats.recalculate(cats.list[1]));
    expect(toast.current().at(-1)).toMatchObject({ kind: "error", message: "Could not process XYZ", duration: 25000 });
  });

  it("moves a categorization by the model positions read with the project, and by the new ones after an update", async () => {
    // The data-source update that comes with a load arrives before the project's stores listen:
    // the first move after opening needs no further update.
    let positions: Record<string, number> = { ABC: 4, XYZ: 6, Third: 9 };
    let answer = () => {};
    const bridge = project({
      cats: [cat("ABC"), cat("XYZ"), cat("Third")],
      extra: {
        GetNodeNameToIndexMap: () => new Promise((resolve) => (answer = () => resolve(positions))),
      },
    });
    renderView();
    await waitFor(() => expect(cats.list).toHaveLength(3));
    await waitFor(() => expect(bridge.callsOf("GetNodeNameToIndexMap")).toHaveLength(1));
    // Positions not known yet: nothing moves.
    await act(async () => cats.move(0, 2));
    expect(bridge.callsOf("MoveNode")).toEqual([]);
    expect(cats.list.map((c) => c.Name)).toEqual(["ABC", "XYZ", "Third"]);
    await act(async () => answer());
    await act(async () => cats.move(0, 2));
    expect(bridge.callsOf("MoveNode")).toEqual([[4, 9]]);
    expect(cats.list.map((c) => c.Name)).toEqual(["XYZ", "Third", "ABC"]);

    // The update reads the list and the positions again (this fake keeps its own order).
    positions = { ABC: 7, XYZ: 8, Third: 9 };
    bridge.fire("datasource_updated");
    await waitFor(() => expect(bridge.callsOf("GetNodeNameToIndexMap")).toHaveLength(2));
    await act(async () => answer());
    await waitFor(() => expect(cats.list.map((c) => c.Name)).toEqual(["ABC", "XYZ", "Third"]));
    await act(async () => cats.move(1, 0));
    expect(bridge.callsOf("MoveNode")).toEqual([
      [4, 9],
      [8, 7],
    ]);
    expect(cats.list.map((c) => c.Name)).toEqual(["XYZ", "ABC", "Third"]);
  });

  it("gives custom category names first and then the ABC names", async () => {
    project({ extra: { GetCategorizationByName: () => cat("ABC", { CustomCategories: [custom("Dead", 0, 1)] }) } });
    renderView();
    await waitFor(() => expect(cats.list).toHaveLength(2));
    expect(await cats.getCategoryNames("ABC")).toEqual(["Dead", "A", "B", "C"]);
  });
});

describe("side panel, relations and toolbar rules", () => {
  const entry = (categorization: string, master_categorization = "") => ({ categorization, master_categorization });

  it("groups pre-categorizations under their master wherever they are listed", () => {
    const list = [cat("Pre1"), cat("Plain"), cat("Master"), cat("Pre2"), cat("Orphan")];
    const groups = panelGroups(list, [entry("Pre1", "Master"), entry("Pre2", "Master"), entry("Orphan", "Gone")]);
    expect(groups.map((g) => [g.cat.Name, g.members.map((m) => m.Name)])).toEqual([
      ["Plain", []],
      ["Master", ["Pre1", "Pre2"]],
      ["Orphan", []],
    ]);
  });

  it("joins kinds, finds missing targets, counts non-numbers and merges dependencies", () => {
    expect([joinKinds(["Formulas"]), joinKinds(["Formulas", "Categorizations"]), joinKinds(["A", "B", "C"])]).toEqual([
      "Formulas",
      "Formulas and Categorizations",
      "A, B and C",
    ]);
    const crit = (targets: string[]) => makeCriterion({ name: "Group", type: "Text" }, "Equal", targets);
    expect(
      hasMissingTargets(cat("X", { CustomCategories: [custom("c", 0, 1, { Criteria: [crit(["a"]), crit([])] })] })),
    ).toBe(true);
    expect(hasMissingTargets(cat("X", { CustomCategories: [custom("c", 0, 1, { Criteria: [crit(["a"])] })] }))).toBe(
      false,
    );
    expect([
      aggregationForContent("Number", "COUNT"),
      aggregationForContent("Number", "AVG"),
      aggregationForContent("Text", "SUM"),
      aggregationForContent("ID", "SUM"),
    ]).toEqual(["SUM", "AVG", "COUNT", "COUNT"]);
    expect(
      mergeDependencies([
        { calculated_columns: [{ Name: "F" }], custom_categories: { K: [{ Name: "c1" }] } },
        {
          calculated_columns: [{ Name: "F" }, { Name: "G" }],
          custom_categories: { K: [{ Name: "c2" }], L: [{ Name: "d" }] },
        },
        null,
      ]),
    ).toEqual({
      calculatedColumns: ["F", "G"],
      customCategories: [
        { categorization: "K", categories: ["c1", "c2"] },
        { categorization: "L", categories: ["d"] },
      ],
    });
    expect(
      matrixColumns({ Name: "m", MainBucketColumn: "ABC", ForeignBucketColumn: "XYZ", ForeignBucketID: "" }),
    ).toEqual(["ABC", "XYZ"]);
    expect(
      matrixColumns({ Name: "m", MainBucketColumn: "ABC", ForeignBucketColumn: "XYZ", ForeignBucketID: "b1" }),
    ).toEqual(["ABC"]);
    expect(nameError("")).toBe("Must have a name.");
    expect(nameError("x".repeat(65))).toBe("Name too long. (64 characters maximum)");
    expect(nameError("Sales")).toBe("A column with this name already exists.");
  });
});

describe("categorization side panel and relations", () => {
  const usesABC = (name: string) =>
    cat(name, {
      CustomCategories: [
        custom("Hit", 0, 1, { Criteria: [makeCriterion({ name: "ABC", type: "NewABC" }, "Equal", ["A"])] }),
      ],
    });

  it("shows the rows with the active mark, opens one on click, and its group disables dragging", async () => {
    project({
      cats: [cat("Pre"), cat("ABC"), cat("Master"), cat("XYZ")],
      settings: {
        CategorizationSettings: [{ categorization: "Pre", master_categorization: "Master", abc_colors: null }],
      },
    });
    renderView();
    await waitFor(() =>
      expect(screen.getAllByTestId("categorization-row").map((r) => r.textContent)).toEqual([
        "ABCActive",
        "Master",
        "XYZ",
      ]),
    );
    fireEvent.click(screen.getAllByTestId("categorization-row")[2]);
    await waitFor(() => expect(cats.shown).toBe("XYZ"));
    await act(async () => edit.setEditMode(true));
    expect(screen.getAllByTestId("drag-handle").every((h) => h.getAttribute("aria-disabled") === "false")).toBe(true);
    fireEvent.click(screen.getByLabelText("Open group"));
    expect(screen.getAllByTestId("categorization-row").map((r) => r.textContent)).toContain("Pre");
    expect(screen.getAllByTestId("drag-handle").every((h) => h.getAttribute("aria-disabled") === "true")).toBe(true);
    fireEvent.click(screen.getByLabelText("Close group"));
    expect(screen.getAllByTestId("drag-handle").every((h) => h.getAttribute("aria-disabled") === "false")).toBe(true);
  });

  it("names every kind of user and never offers a categorization that uses the replaced one", async () => {
    const bridge = project({
      cats: [cat("ABC"), cat("XYZ", { Dimensions: [dim(2)] }), usesABC("User")],
      extra: {
        GetCalculatedColumnsByPerValueOfColumn: () => [{ Name: "PerABC" }],
        GetMatrixFormulas: () => [
          { Name: "M1", MainBucketColumn: "ABC" },
          { Name: "M2", MainBucketColumn: "Other" },
        ],
      },
    });
    renderView();
    await waitFor(() => expect(screen.getAllByTestId("categorization-row")).toHaveLength(3));
    fireEvent.click(screen.getAllByLabelText("Actions")[0]);
    fireEvent.click(await screen.findByText("Relations"));
    const dialog = await screen.findByTestId("relations-dialog");
    await waitFor(() =>
      expect(screen.getByTestId("relations-used-by")).toHaveTextContent(
        "ABC is used by the following Formulas, Matrix Formulas and Categorizations:",
      ),
    );
    expect(dialog).toHaveTextContent("PerABC");
    expect(dialog).toHaveTextContent("M1");
    expect(dialog).not.toHaveTextContent("M2");
    const combo = screen.getByRole("combobox");
    fireEvent.focus(combo);
    fireEvent.keyDown(combo, { key: "ArrowDown" });
    expect((await screen.findAllByRole("option")).map((o) => o.textContent)).toEqual(["XYZ"]);
    fireEvent.click(screen.getByRole("option", { name: "XYZ" }));
    expect(await screen.findByTestId("missing-categories")).toHaveTextContent("XYZ is missing 1 category from ABC: C");
    const formulaLoads = bridge.callsOf("GetMatrixFormulas").length;
    fireEvent.click(screen.getByText("Replace"));
    await waitFor(() => expect(bridge.callsOf("ReplaceCategorizationInModel")).toHaveLength(1));
    expect((bridge.callsOf("ReplaceCategorizationInModel")[0] as Categorization[]).map((c) => c.Name)).toEqual([
      "ABC",
      "XYZ",
    ]);
    // the matrix formula list is read again after the replacement
    await waitFor(() => expect(bridge.callsOf("GetMatrixFormulas").length).toBeGreaterThan(formulaLoads));
    const last = bridge.calls.map((c) => c.method).lastIndexOf("GetMatrixFormulas");
    expect(last).toBeGreaterThan(bridge.calls.map((c) => c.method).indexOf("ReplaceCategorizationInModel"));
  });

  it("gives the formula columns' store a formula column grouped by the replaced categorization under its replacement", async () => {
    const perValue = (column: string) => ({
      Name: "Margin",
      TemplateName: "",
      Column: { Name: column, ColumnType: "NewABC" },
      DefaultFormula: { Name: "Margin", FormulaString: "[Sales]", FormulaExpression: "[Sales]", Values: [] },
      Values: [],
      PerCategory: false,
    });
    let groupedBy = "ABC";
    project({
      cats: [cat("ABC"), cat("XYZ")],
      extra: {
        GetCalculatedColumnsByPerValueOfColumn: () => [perValue(groupedBy)],
        GetCalculatedColumns: () => [perValue(groupedBy)],
        GetMatrixFormulas: () => [],
        ReplaceCategorizationInModel: () => {
          groupedBy = "XYZ";
        },
      },
    });
    let formulas: FormulaColumnsState | undefined;
    function Formulas() {
      formulas = useFormulaColumns();
      return null;
    }
    renderLoaded(
      "/categorizations",
      <>
        <CategorizationsRoute />
        <Formulas />
      </>,
    );
    // what the formula columns dialog lists in its "Column" column
    const groupedIn = () => formulas?.calculatedColumns.map((c) => c.Column?.Name);
    await waitFor(() => expect(groupedIn()).toEqual(["ABC"]));
    fireEvent.click(screen.getAllByLabelText("Actions")[0]);
    fireEvent.click(await screen.findByText("Relations"));
    const combo = within(await screen.findByTestId("relations-dialog")).getByRole("combobox");
    fireEvent.focus(combo);
    fireEvent.keyDown(combo, { key: "ArrowDown" });
    fireEvent.click(await screen.findByRole("option", { name: "XYZ" }));
    fireEvent.click(screen.getByText("Replace"));
    await waitFor(() => expect(groupedIn()).toEqual(["XYZ"]));
  });

  it("deletes a shown categorization after the question and shows the first one left", async () => {
    const bridge = project({
      extra: {
        GetNodeDependencies: () => ({
          calculated_columns: ["F", "G", "H", "I"].map((Name) => ({ Name })),
          custom_categories: { XYZ: [{ Name: "Hit" }] },
        }),
      },
    });
    renderView();
    await waitFor(() => expect(cats.shown).toBe("ABC"));
    fireEvent.click(screen.getAllByLabelText("Actions")[0]);
    fireEvent.click(await screen.findByText("Delete"));
    const question = await screen.findByTestId("confirm-dialog");
    expect(question).toHaveTextContent("Delete ABC");
    const message = within(question).getByTestId("delete-message");
    for (const text of [
      "Are you sure you want to delete categorization: ABC?",
      "Dependent custom categories (will also be deleted):",
      "Categorization: XYZ",
      "Dependent calculated columns (will also be deleted):",
      "F, G, H and 1 more...",
    ])
      expect(message).toHaveTextContent(text);
    expect(message).not.toHaveTextContent("pre-categorizations");
    fireEvent.click(within(question).getByText("Delete"));
    await waitFor(() => expect(bridge.callsOf("DeleteCategorization")).toHaveLength(1));
    await waitFor(() => expect(cats.shown).toBe("XYZ"));
    expect(cats.list.map((c) => c.Name)).toEqual(["XYZ"]);
  });

  it("changes only the page's view settings outside edit mode, and makes a categorization active", async () => {
    const bridge = project();
    renderView();
    await waitFor(() => expect(values()).toEqual(["A60", "B30", "C10"]));
    fireEvent.click(screen.getByRole("button", { name: "Show percentage" }));
    await waitFor(() => expect(values()).toEqual(["A57%", "B29%", "C10%"]));
    expect(screen.getByRole("button", { name: "Show values" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByText("Reset to defaults")).toBeInTheDocument();
    const combo = within(screen.getByTestId("content-select")).getByRole("combobox");
    fireEvent.focus(combo);
    fireEvent.keyDown(combo, { key: "ArrowDown" });
    fireEvent.click(await screen.findByRole("option", { name: "Group" }));
    await waitFor(() =>
      expect(bridge.callsOf("GetCategorizationData").at(-1)?.slice(0, 3)).toEqual(["ABC", "Group", "COUNT"]),
    );
    expect(bridge.callsOf("UpdateSetting").filter((c) => c[0] === "OverViewSettings")).toEqual([]);
    fireEvent.click(screen.getByText("Reset to defaults"));
    await waitFor(() =>
      expect(bridge.callsOf("GetCategorizationData").at(-1)?.slice(0, 3)).toEqual(["ABC", "Sales", "SUM"]),
    );
    act(() => cats.setShown("XYZ"));
    fireEvent.click(await screen.findByText("Make Active"));
    await waitFor(() => expect(bridge.callsOf("UpdateSetting")).toContainEqual(["ActiveCategorizationSetting", "XYZ"]));
  });
});

describe("categorization page in edit mode", () => {
  it("edits a copy of the shown categorization, refuses a taken name and saves a rename before the update", async () => {
    // the backend keeps the rename
    let first = "ABC";
    const bridge = project({
      extra: {
        ValidateNewColumnName: (n: string) => n !== "Sales",
        RenameCategorization: (c: Categorization, n: string) => {
          first = n;
          return { ...c, Name: n };
        },
        UpdateCategorization: (c: Categorization) => c,
        GetCategorizations: () => [cat(first), cat("XYZ")],
      },
    });
    renderView();
    await waitFor(() => expect(values()).toHaveLength(3));
    const loads = bridge.callsOf("GetCategorizationData").length;
    await act(async () => edit.setEditMode(true));
    expect(cats.editedCopy?.Name).toBe("ABC");
    expect(screen.getByTestId("categorization-editor")).toBeInTheDocument();
    const field = screen.getByLabelText("Categorization name");
    // characters a formula cannot reference are refused, not stripped
    for (const refused of ["Sa[les]", "Sa`les", 'Sa"les', "Sa'les"]) {
      fireEvent.change(field, { target: { value: refused } });
      expect(cats.editedCopy?.Name).toBe("ABC");
    }
    fireEvent.change(field, { target: { value: "Sales" } });
    expect(cats.editedCopy?.Name).toBe("Sales");
    expect(await screen.findByText("A column with this name already exists.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
    fireEvent.change(field, { target: { value: "" } });
    expect(await screen.findByText("Must have a name.")).toBeInTheDocument();
    fireEvent.change(field, { target: { value: "Renamed" } });
    await waitFor(() => expect(screen.getByRole("button", { name: "Save" })).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(bridge.callsOf("UpdateCategorization")).toHaveLength(1));
    expect(bridge.callsOf("RenameCategorization")[0][1]).toBe("Renamed");
    expect((bridge.callsOf("UpdateCategorization")[0][0] as Categorization).Name).toBe("Renamed");
    expect(cats.shown).toBe("Renamed");
    expect(cats.changedNames).toEqual(["Renamed"]);
    expect(cats.recalculationDue).toBe(true);
    // no values are asked for while editing
    expect(bridge.callsOf("GetCategorizationData")).toHaveLength(loads);
    // leaving edit mode evaluates the changed categorization, and the values load again
    await act(async () => edit.setEditMode(false));
    expect(cats.editedCopy).toBeNull();
    await waitFor(() => expect(bridge.callsOf("RecalculateCategorizations")).toHaveLength(1));
    expect((bridge.callsOf("RecalculateCategorizations")[0][0] as Categorization[]).map((c) => c.Name)).toEqual([
      "Renamed",
    ]);
    await waitFor(() => expect(cats.recalculationDue).toBe(false));
    await waitFor(() => expect(bridge.callsOf("GetCategorizationData").length).toBeGreaterThan(loads));
    expect(bridge.callsOf("GetCategorizationData").at(-1)?.[0]).toBe("Renamed");
  });

  it("evaluates a created categorization on leaving edit mode, and only once", async () => {
    const created = cat("New");
    const bridge = project({ extra: { CreateCategorization: () => created } });
    renderView();
    await waitFor(() => expect(values()).toHaveLength(3));
    await act(async () => edit.setEditMode(true));
    await act(async () => void (await cats.create()));
    expect(cats.recalculationDue).toBe(true);
    await act(async () => edit.setEditMode(false));
    await waitFor(() => expect(cats.recalculationDue).toBe(false));
    expect((bridge.callsOf("RecalculateCategorizations")[0][0] as Categorization[]).map((c) => c.Name)).toEqual([
      "New",
    ]);
    // nothing changed since: entering and leaving again evaluates nothing
    await act(async () => edit.setEditMode(true));
    await act(async () => edit.setEditMode(false));
    expect(bridge.callsOf("RecalculateCategorizations")).toHaveLength(1);
  });

  it("on the simulation page loads the list without the busy overlay", async () => {
    let busySeen = false;
    function Busy() {
      const { counter } = useLoading();
      if (counter > 0) busySeen = true;
      return null;
    }
    const bridge = project({ data: () => new Promise(() => undefined) });
    renderLoaded(
      "/simulation",
      <>
        <Probe />
        <Busy />
      </>,
    );
    await waitFor(() => expect(bridge.callsOf("GetCategorizationData").length).toBeGreaterThan(0));
    expect(bridge.callsOf("GetCategorizations").length).toBeGreaterThan(0);
    expect(bridge.callsOf("GetCategorizationData").every((c) => c[4] === false)).toBe(true);
    expect(busySeen).toBe(false);
  });
});

describe("leaving edit mode and saving an edit", () => {
  const contains = makeCriterion({ name: "Group", type: "Text" }, "Contains", ["ab"]);
  const stored = () =>
    cat("ABC", { CustomCategories: [custom("Promo", 0, 1, { Criteria: [structuredClone(contains)] })] });

  async function editCustomName(bridge: ReturnType<typeof project>) {
    renderView();
    await waitFor(() => expect(cats.shown).toBe("ABC"));
    await act(async () => edit.setEditMode(true));
    fireEvent.click(await screen.findByTestId("tile-Promo"));
    await waitFor(() => expect(bridge.callsOf("GetDistinctColumnValues").length).toBeGreaterThan(0));
    fireEvent.change(screen.getByTestId("category-name"), { target: { value: "Promotions" } });
    expect(cats.changesMade).toBe(true);
    act(() => void edit.setEditMode(false));
    return screen.findByTestId("leave-edit-dialog");
  }

  it.each([
    ["Cancel", true, "Promotions", 0],
    ["Exit without saving", false, null, 0],
    ["Save & Exit", false, null, 1],
  ])("answers %s to the unsaved-changes question", async (button, stillEditing, copyName, updates) => {
    const bridge = project({
      cats: [stored()],
      extra: {
        GetDistinctColumnValues: () => ["North", "South"],
        UpdateCategorization: (c: Categorization) => c,
      },
    });
    const dialog = await editCustomName(bridge);
    expect(dialog).toHaveTextContent(
      "You have unsaved changes. Are you sure you want to leave edit mode without saving?",
    );
    fireEvent.click(within(dialog).getByText(button));
    await waitFor(() => expect(edit.editMode).toBe(stillEditing));
    expect(cats.editedCopy?.CustomCategories[0].Name ?? null).toBe(copyName);
    expect(bridge.callsOf("UpdateCategorization")).toHaveLength(updates);
    if (updates === 1) {
      const sent = bridge.callsOf("UpdateCategorization")[0][0] as Categorization;
      expect(sent.CustomCategories[0]).toMatchObject({ Name: "Promotions", Criteria: [contains] });
      await waitFor(() => expect(bridge.callsOf("RecalculateCategorizations")).toHaveLength(1));
    }
  });

  it("leaves without asking when nothing changed, and keeps Save & Exit off while the name is taken", async () => {
    const bridge = project({ cats: [stored()], extra: { ValidateNewColumnName: () => false } });
    renderView();
    await waitFor(() => expect(cats.shown).toBe("ABC"));
    await act(async () => edit.setEditMode(true));
    await act(async () => edit.setEditMode(false));
    expect(edit.editMode).toBe(false);
    expect(screen.queryByTestId("leave-edit-dialog")).toBeNull();
    await act(async () => edit.setEditMode(true));
    fireEvent.change(screen.getByLabelText("Categorization name"), { target: { value: "Sales" } });
    await waitFor(() => expect(cats.invalidName).toBe(true));
    act(() => void edit.setEditMode(false));
    const dialog = await screen.findByTestId("leave-edit-dialog");
    expect(within(dialog).getByRole("button", { name: "Save & Exit" })).toBeDisabled();
    expect(bridge.callsOf("RenameCategorization")).toHaveLength(0);
  });

  it("keeps picked ABC colours with the edit: they count as a change, Cancel drops them, Save stores them", async () => {
    const bridge = project({
      cats: [cat("ABC", { Dimensions: [{ ...dim(3), Limits: [80, 15, 5] }] })],
      settings: {
        CategorizationSettings: [{ categorization: "ABC", master_categorization: "", abc_colors: null }],
      },
      extra: { UpdateCategorization: (c: Categorization) => c },
    });
    renderView();
    await waitFor(() => expect(cats.shown).toBe("ABC"));
    await act(async () => edit.setEditMode(true));
    const navy = { Red: 0, Green: 0, Blue: 139 };
    const pickNavy = async () => {
      fireEvent.click(await screen.findByTestId("tile-A"));
      fireEvent.click(within(screen.getByTestId("tile-A")).getByLabelText("Choose colour"));
      fireEvent.click(within(await screen.findByTestId("color-panel")).getByTitle(rgb(navy)));
    };
    await pickNavy();
    expect(cats.changesMade).toBe(true);
    expect(screen.getByRole("button", { name: "Save" })).toBeEnabled();
    expect(bridge.callsOf("UpdateSetting").filter(([k]) => k === "CategorizationSettings")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(cats.changesMade).toBe(false);
    expect(cats.editedAbcColors).toBeNull();
    await pickNavy();
    // typing a new name keeps the picked colour with the edit
    fireEvent.change(screen.getByLabelText("Categorization name"), { target: { value: "ABCD" } });
    expect(cats.editedAbcColors).toEqual([{ x: 0, y: 0, color: navy }]);
    fireEvent.change(screen.getByLabelText("Categorization name"), { target: { value: "ABC" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(bridge.callsOf("UpdateCategorization")).toHaveLength(1));
    expect(bridge.callsOf("UpdateSetting").filter(([k]) => k === "CategorizationSettings")).toEqual([
      [
        "CategorizationSettings",
        [{ categorization: "ABC", master_categorization: "", abc_colors: [{ x: 0, y: 0, color: navy }] }],
      ],
    ]);
    await waitFor(() => expect(cats.changesMade).toBe(false));
  });

  it("clears the slicers after a save that renames", async () => {
    let first = "ABC";
    project({
      extra: {
        RenameCategorization: (c: Categorization, n: string) => {
          first = n;
          return { ...c, Name: n };
        },
        UpdateCategorization: (c: Categorization) => c,
        ValidateNewColumnName: () => true,
        GetCategorizations: () => [cat(first), cat("XYZ")],
      },
    });
    renderView();
    await waitFor(() => expect(cats.shown).toBe("ABC"));
    act(() => slicers.otherCriterionAdd(makeCriterion({ name: "Group", type: "Text" }, "Equal", ["a"])));
    await act(async () => edit.setEditMode(true));
    fireEvent.change(screen.getByLabelText("Categorization name"), { target: { value: "Renamed" } });
    await waitFor(() => expect(screen.getByRole("button", { name: "Save" })).toBeEnabled());
    expect(slicers.otherCriteria).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(cats.shown).toBe("Renamed"));
    await waitFor(() => expect(slicers.otherCriteria).toEqual([]));
  });
});

describe("categorization editor", () => {
  const abc = () => cat("ABC", { Dimensions: [{ ...dim(3), Limits: [80, 15, 5] }] });
  it("adds custom categories on empty cells, refuses clashing names and keeps the edit in the store's copy", async () => {
    project({ cats: [abc()], extra: { GetDimensionLimits: () => [[1200.4, 310.6, 12]] } });
    renderView();
    await waitFor(() => expect(cats.shown).toBe("ABC"));
    await act(async () => edit.setEditMode(true));
    fireEvent.click(await screen.findByTestId("empty-0,1"));
    fireEvent.click(await screen.findByTestId("empty-1,1"));
    expect(cats.editedCopy?.CustomCategories.map((c) => [c.Name, c.Position.X, c.Position.Y])).toEqual([
      ["New category", 0, 1],
      ["New category(1)", 1, 1],
    ]);
    // The second one is open in its editor; the ABC name "b" in capitals is taken.
    fireEvent.change(screen.getByTestId("category-name"), { target: { value: "b" } });
    expect(await screen.findByText("Category name must be unique")).toBeInTheDocument();
    fireEvent.change(screen.getByTestId("category-name"), { target: { value: "Slow movers" } });
    expect(screen.queryByText("Category name must be unique")).toBeNull();
    expect(screen.getByText("No criteria defined for this category.")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Add Criterion"));
    expect(cats.editedCopy?.CustomCategories[1].Criteria).toEqual([
      {
        LogicOperator: "AND",
        Column: { Name: COLUMNS[0].name, ColumnType: COLUMNS[0].type },
        CompareType: "Equal",
        Target: [],
      },
    ]);
  });

  it("dims the other tiles while a custom category is edited, and never offers the categorization's own column", async () => {
    project({
      cats: [abc()],
      extra: { GetDimensionLimits: () => [[1200.4, 310.6, 12]], ValidateNewColumnName: () => true },
    });
    renderView();
    await waitFor(() => expect(cats.shown).toBe("ABC"));
    await act(async () => edit.setEditMode(true));
    expect(screen.getByTestId("tile-A")).toHaveStyle({ opacity: "1" });
    // a rename typed in this edit: the column keeps its stored name until the save
    fireEvent.change(screen.getByLabelText("Categorization name"), { target: { value: "Renamed" } });
    fireEvent.click(await screen.findByTestId("empty-0,1"));
    for (const other of ["tile-A", "tile-C", "empty-1,1"])
      expect(screen.getByTestId(other)).toHaveStyle({ opacity: "0.4" });
    fireEvent.click(screen.getByText("Add Criterion"));
    const combo = within(screen.getByTestId("criterion-row")).getAllByRole("combobox")[0];
    fireEvent.focus(combo);
    fireEvent.keyDown(combo, { key: "ArrowDown" });
    const offered = (await screen.findAllByRole("option")).map((o) => o.textContent);
    expect(offered).toEqual(["Group", "Item", "Sales", "XYZ"]);
  });

  it("blocks the tiles while the percentages do not add up to 100", async () => {
    project({ cats: [abc()], extra: { GetDimensionLimits: () => [[1200.4, 310.6, 12]] } });
    renderView();
    await waitFor(() => expect(cats.shown).toBe("ABC"));
    await act(async () => edit.setEditMode(true));
    fireEvent.click(await screen.findByTestId("tile-A"));
    expect(await screen.findByText(">= ~1200")).toBeInTheDocument();
    fireEvent.change(screen.getByTestId("limit-0-2"), { target: { value: "4" } });
    fireEvent.blur(screen.getByTestId("limit-0-2"));
    expect(await screen.findByTestId("percentage-error")).toHaveTextContent("Percentage values must add up to 100");
    fireEvent.click(screen.getByTestId("empty-0,1"));
    expect(cats.editedCopy?.CustomCategories ?? []).toHaveLength(0);
    fireEvent.change(screen.getByTestId("limit-0-2"), { target: { value: "5" } });
    fireEvent.blur(screen.getByTestId("limit-0-2"));
    await waitFor(() => expect(screen.queryByTestId("percentage-error")).toBeNull());
    fireEvent.click(screen.getByTestId("empty-0,1"));
    expect(cats.editedCopy?.CustomCategories).toHaveLength(1);
  });
});
