// Every place where a Number criterion or value is typed reads it in the project's number
// format and stores (or sends) the plain number, or refuses it at the field and stores and
// sends nothing: one table of place x typed value x number format.

import { act, cleanup, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge, type Handler } from "../test/fakeBridge";
import { renderLoaded } from "../test/screen";
import { setBridge } from "../bridge/transport";
import { fakeLayout } from "../shared/grid/testing";
import { toast } from "../shared/toast";
import type { NumberFormat } from "../format/localNumbers";
import { useSettings } from "../state/Settings";
import { useColumns } from "../state/Columns";
import { makeCriterion, type Criterion } from "../domain/criteria";
import type { Categorization, CustomCategory } from "../domain/categories";
import { exclusionFilter, newWizardState, type WizardState } from "../domain/combinedWizard";
import type { legacy } from "../bridge/records";
import { SlicerBar } from "./slicers/SlicerBar";
import { CustomCategoryEditor } from "./categorizations/CustomCategoryEditor";
import { FiltersStep } from "./categorizations/wizard/FiltersStep";
import { AdvancedFilterDialog } from "./filter/AdvancedFilterDialog";
import DataGridView from "./datagrid/DataGridView";
import { GraphFilterEditor } from "./transactions/GraphFilterEditor";
import { DimensionEditor } from "./categorizations/DimensionEditor";
import { SliderDialog } from "./simulation/SliderDialog";
import { LabelGroupDialog } from "../shared/matrix/LabelGroups";
import { MatrixGrid } from "../shared/matrix/MatrixGrid";
import type { LabelGroup } from "../shared/matrix/labels";
import type { MatrixCell } from "../shared/matrix/cells";

vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

let restoreLayout: () => void;
beforeEach(() => {
  restoreLayout = fakeLayout(600);
});
afterEach(() => {
  vi.useRealTimers();
  cleanup();
  restoreLayout();
  toast.clear();
  setBridge(null);
});

const COMMA: NumberFormat = { decimal: ",", thousands: "." };
const POINT: NumberFormat = { decimal: ".", thousands: "," };
const refusalText = (f: NumberFormat) => `Not a number: write numbers as 1${f.thousands}234${f.decimal}5`;

// What each typed text is in each format: the plain number stored, or null when the field refuses it.
const VALUES: [typed: string, comma: string | null, point: string | null][] = [
  ["2,5", "2.5", null],
  ["1.000", "1000", "1"],
  ["1.000,5", "1000.5", null],
  ["abc", null, null],
  ["1,2,3", null, null],
];

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Name", type: "Text" },
  { name: "Price", type: "Number" },
];
const price = (targets: string[] = [], compare = "Greater") =>
  makeCriterion({ name: "Price", type: "Number" }, compare, targets);

/** The project's backend with its number format; `extra` answers the place's own operations. */
function project(numbers: NumberFormat, extra: Record<string, Handler> = {}): FakeBridge {
  return installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({
      OverviewSettings: { content: "Item", aggregation: "COUNT" },
      ShownColumnsSetting: COLUMNS,
      FixedColumnsSetting: [],
      DataViewSettings: { decimals: true, sort_column: "", sort_direction: "asc", wrap_column_headers: false },
      ImportDecimalSeparator: numbers.decimal,
      ImportThousandSeparator: numbers.thousands,
    }),
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetDistinctColumnValues: () => [],
    GetRawDistinctColumnValues: () => [],
    GetCriteriaWhereClause: () => "1=1",
    ...extra,
  });
}

/** Draws its content once the project's columns and settings (its number format) are there, as the page has them. */
function Ready({ children }: { children: React.ReactNode }) {
  const { settings } = useSettings();
  const { columns } = useColumns();
  return settings !== null && columns.length > 0 ? <>{children}</> : null;
}

/** True when the refusal stands in the scope, with its field marked; false when neither does. */
function refused(scope: HTMLElement, numbers: NumberFormat, field: HTMLElement): boolean {
  const said = within(scope).queryByText(refusalText(numbers)) !== null;
  expect(field).toHaveAttribute("aria-invalid", String(said));
  return said;
}

