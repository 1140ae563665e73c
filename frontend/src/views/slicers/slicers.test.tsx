import { act, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useSettings } from "../../state/Settings";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { renderLoaded } from "../../test/screen";
import { setBridge } from "../../bridge/transport";
import { useSlicers, type SlicersState } from "../../state/Slicers";
import { makeCriterion } from "../../domain/criteria";
import { SlicerBar } from "./SlicerBar";

// These tests draw whole screens; a busy machine needs more than the defaults.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

afterEach(() => setBridge(null));

const ID = { name: "Item", type: "ID" };
const cat = (targets: string[], name = "ABC") => makeCriterion({ name, type: "NewABC" }, "Equal", targets);
const txt = (targets: string[], name = "Group", compare = "Equal") =>
  makeCriterion({ name, type: "Text" }, compare, targets);

const COLUMNS = [
  ID,
  { name: "Group", type: "Text" },
  { name: "Sales", type: "Number" },
  { name: "ABC", type: "NewABC" },
];

function project(
  b: {
    fixed?: unknown[];
    session?: { fixed?: unknown[]; other?: unknown[] };
    numbers?: { decimal: string; thousands: string };
  } = {},
) {
  let fixedSetting = b.fixed ?? [];
  return installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS.slice(0, 3),
    GetSettings: () => ({
      OverviewSettings: { content: "Item", aggregation: "COUNT" },
      FixedSlicersSettings: fixedSetting,
      DataViewSettings: { decimals: true, sort_column: "", sort_direction: "asc", wrap_column_headers: false },
      ...(b.numbers && {
        ImportDecimalSeparator: b.numbers.decimal,
        ImportThousandSeparator: b.numbers.thousands,
      }),
    }),
    UpdateSetting: (key: string, value: unknown) => {
      if (key === "FixedSlicerSettings") fixedSetting = value as unknown[];
    },
    GetFixedSlicerCriteriaFromSession: () => b.session?.fixed ?? [],
    GetOtherSlicerCriteriaFromSession: () => b.session?.other ?? [],
    GetDistinctColumnValues: (col: string) => (col === "Group" ? ["a", "b", ""] : []),
    GetCategorizationByName: () => ({
      Name: "ABC",
      Dimensions: [
        {
          Column: { Name: "Sales", ColumnType: "Number" },
          LimitType: "Percentage",
          Limits: [80, 15, 5],
          NamingSchemeVariant: "_ABC",
        },
      ],
      CustomCategories: [],
    }),
    GetData: () => ({
      columns: [],
      rows: [],
      row_count: 7,
      total_row_count: 1234,
      column_totals: {},
      column_type_map: {},
    }),
  });
}

let state: SlicersState;
let settingsLoaded = false;
function Probe() {
  state = useSlicers();
  settingsLoaded = useSettings().settings !== null;
  return <span data-testid="sent">{JSON.stringify(state.slicers.map((c) => [c.Column.Name, c.Target]))}</span>;
}

function renderWith(bridge: FakeBridge, withBar = false) {
  renderLoaded(
    "/data",
    <>
      <Probe />
      {withBar && <SlicerBar />}
    </>,
  );
  return bridge;
}

describe("slicer store", () => {
  it("brings the project's criteria back from the session and drops those of columns no longer fixed", async () => {
    const bridge = project({
      fixed: [{ column: "Group", type: "text" }],
      session: { fixed: [txt(["a"]), cat(["A"])], other: [txt(["5"], "Sales", "Greater")] },
    });
    renderWith(bridge);
    await waitFor(() =>
      expect(screen.getByTestId("sent").textContent).toBe(
        JSON.stringify([
          ["Item", [""]],
          ["Group", ["a"]],
          ["Sales", ["5"]],
        ]),
      ),
    );
    await waitFor(() => expect(state.fixedCriteria.map((c) => c.Column.Name)).toEqual(["Group"]));
  });

  it("stores fixed choices in the session, sends nothing for an empty fixed slicer, and empties everything on unload", async () => {
    const bridge = project({ fixed: [{ column: "ABC", type: "categorization" }] });
    renderWith(bridge);
    await waitFor(() => expect(state.fixedCriteria).toHaveLength(1));
    expect(state.slicers).toHaveLength(1); // only the ID search
    act(() => state.updateFixedSlicerCriterion(state.fixedSlicers[0], ["A", "B"]));
    expect(state.slicers[1]).toMatchObject({
      Column: { Name: "ABC", ColumnType: "NewABC" },
      CompareType: "Equal",
      Target: ["A", "B"],
    });
    expect(bridge.callsOf("SetFixedSlicerCriteriaInSession").at(-1)![0]).toEqual([state.fixedCriteria[0]]);

    act(() => state.otherCriterionAdd(txt(["a"])));
    act(() => state.setIdColumnSearch("x"));
    bridge.fire("unload_project");
    expect(state.otherCriteria).toEqual([]);
    expect(state.fixedCriteria).toEqual([]);
    expect(state.idSearch).toBe("");
    expect(bridge.callsOf("SetOtherSlicerCriteriaInSession").at(-1)).toEqual([[]]);
    expect(bridge.callsOf("SetFixedSlicerCriteriaInSession").at(-1)).toEqual([[]]);
  });

  it("a limit slicer also sorts the grid by its column in its direction", async () => {
    const bridge = project();
    renderWith(bridge);
    await waitFor(() => expect(settingsLoaded).toBe(true));
    await act(async () =>
      state.addLimitSlicer({ sort_direction: "desc", sort_column: { name: "Sales", type: "Number" }, limit: 5 }),
    );
    expect(state.limitSlicer?.limit).toBe(5);
    expect(bridge.callsOf("UpdateSetting").at(-1)).toEqual([
      "DataViewSettings",
      { decimals: true, sort_column: "Sales", sort_direction: "desc", wrap_column_headers: false },
    ]);
  });
});

