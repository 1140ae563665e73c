import { cleanup, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type Handler } from "../../../test/fakeBridge";
import { renderLoaded } from "../../../test/screen";
import { backendWhereClause } from "../../../test/whereClause";
import { setBridge } from "../../../bridge/transport";
import type { app } from "../../../bridge/records";
import type { Categorization, CustomCategory } from "../../../domain/categories";
import { toast } from "../../../shared/toast";
import { useLoading } from "../../../state/Loading";
import CategorizationsRoute from "../index";

vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

afterEach(() => {
  cleanup();
  toast.clear();
  setBridge(null);
});

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Region", type: "Text" },
  { name: "Sales", type: "Number" },
  { name: "ABC", type: "NewABC" },
];
const dim = {
  Column: { Name: "Sales", ColumnType: "Number" },
  LimitType: "Percentage",
  Limits: [80, 15, 5],
  NamingSchemeVariant: "_ABC",
  Priority: 0,
};
const cat = (Name: string, CustomCategories: CustomCategory[] = [], Dimensions = [dim]): Categorization => ({
  Name,
  Dimensions,
  CustomCategories,
  GroupColumn: "",
});
const notRegion = (v: string): CustomCategory => ({
  Name: `Not ${v}`,
  Color: { Red: 255, Green: 255, Blue: 255 },
  Criteria: [
    { LogicOperator: "AND", Column: { Name: "Region", ColumnType: "Text" }, CompareType: "NotEqual", Target: [v] },
  ],
  Position: { X: 0, Y: 2 },
  IsExcludeCategory: true,
});

function project(cats: Categorization[], settings: Record<string, unknown> = {}, extra: Record<string, Handler> = {}) {
  const store: Record<string, unknown> = {
    OverviewSettings: { content: "Sales", aggregation: "SUM", percentage: false, decimals: false, negatives: false },
    ActiveCategorizationSetting: "ABC",
    ...settings,
  };
  let list = [...cats];
  return installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({ ...store }),
    UpdateSetting: (key: string, value: unknown) => {
      store[key] = value;
    },
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetCategorizations: () => list,
    GetDistinctColumnValues: (c: string) => (c === "Region" ? ["North", "South"] : c === "ABC" ? ["A", "B", "C"] : []),
    GetCriteriaWhereClause: backendWhereClause,
    GetCategorizationData: () => ({ category_value_map: {}, total_value: 0, total_count: 0, filtered_count: 0 }),
    CreateCombinedCategorization: (d: app.CreateCombinedCategorizationData) => {
      const pres = d.pre_categorization_setups.map((s) => cat(s.name, s.exclude_categories));
      const master = cat(d.base_categorization.Name, [], []);
      list = [...list, ...pres, master];
      store.CategorizationSettings = pres.map((p) => ({
        categorization: p.Name,
        master_categorization: master.Name,
        abc_colors: [],
      }));
      return master;
    },
    UpdateCombinedCategorization: (d: app.CreateCombinedCategorizationData) => cat(d.base_categorization.Name, [], []),
    ...extra,
  });
}

let loading = () => true;
function Probe() {
  const { isLoading } = useLoading();
  loading = () => isLoading;
  return null;
}

function render() {
  renderLoaded(
    "/categorizations",
    <>
      <Probe />
      <CategorizationsRoute />
    </>,
  );
}

/** Opens a new wizard once the page is no longer busy (the menu ignores clicks while it is). */
async function openNew() {
  await waitFor(() => expect(screen.getAllByTestId("categorization-row").length).toBeGreaterThan(0));
  await waitFor(() => expect(loading()).toBe(false));
  fireEvent.click(screen.getByText("Create New"));
  fireEvent.click(await screen.findByText("Combined Categorization"));
  await screen.findByTestId("combined-wizard");
}

const next = () => fireEvent.click(within(screen.getByTestId("combined-wizard")).getByText("Next"));
const step = () => screen.getByTestId("wizard-step").textContent;
const mainButton = (text: string) => within(screen.getByTestId("combined-wizard")).getByText(text).closest("button")!;