const pick = async (scope: HTMLElement, testId: string, option: string) => {
  const combo = within(within(scope).getByTestId(testId)).getByRole("combobox");
  fireEvent.mouseDown(combo);
  fireEvent.change(combo, { target: { value: option } });
  fireEvent.click(await screen.findByRole("option", { name: option }));
};

/** A place: types the text into its Number field; the plain number it stored or sent, or null when refused. */
type Place = (numbers: NumberFormat, typed: string) => Promise<string | null>;

const slicer: Place = async (numbers, typed) => {
  const bridge = project(numbers, { GetData: () => ({ columns: [], rows: [], row_count: 0 }) });
  renderLoaded(
    "/data",
    <Ready>
      <SlicerBar />
    </Ready>,
  );
  await waitFor(() => expect(screen.getByLabelText("Add slicer")).toBeEnabled());
  fireEvent.click(screen.getByLabelText("Add slicer"));
  const dialog = await screen.findByTestId("slicer-editor");
  await pick(dialog, "slicer-column", "Price");
  const field = within(dialog).getByTestId("number-field");
  fireEvent.change(field, { target: { value: typed } });
  fireEvent.blur(field);
  const save = within(dialog).getByText("Save").closest("button")!;
  if (refused(dialog, numbers, field)) {
    expect(save).toBeDisabled();
    return null;
  }
  fireEvent.click(save);
  await waitFor(() => expect(bridge.callsOf("SetOtherSlicerCriteriaInSession").at(-1)?.[0]).toHaveLength(1));
  return (bridge.callsOf("SetOtherSlicerCriteriaInSession").at(-1)![0] as Criterion[])[0].Target[0];
};

let held: Criterion[] = [];

function CategoryEditor() {
  const [category, setCategory] = useState<CustomCategory>({
    Name: "Dear",
    Color: { Red: 255, Green: 255, Blue: 255 },
    Criteria: [price()],
    Position: { X: 0, Y: 1 },
    IsExcludeCategory: false,
  });
  held = category.Criteria;
  return (
    <CustomCategoryEditor
      category={category}
      saved={undefined}
      columns={COLUMNS}
      onChange={setCategory}
      onDelete={() => {}}
      onClose={() => {}}
    />
  );
}

function ExclusionFilter() {
  const [state, setState] = useState<WizardState>({
    ...newWizardState(),
    setups: [
      {
        name: "Cheap",
        original_name: "",
        exclude_categories: [exclusionFilter("Dear", { Red: 255, Green: 255, Blue: 255 }, [price()])],
      },
    ],
  });
  held = state.setups[0].exclude_categories[0].Criteria;
  return <FiltersStep state={state} errors={[]} change={(f) => setState(f)} />;
}

/** A list of criteria rows: what the row holds after typing is what a save stores. */
const rows =
  (Editor: () => React.ReactElement, scopeId: string): Place =>
  async (numbers, typed) => {
    project(numbers);
    renderLoaded(
      "/categorization",
      <Ready>
        <Editor />
      </Ready>,
    );
    const scope = await screen.findByTestId(scopeId);
    const field = within(scope).getByTestId("number-field");
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    if (refused(scope, numbers, field)) {
      expect(held[0].Target).toEqual([]);
      return null;
    }
    await waitFor(() => expect(held[0].Target).toHaveLength(1));
    return held[0].Target[0];
  };