describe("slicer bar and dialog", () => {
  it("shows the grid's counts and the ID search, and offers the limit only for number columns", async () => {
    const bridge = project();
    renderWith(bridge, true);
    expect(await screen.findByText("Showing 7 of 1.234")).toBeInTheDocument();
    fireEvent.change(screen.getByTestId("id-search"), { target: { value: "A1" } });
    await waitFor(() => expect(state.slicers[0].Target).toEqual(["A1"]));
    expect(screen.getByPlaceholderText("Search Item")).toBeInTheDocument();

    fireEvent.click(screen.getByLabelText("Add slicer"));
    const dialog = await screen.findByTestId("slicer-editor");
    expect(within(dialog).getByTestId("slicer-limit")).toBeInTheDocument();
    const pick = async (name: string) => {
      const input = within(within(dialog).getByTestId("slicer-column")).getByRole("combobox");
      fireEvent.mouseDown(input);
      fireEvent.change(input, { target: { value: name } });
      fireEvent.click(await screen.findByRole("option", { name }));
    };
    await pick("Group");
    expect(within(dialog).queryByTestId("slicer-limit")).toBeNull();
    fireEvent.click(within(within(dialog).getByTestId("slicer-column")).getByLabelText("Clear"));
    expect(within(dialog).getByTestId("slicer-limit")).toBeInTheDocument();
    await pick("Sales");
    fireEvent.click(within(dialog).getByLabelText("Limit"));
    expect(within(dialog).getByTestId("slicer-summary").textContent).toBe("Include only Top 5 of Sales");
    fireEvent.click(within(dialog).getByText("Save"));
    await waitFor(() =>
      expect(state.limitSlicer).toMatchObject({ sort_direction: "desc", limit: 5, sort_column: { name: "Sales" } }),
    );
    expect(await screen.findByTestId("limit-chip")).toHaveTextContent("Sales Top 5");
  });

  it("adds a number criterion with the typed value and shows it as a chip", async () => {
    const bridge = project();
    renderWith(bridge, true);
    await waitFor(() => expect(bridge.callsOf("GetSettings").length).toBeGreaterThan(0));
    await waitFor(() => expect(screen.getByLabelText("Add slicer")).toBeEnabled()); // disabled while the page loads
    fireEvent.click(screen.getByLabelText("Add slicer"));
    const dialog = await screen.findByTestId("slicer-editor");
    fireEvent.change(within(within(dialog).getByTestId("slicer-column")).getByRole("combobox"), {
      target: { value: "Sales" },
    });
    fireEvent.click(await screen.findByRole("option", { name: "Sales" }));
    expect(within(dialog).getByText("Save").closest("button")).toBeDisabled();
    fireEvent.change(within(dialog).getByTestId("number-field"), { target: { value: "10" } });
    fireEvent.blur(within(dialog).getByTestId("number-field"));
    expect(within(dialog).getByTestId("slicer-summary").textContent).toBe("Include only data where `Sales` = {10}");
    fireEvent.click(within(dialog).getByText("Save"));
    await waitFor(() => expect(state.otherCriteria).toHaveLength(1));
    expect(bridge.callsOf("SetOtherSlicerCriteriaInSession").at(-1)![0]).toEqual([
      makeCriterion({ name: "Sales", type: "Number" }, "Equal", ["10"]),
    ]);
    const chip = await screen.findByTestId("slicer-chip");
    expect(chip).toHaveTextContent("Sales= 10");
    fireEvent.click(within(chip).getByTestId("CancelIcon"));
    expect(state.otherCriteria).toEqual([]);
  });

  it("chooses categories of a categorization slicer in its grid dialog and sends them as one criterion", async () => {
    const bridge = project({ fixed: [{ column: "ABC", type: "categorization" }] });
    renderWith(bridge, true);
    const opener = within(await screen.findByTestId("categorization-slicer-ABC")).getByText("ABC");
    await waitFor(() => expect(opener).toBeEnabled()); // disabled while the page loads
    fireEvent.click(opener);
    const dialog = await screen.findByTestId("categorization-slicer-dialog");
    const options = await within(dialog).findAllByTestId("category-option");
    expect(options.map((o) => o.textContent)).toEqual(["A", "B", "C"]);
    fireEvent.click(options[0]);
    fireEvent.click(options[2]);
    expect(state.slicers).toHaveLength(1); // nothing applied before "Save"
    fireEvent.click(within(dialog).getByText("Save"));
    await waitFor(() =>
      expect(state.slicers[1]).toMatchObject({ Column: { Name: "ABC", ColumnType: "NewABC" }, Target: ["A", "C"] }),
    );
    const chip = screen.getByTestId("categorization-slicer-ABC");
    expect(within(chip).getByText("A")).toBeInTheDocument();
    fireEvent.click(within(chip).getByLabelText("Clear ABC"));
    expect(state.slicers).toHaveLength(1);
  });

  it("pins a text or categorization column as a fixed slicer in edit mode and removes it again", async () => {
    const bridge = project({ fixed: [{ column: "Group", type: "text" }] });
    renderWith(bridge, true);
    await screen.findByTestId("fixed-slicer");
    fireEvent.click(screen.getByTitle("Edit"));
    fireEvent.click(await screen.findByText("Fixed slicer"));
    const options = await screen.findAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(["ABC"]);
    fireEvent.click(options[0]);
    await waitFor(() =>
      expect(bridge.callsOf("UpdateSetting").at(-1)).toEqual([
        "FixedSlicerSettings",
        [
          { column: "Group", type: "text" },
          { column: "ABC", type: "categorization" },
        ],
      ]),
    );
    fireEvent.click(await screen.findByLabelText("Remove fixed slicer Group"));
    await waitFor(() =>
      expect(bridge.callsOf("UpdateSetting").at(-1)).toEqual([
        "FixedSlicerSettings",
        [{ column: "ABC", type: "categorization" }],
      ]),
    );
    await waitFor(() => expect(state.fixedCriteria.map((c) => c.Column.Name)).toEqual(["ABC"]));
  });
});