describe("combined categorization wizard", () => {
  it("creates a group split by a column's values, named by suffix, in one request", async () => {
    const bridge = project([cat("ABC")]);
    render();
    await openNew();
    expect(step()).toBe("Main Categorization");
    // No categories yet: the next step cannot be reached.
    expect(mainButton("Next")).toBeDisabled();
    const name = screen.getByTestId("wizard-base-name");
    fireEvent.change(name, { target: { value: "Stock" } });
    fireEvent.change(name, { target: { value: "Stock'" } });
    expect(name).toHaveValue("Stock");
    fireEvent.click(screen.getByText("Add single ABC"));
    fireEvent.change(name, { target: { value: "abc" } });
    expect(await screen.findByText("A column with this name already exists.")).toBeInTheDocument();
    expect(mainButton("Next")).toBeDisabled();
    fireEvent.change(name, { target: { value: "Stock" } });
    next();
    expect(step()).toBe("Pre Categorizations - Names");
    expect(mainButton("Next")).toBeDisabled();

    fireEvent.click(screen.getByText("Column"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Region" }));
    fireEvent.click(screen.getByText("Split"));
    await waitFor(() =>
      expect(screen.getAllByTestId("setup-name").map((i) => (i as HTMLInputElement).value)).toEqual(["North", "South"]),
    );
    next();
    expect(step()).toBe("Pre Categorizations - Exclude Filters");
    expect(screen.getAllByTestId("setup-card").map((c) => c.querySelector("p")?.textContent)).toEqual([
      "Stock - North",
      "Stock - South",
    ]);
    await waitFor(() =>
      expect(screen.getAllByTestId("filter-preview").map((p) => p.textContent)).toEqual([
        "This Pre Categorization will exclude items where (`Region` NOT LIKE 'North')",
        "This Pre Categorization will exclude items where (`Region` NOT LIKE 'South')",
      ]),
    );
    next();
    expect(step()).toBe("Overview");
    expect(screen.getByTestId("overview-summary")).toHaveTextContent(
      "Will create 1 Main Categorization and 2 Pre Categorizations.",
    );
    expect(screen.getAllByTestId("overview-pre").map((p) => p.textContent?.trim())).toEqual([
      "Stock - North",
      "Stock - South",
    ]);
    fireEvent.click(mainButton("Create"));
    await waitFor(() => expect(screen.queryByTestId("combined-wizard")).toBeNull());
    const [sent] = bridge.callsOf("CreateCombinedCategorization")[0] as [app.CreateCombinedCategorizationData];
    expect(sent.base_categorization.Name).toBe("Stock");
    expect(sent.color_map).toEqual({
      A: { Red: 165, Green: 226, Blue: 163 },
      B: { Red: 246, Green: 221, Blue: 29 },
      C: { Red: 255, Green: 26, Blue: 26 },
    });
    expect(
      sent.pre_categorization_setups.map((s) => [s.name, s.original_name, s.exclude_categories.map((f) => f.Name)]),
    ).toEqual([
      ["Stock - North", "", ["Not North"]],
      ["Stock - South", "", ["Not South"]],
    ]);
    // The new group shows in the side panel with its master.
    await waitFor(() =>
      expect(screen.getAllByTestId("categorization-row").map((r) => r.textContent)).toContain("Stock"),
    );
    expect(screen.getAllByTestId("categorization-row").map((r) => r.textContent)).not.toContain("Stock - North");
  });

  it("goes back with Previous, reaches only valid steps by their dots, and asks before closing", async () => {
    project([cat("ABC")]);
    render();
    await openNew();
    fireEvent.click(screen.getByText("Add single ABC"));
    const dots = () => screen.getAllByTestId("wizard-dot") as HTMLButtonElement[];
    expect(dots().map((d) => d.disabled)).toEqual([false, false, true, true]);
    fireEvent.click(dots()[1]);
    fireEvent.click(screen.getByText("Add"));
    expect(screen.getByTestId("setup-row")).toHaveTextContent("Pre Categorization must have a suffix");
    fireEvent.change(screen.getByTestId("setup-name"), { target: { value: "North" } });
    // The added filter has a criterion without targets: the overview stays out of reach.
    expect(dots().map((d) => d.disabled)).toEqual([false, false, false, true]);
    next();
    expect(screen.getByTestId("filter-error")).toHaveTextContent("All Criteria must have at least one target value");
    fireEvent.click(within(screen.getByTestId("combined-wizard")).getByText("Previous"));
    expect(step()).toBe("Pre Categorizations - Names");
    fireEvent.click(screen.getByLabelText("Close"));
    expect(
      await screen.findByText("Are you sure you want to close this window? All changes will be lost."),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByText("Close without saving"));
    await waitFor(() => expect(screen.queryByTestId("combined-wizard")).toBeNull());
  });

  it("reopens a group with its naming and saves it under the master's previous name", async () => {
    const master = cat("Stock", [], []);
    const pres = [cat("Stock - North", [notRegion("North")]), cat("Stock - South", [notRegion("South")])];
    const bridge = project([cat("ABC"), ...pres, master], {
      CategorizationSettings: pres.map((p) => ({
        categorization: p.Name,
        master_categorization: "Stock",
        abc_colors: [],
      })),
    });
    render();
    await waitFor(() => expect(screen.getAllByTestId("categorization-row")).toHaveLength(2));
    fireEvent.click(screen.getAllByLabelText("Actions")[1]);
    fireEvent.click(await screen.findByText("Edit Combined Setup"));
    expect(await screen.findByText("Edit Combined Categorization")).toBeInTheDocument();
    expect(screen.getAllByTestId("wizard-dot")).toHaveLength(2);
    expect(screen.getByTestId("edit-summary")).toHaveTextContent(
      "Saving applies these categories to all 2 Pre Categorizations.",
    );
    fireEvent.change(screen.getByTestId("wizard-base-name"), { target: { value: "Stock2" } });
    next();
    expect(step()).toBe("Overview");
    fireEvent.click(mainButton("Save"));
    await waitFor(() => expect(bridge.callsOf("UpdateCombinedCategorization")).toHaveLength(1));
    const [sent, oldName] = bridge.callsOf("UpdateCombinedCategorization")[0] as [
      app.CreateCombinedCategorizationData,
      string,
    ];
    expect(oldName).toBe("Stock");
    expect(sent.pre_categorization_setups.map((s) => [s.name, s.original_name])).toEqual([
      ["Stock2 - North", "Stock - North"],
      ["Stock2 - South", "Stock - South"],
    ]);
    await waitFor(() => expect(screen.queryByTestId("combined-wizard")).toBeNull());
  });

  it("keeps the wizard open and says why when the backend refuses the group", async () => {
    const bridge = project(
      [cat("ABC")],
      {},
      {
        CreateCombinedCategorization: () => {
          throw new Error("error creating pre categorizations in CreateCombinedCategorization :: name taken");
        },
      },
    );
    render();
    await openNew();
    fireEvent.click(screen.getByText("Add single ABC"));
    next();
    fireEvent.click(screen.getByText("Column"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Region" }));
    fireEvent.click(screen.getByText("Split"));
    next();
    next();
    fireEvent.click(mainButton("Create"));
    await waitFor(() =>
      expect(
        toast
          .current()
          .map((t) => t.message)
          .join(),
      ).toContain(":: name taken"),
    );
    expect(bridge.callsOf("CreateCombinedCategorization")).toHaveLength(1);
    expect(screen.getByTestId("combined-wizard")).toBeInTheDocument();
  });

  it("copies an existing categorization that is no master of a group into the wizard", async () => {
    const source = cat("Source", [notRegion("North")]);
    project([cat("ABC"), source, cat("Master", [], []), cat("Pre")], {
      CategorizationSettings: [{ categorization: "Pre", master_categorization: "Master", abc_colors: [] }],
    });
    render();
    await openNew();
    // like the other tool buttons, off while the editing area is open
    fireEvent.click(screen.getByTestId("empty-0,0"));
    expect(screen.getByText("Copy Existing").closest("button")).toBeDisabled();
    expect(screen.getByText("Add single ABC").closest("button")).toBeDisabled();
    fireEvent.click(within(screen.getByTestId("custom-category-editor")).getByText("Close"));
    expect(screen.getByText("Copy Existing").closest("button")).toBeEnabled();
    fireEvent.click(screen.getByText("Copy Existing"));
    const panel = await screen.findByTestId("copy-existing");
    expect(
      within(panel)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["ABC", "Source", "Pre"]);
    fireEvent.change(within(panel).getByPlaceholderText("Search..."), { target: { value: "sou" } });
    expect(
      within(panel)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Source"]);
    fireEvent.click(within(panel).getByText("Source"));
    expect(screen.queryByTestId("copy-existing")).toBeNull();
    expect(screen.getByTestId("wizard-base-name")).toHaveValue("Source");
    expect(screen.getByTestId("tile-Not North")).toBeInTheDocument();
    expect(screen.getByTestId("tile-A")).toBeInTheDocument();
  });
});