const preFilter: Place = async (numbers, typed) => {
  const bridge = project(numbers, {
    GetFilter: () => [],
    GetFilterPreviewDataCount: () => 20,
    GetFilterPreviewData: () => ({ columns: COLUMNS, rows: [], row_count: 0 }),
  });
  function Host() {
    return <AdvancedFilterDialog open onClose={() => {}} />;
  }
  renderLoaded(
    "/data",
    <Ready>
      <Host />
    </Ready>,
  );
  const dialog = await screen.findByTestId("advanced-filter-dialog");
  await within(dialog).findByTestId("filter-table");
  fireEvent.click(within(dialog).getByText("New"));
  await pick(dialog, "filter-column", "Price");
  const field = within(dialog).getByTestId("number-field");
  fireEvent.change(field, { target: { value: typed } });
  fireEvent.blur(field);
  const save = within(dialog).getByText("Save").closest("button")!;
  if (refused(dialog, numbers, field)) {
    expect(save).toBeDisabled();
    expect(bridge.callsOf("UpdateFilter")).toHaveLength(0);
    return null;
  }
  fireEvent.click(save);
  await waitFor(() => expect(bridge.callsOf("UpdateFilter")).toHaveLength(1));
  return (bridge.callsOf("UpdateFilter")[0][0] as Criterion[])[0].Target[0];
};

const gridFilter: Place = async (numbers, typed) => {
  // the filter goes 300 ms after the last keystroke: the test moves the clock past it
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const bridge = project(numbers, {
    GetData: (_l: number, _o: number, _sc: string, _sd: string, search: string) => ({
      columns: COLUMNS,
      rows: [{ Item: "I01", Name: "a", Price: 1000 }],
      row_count: search ? 1 : 20,
      total_row_count: 20,
      column_totals: {},
      column_type_map: Object.fromEntries(COLUMNS.map((c) => [c.name, c.type])),
    }),
  });
  renderLoaded(
    "/data",
    <Ready>
      <div style={{ height: 800 }}>
        <DataGridView />
      </div>
    </Ready>,
  );
  await screen.findByText("I01");
  const field = screen.getByTestId("filter-Price");
  fireEvent.focus(field);
  fireEvent.change(field, { target: { value: `>${typed}` } });
  await act(async () => {
    vi.advanceTimersByTime(400);
  });
  const searches = () =>
    bridge
      .callsOf("GetData")
      .filter((a) => a[5] === "Price")
      .map((a) => a[4] as string);
  if (refused(document.body, numbers, field)) {
    expect(searches()).toEqual([]);
    expect(screen.getByTestId("grid-row-count")).toHaveTextContent("20"); // the rows stay
    return null;
  }
  await waitFor(() => expect(searches()).toHaveLength(1));
  expect(searches()[0].startsWith(">")).toBe(true);
  return searches()[0].slice(1);
};

const graphFilter: Place = async (numbers, typed) => {
  project(numbers);
  const onSave = vi.fn<(filter: legacy.XmlCriterion[]) => void>();
  renderLoaded(
    "/data",
    <Ready>
      <GraphFilterEditor
        columns={[{ name: "Price", type: "number" }]}
        filter={[]}
        index={null}
        onSave={onSave}
        onClose={() => {}}
      />
    </Ready>,
  );
  const editor = await screen.findByTestId("graph-filter-editor");
  fireEvent.mouseDown(within(within(editor).getByTestId("filter-column")).getByRole("combobox"));
  fireEvent.click(await screen.findByRole("option", { name: "Price" }));
  const field = within(editor).getByTestId("number-field");
  fireEvent.change(field, { target: { value: typed } });
  fireEvent.blur(field);
  const save = within(editor).getByRole("button", { name: "Save" });
  if (refused(editor, numbers, field)) {
    expect(save).toBeDisabled();
    return null;
  }
  fireEvent.click(save);
  expect(onSave).toHaveBeenCalledTimes(1);
  return onSave.mock.calls[0][0][0].Target[0];
};

const PLACES: [string, Place][] = [
  ["the slicer dialog", slicer],
  ["a custom-category row", rows(CategoryEditor, "custom-category-editor")],
  ["an exclusion filter of the combined wizard", rows(ExclusionFilter, "exclude-filter")],
  ["the pre-filter", preFilter],
  ["the grid's filter field", gridFilter],
  ["the transaction graph filter", graphFilter],
];

const TABLE = PLACES.flatMap(([place, run]) =>
  VALUES.flatMap(([typed, comma, point]) => [
    [place, typed, "decimal comma", COMMA, comma, run] as const,
    [place, typed, "decimal point", POINT, point, run] as const,
  ]),
);