describe("slicer dialog values", () => {
  async function openNew(bridge: FakeBridge) {
    renderWith(bridge, true);
    await waitFor(() => expect(bridge.callsOf("GetSettings").length).toBeGreaterThan(0));
    await waitFor(() => expect(screen.getByLabelText("Add slicer")).toBeEnabled()); // disabled while the page loads
    fireEvent.click(screen.getByLabelText("Add slicer"));
    return screen.findByTestId("slicer-editor");
  }

  const US = { decimal: ".", thousands: "," };
  const EU = { decimal: ",", thousands: "." };
  it.each([
    ["a thousands separator", US, "1,000", "1000"],
    ["a decimal comma", EU, "2,5", "2.5"],
    ["grouping and a decimal comma", EU, "-1.234,5", "-1234.5"],
    ["blanks around it", US, " 7 ", "7"],
    ["no number", US, "abc", null],
    ["a decimal point in a decimal-comma project", EU, "2.5", null],
    ["a thousands separator in the wrong place", US, "2,5", null],
  ])("reads a Number value with %s in the project's format", async (_name, numbers, typed, stored) => {
    const bridge = project({ numbers });
    const dialog = await openNew(bridge);
    fireEvent.change(within(within(dialog).getByTestId("slicer-column")).getByRole("combobox"), {
      target: { value: "Sales" },
    });
    fireEvent.click(await screen.findByRole("option", { name: "Sales" }));
    const field = within(dialog).getByTestId("number-field");
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    const save = within(dialog).getByText("Save").closest("button")!;
    if (stored === null) {
      // refused at the field: marked, explained, and nothing to save
      expect(field).toHaveAttribute("aria-invalid", "true");
      expect(within(dialog).getByText(/^Not a number: write numbers as /)).toBeInTheDocument();
      expect(save).toBeDisabled();
      return;
    }
    expect(field).toHaveAttribute("aria-invalid", "false");
    fireEvent.click(save);
    await waitFor(() => expect(state.otherCriteria).toHaveLength(1));
    expect(bridge.callsOf("SetOtherSlicerCriteriaInSession").at(-1)![0]).toEqual([
      makeCriterion({ name: "Sales", type: "Number" }, "Equal", [stored]),
    ]);
  });

  it("shows a stored number with the project's decimal mark and keeps it plain", async () => {
    const stored = makeCriterion({ name: "Sales", type: "Number" }, "Greater", ["2.5"]);
    const bridge = project({ numbers: EU, session: { other: [stored] } });
    renderWith(bridge, true);
    await waitFor(() => expect(settingsLoaded).toBe(true));
    fireEvent.click(await screen.findByTestId("slicer-chip"));
    const dialog = await screen.findByTestId("slicer-editor");
    expect(within(dialog).getByTestId("number-field")).toHaveValue("2,5");
    fireEvent.change(within(dialog).getByTestId("number-field"), { target: { value: "3,75" } });
    fireEvent.blur(within(dialog).getByTestId("number-field"));
    fireEvent.click(within(dialog).getByText("Save"));
    await waitFor(() => expect(state.otherCriteria[0].Target).toEqual(["3.75"]));
  });

  it("keeps one value when the compare type changes to one that takes one, and says so", async () => {
    const bridge = project({ session: { other: [txt(["a", "b"])] } });
    renderWith(bridge, true);
    fireEvent.click(await screen.findByTestId("slicer-chip"));
    const dialog = await screen.findByTestId("slicer-editor");
    expect(within(dialog).queryByTestId("slicer-note")).toBeNull();
    const compare = within(dialog).getByTestId("slicer-compare").parentElement!.querySelector('[role="combobox"]')!;
    fireEvent.mouseDown(compare);
    fireEvent.click(await screen.findByRole("option", { name: "Contains" }));
    expect(within(dialog).getByTestId("slicer-note").textContent).toBe('Contains takes one value: only "a" is kept');
    expect(within(dialog).getByTestId("slicer-summary").textContent).toBe(
      "Include only data where `Group` contains {a}",
    );
    fireEvent.click(within(dialog).getByText("Save"));
    await waitFor(() => expect(state.otherCriteria[0]).toEqual(txt(["a"], "Group", "Contains")));
  });

  it("opens a stored criterion whose compare type takes one value with its first value only", async () => {
    const bridge = project({ session: { other: [txt(["a", "b"], "Group", "StartsWith")] } });
    renderWith(bridge, true);
    fireEvent.click(await screen.findByTestId("slicer-chip"));
    const dialog = await screen.findByTestId("slicer-editor");
    expect(within(dialog).getByTestId("slicer-note").textContent).toBe('Starts with takes one value: only "a" is kept');
    fireEvent.click(within(dialog).getByText("Save"));
    await waitFor(() => expect(state.otherCriteria[0]).toEqual(txt(["a"], "Group", "StartsWith")));
  });
});