describe("a Number value typed", () => {
  it.each(TABLE)("in %s as %j in a %s project", async (_place, typed, _name, numbers, want, run) => {
    expect(await run(numbers, typed)).toBe(want);
  });
});

// Criteria stored by earlier versions as typed text, and Equal with several numbers.
function StoredCategory({ criteria }: { criteria: Criterion[] }) {
  const [category, setCategory] = useState<CustomCategory>({
    Name: "Dear",
    Color: { Red: 255, Green: 255, Blue: 255 },
    Criteria: criteria,
    Position: { X: 0, Y: 1 },
    IsExcludeCategory: false,
  });
  held = category.Criteria;
  return (
    <CustomCategoryEditor
      category={category}
      saved={undefined}
      columns={COLUMNS}
      onChange={setCategory}
      onDelete={() => {}}
      onClose={() => {}}
    />
  );
}

function drawCategory(numbers: NumberFormat, criteria: Criterion[]) {
  project(numbers);
  renderLoaded(
    "/categorization",
    <Ready>
      <StoredCategory criteria={criteria} />
    </Ready>,
  );
  return screen.findByTestId("custom-category-editor");
}

describe("a stored Number criterion opened in its editor", () => {
  it("holds a number stored as typed in the project's format as the plain number, shown in that format", async () => {
    const scope = await drawCategory(COMMA, [price(["1.000,5"])]);
    await waitFor(() => expect(held[0].Target).toEqual(["1000.5"]));
    expect(within(scope).getByTestId("number-field")).toHaveValue("1000,5");
    expect(within(scope).queryByText(refusalText(COMMA))).toBeNull();
  });

  it("keeps a plain number as the backend reads it, and keeps text that is no number with its error", async () => {
    // "1.000" has always been read with the decimal point: one, shown as "1,000" in a decimal-comma project
    const plain = await drawCategory(COMMA, [price(["1.000"])]);
    expect(within(plain).getByTestId("number-field")).toHaveValue("1,000");
    expect(held[0].Target).toEqual(["1.000"]);
    cleanup();
    const text = await drawCategory(COMMA, [price(["abc"])]);
    const field = within(text).getByTestId("number-field");
    expect(field).toHaveValue("abc");
    expect(field).toHaveAttribute("aria-invalid", "true");
    expect(within(text).getByText(refusalText(COMMA))).toBeInTheDocument();
    expect(held[0].Target).toEqual(["abc"]); // not dropped
  });

  it("with several values (Equal), shows each in the project's format and reads each added one the same way", async () => {
    const scope = await drawCategory(COMMA, [price(["1000", "2.5"], "Equal")]);
    const chips = () =>
      within(scope)
        .getAllByRole("button")
        .map((b) => b.textContent);
    expect(chips()).toEqual(expect.arrayContaining(["1000", "2,5"]));
    const field = within(scope).getByTestId("number-values-field");
    fireEvent.change(field, { target: { value: "1.000,5" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(held[0].Target).toEqual(["1000", "2.5", "1000.5"]));
    fireEvent.change(field, { target: { value: "2.5" } }); // a decimal point is no number here
    fireEvent.keyDown(field, { key: "Enter" });
    expect(within(scope).getByText(refusalText(COMMA))).toBeInTheDocument();
    expect(field).toHaveValue("2.5");
    expect(held[0].Target).toEqual(["1000", "2.5", "1000.5"]);
  });

  it("in the pre-filter opens a number stored as typed as the plain number, and saves that", async () => {
    const stored = [price(["1.000,5"])];
    const bridge = project(COMMA, {
      GetFilter: () => stored,
      GetFilterPreviewDataCount: () => 20,
      GetFilterPreviewData: () => ({ columns: COLUMNS, rows: [], row_count: 0 }),
    });
    renderLoaded(
      "/data",
      <Ready>
        <AdvancedFilterDialog open onClose={() => {}} />
      </Ready>,
    );
    const dialog = await screen.findByTestId("advanced-filter-dialog");
    fireEvent.click(await within(dialog).findByText("{1.000,5}"));
    fireEvent.click(within(dialog).getByText("Edit"));
    expect(within(dialog).getByTestId("number-field")).toHaveValue("1000,5");
    fireEvent.click(within(dialog).getByText("Save"));
    await waitFor(() => expect(bridge.callsOf("UpdateFilter")).toHaveLength(1));
    expect((bridge.callsOf("UpdateFilter")[0][0] as Criterion[])[0].Target).toEqual(["1000.5"]);
  });
});

describe("a criterion the backend cannot convert", () => {
  it("is named in the pre-filter dialog's counts instead of a spinner", async () => {
    const refusal = "error parsing target value: unable to parse number abc: invalid syntax";
    project(COMMA, {
      GetFilter: () => [price(["abc"])],
      GetFilterPreviewDataCount: () => {
        throw new Error(refusal);
      },
      GetFilterPreviewData: () => {
        throw new Error(`failed generating data query: ${refusal}`);
      },
    });
    renderLoaded(
      "/data",
      <Ready>
        <AdvancedFilterDialog open onClose={() => {}} />
      </Ready>,
    );
    const dialog = await screen.findByTestId("advanced-filter-dialog");
    expect(await within(dialog).findByTestId("filter-count-error")).toHaveTextContent(refusal);
    expect(within(dialog).getByTestId("included-tab")).toHaveTextContent("Included data (!)");
    expect(within(dialog).getByTestId("excluded-tab")).toHaveTextContent("Excluded data (!)");
    expect(within(dialog).queryByRole("progressbar")).toBeNull();
    // the stored criterion stays listed as stored
    expect(within(dialog).getByText("{abc}")).toBeInTheDocument();
  });

  it("in the grid's filter is shown at the field while the last good rows stay", async () => {
    const refusal = "unable to parse number 5: value out of range";
    const bridge = project(POINT, {
      GetData: (_l: number, _o: number, _sc: string, _sd: string, search: string) => {
        if (search === ">5") throw new Error(refusal);
        return {
          columns: COLUMNS,
          rows: [{ Item: search ? "I07" : "I01", Name: "Widget", Price: 8 }],
          row_count: search ? 1 : 20,
          total_row_count: 20,
          column_totals: {},
          column_type_map: Object.fromEntries(COLUMNS.map((c) => [c.name, c.type])),
        };
      },
    });
    renderLoaded(
      "/data",
      <Ready>
        <div style={{ height: 800 }}>
          <DataGridView />
        </div>
      </Ready>,
    );
    await screen.findByText("I01");
    const field = screen.getByTestId("filter-Price");
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: ">5" } });
    expect(await screen.findByTestId("filter-refusal-Price")).toHaveTextContent(refusal);
    expect(field).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByText("I01")).toBeInTheDocument();
    expect(screen.getByTestId("grid-row-count")).toHaveTextContent("20");
    // a search the backend takes replaces the rows and the refusal goes
    fireEvent.change(field, { target: { value: ">4" } });
    expect(await screen.findByText("I07")).toBeInTheDocument();
    expect(screen.queryByTestId("filter-refusal-Price")).toBeNull();
    expect(bridge.callsOf("GetData").some((a) => a[4] === ">4")).toBe(true);
  });
});

// The other Number entries of the page: values of a setting, not criteria, passed on when
// the field is left. Text that is no number in the format is refused at the field and
// leaves the value as it was.
type Entry = (numbers: NumberFormat, typed: string) => Promise<number | string | null>;

function drawn(numbers: NumberFormat, ui: React.ReactNode) {
  project(numbers);
  renderLoaded("/data", <Ready>{ui}</Ready>);
}

const dimensionLimit: Entry = async (numbers, typed) => {
  let cat: Categorization = {
    Name: "ABC",
    Dimensions: [
      {
        Column: { Name: "Price", ColumnType: "Number" },
        LimitType: "Value",
        Limits: [80, 15],
        NamingSchemeVariant: "_ABC",
      },
    ],
    CustomCategories: [],
  } as unknown as Categorization;
  function Host() {
    const [c, setC] = useState(cat);
    cat = c;
    return <DimensionEditor cat={c} numberColumns={["Price"]} cutoffs={[]} onChange={setC} onClose={() => {}} />;
  }
  drawn(numbers, <Host />);
  const field = await screen.findByTestId("limit-0-0");
  fireEvent.change(field, { target: { value: typed } });
  fireEvent.blur(field);
  if (refused(screen.getByTestId("dimension-editor"), numbers, field)) {
    expect(cat.Dimensions[0].Limits[0]).toBe(80);
    return null;
  }
  return cat.Dimensions[0].Limits[0];
};