describe("slicer bar counts", () => {
  it.each([
    ["the grid shows the grid's rows", "/data", { shown: 10, total: 2000 }, "Showing 7 of 1.234"],
    [
      "another view shows the categorization's items",
      "/kpi",
      { shown: 1500, total: 1000000 },
      "Showing 1.500 of 1.000.000",
    ],
    ["another view without a shown categorization shows none", "/crosstable", null, null],
  ] as const)("%s", async (_name, route, counts, text) => {
    project();
    renderLoaded(route, <SlicerBar categorizationCounts={counts} />);
    await screen.findByTestId("id-search");
    if (text === null) {
      await new Promise((r) => setTimeout(r, 50));
      expect(screen.queryByTestId("slicer-counts")).toBeNull();
    } else {
      await waitFor(() => expect(screen.getByTestId("slicer-counts")).toHaveTextContent(text));
    }
  });
});

describe("ID search box", () => {
  it("empties the box when Clear all empties the search", async () => {
    const bridge = project();
    renderWith(bridge, true);
    const box = await screen.findByTestId("id-search");
    fireEvent.change(box, { target: { value: "A7" } });
    await waitFor(() => expect(state.idSearch).toBe("A7"));
    fireEvent.click(screen.getByText("Clear all"));
    await waitFor(() => expect(box).toHaveValue(""));
    await new Promise((r) => setTimeout(r, 400));
    expect(state.idSearch).toBe("");
  });
});