const labelMinimum: Entry = async (numbers, typed) => {
  const onSave = vi.fn<(group: LabelGroup) => void>();
  const group = { Name: "Bands", Labels: [{ Name: "High", MinValue: 5, Color: { Red: 0, Green: 0, Blue: 0 } }] };
  drawn(
    numbers,
    <LabelGroupDialog open group={group} isNew={false} highest={10} onSave={onSave} onCancel={() => {}} />,
  );
  const dialog = await screen.findByTestId("label-group-dialog");
  const field = within(dialog).getByLabelText("Minimum value");
  fireEvent.change(field, { target: { value: typed } });
  fireEvent.blur(field);
  if (refused(dialog, numbers, field)) {
    expect(screen.getByTestId("label-group-save")).toBeDisabled();
    return null;
  }
  fireEvent.click(screen.getByTestId("label-group-save"));
  return onSave.mock.calls[0][0].Labels[0].MinValue;
};

const sliderStep: Entry = async (numbers, typed) => {
  const onSave = vi.fn<(config: { step: number }) => void>();
  drawn(
    numbers,
    <SliderDialog open initial={{ enabled: true, min: 0, max: 10, step: 2 }} onSave={onSave} onClose={() => {}} />,
  );
  const dialog = await screen.findByTestId("slider-dialog");
  const field = within(dialog).getByTestId("slider-step");
  fireEvent.change(field, { target: { value: typed } });
  fireEvent.blur(field);
  const save = within(dialog).getByRole("button", { name: "Save" });
  if (refused(dialog, numbers, field)) {
    expect(save).toBeDisabled();
    return null;
  }
  fireEvent.click(save);
  return onSave.mock.calls[0][0].step;
};

const matrixCell: Entry = async (numbers, typed) => {
  let cells: MatrixCell[] = [{ MainCategory: "A", ForeignCategory: "X", Value: "3" }];
  function Host() {
    const [c, setC] = useState(cells);
    cells = c;
    return <MatrixGrid mains={["A"]} foreigns={["X"]} cells={c} onCellsChange={setC} />;
  }
  drawn(numbers, <Host />);
  const cell = await screen.findByTestId("cell-A::X");
  fireEvent.change(cell, { target: { value: typed } });
  fireEvent.blur(cell);
  if (cell.getAttribute("aria-invalid") === "true") {
    expect(screen.getByTestId("matrix-refusal")).toHaveTextContent(refusalText(numbers));
    expect(cell).toHaveValue(typed);
    expect(cells[0].Value).toBe("3");
    return null;
  }
  return cells[0].Value;
};

const ENTRIES: [string, Entry, (plain: string) => number | string][] = [
  ["a dimension's limit", dimensionLimit, Number],
  ["a label's minimum value", labelMinimum, Number],
  ["the slider's step", sliderStep, Number],
  ["a matrix cell", matrixCell, String],
];

const ENTRY_TABLE = ENTRIES.flatMap(([entry, run, as]) =>
  VALUES.flatMap(([typed, comma, point]) => [
    [entry, typed, "decimal comma", COMMA, comma === null ? null : as(comma), run] as const,
    [entry, typed, "decimal point", POINT, point === null ? null : as(point), run] as const,
  ]),
);

describe("a number typed into a setting", () => {
  it.each(ENTRY_TABLE)("in %s as %j in a %s project", async (_entry, typed, _name, numbers, want, run) => {
    expect(await run(numbers, typed)).toBe(want);
  });
});
