// Every Number field outside the criteria editors, typed into key by key as a person does:
// the value stored (sent to the backend or handed to the save) is the text read in the
// project's number format, or nothing when the field refuses the text, in words under it,
// while the save waits. One table of place x typed text x number format.

import { act, cleanup, configure, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderLoaded } from "../test/screen";
import { installFakeBridge } from "../test/fakeBridge";
import { setBridge } from "../bridge/transport";
import type { legacy } from "../bridge/records";
import type { NumberFormat } from "../format/localNumbers";
import { useEditMode } from "../state/EditMode";
import { useCategorizations, type CategorizationsState } from "../state/Categorizations";
import type { Categorization } from "../domain/categories";
import type { SliderConfig } from "../domain/simulationKpis";
import { LabelGroupDialog } from "../shared/matrix/LabelGroups";
import type { LabelGroup } from "../shared/matrix/labels";
import CategorizationsRoute from "./categorizations/index";
import SimulationView from "./simulation/index";
import { SliderDialog } from "./simulation/SliderDialog";
import { ADJ, project as simulationProject, simSettings } from "../test/simulationProject";

vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only
afterEach(() => {
  cleanup();
  setBridge(null);
});

const COMMA: NumberFormat = { decimal: ",", thousands: "." };
const POINT: NumberFormat = { decimal: ".", thousands: "," };
const FORMATS: [string, NumberFormat][] = [
  ["decimal comma", COMMA],
  ["decimal point", POINT],
];
const NO_NUMBER = (f: NumberFormat) => `Not a number: write numbers as 1${f.thousands}234${f.decimal}5`;
const NOT_WHOLE = (f: NumberFormat) => `Not a whole number: write it as 1${f.thousands}234`;

/** What a typed text stores in each format: its plain number, or the refusal. */
type Outcome = string | "no number" | "not whole";
const VALUES: [typed: string, comma: Outcome, point: Outcome][] = [
  ["2,5", "2.5", "no number"],
  ["1.000", "1000", "1"],
  ["1.000,5", "1000.5", "no number"],
  ["1,05", "1.05", "no number"],
  ["1,000.5", "no number", "1000.5"],
  ["abc", "no number", "no number"],
];
// Whole-number fields (the slider's Min and Max) also refuse decimals.
const WHOLE_VALUES: [typed: string, comma: Outcome, point: Outcome][] = [
  ["2,5", "not whole", "no number"],
  ["1.000", "1000", "1"],
  ["1.000,5", "not whole", "no number"],
  ["1,05", "not whole", "no number"],
  ["1,000.5", "no number", "not whole"],
  ["abc", "no number", "no number"],
];

const words = (outcome: Outcome, f: NumberFormat) => (outcome === "not whole" ? NOT_WHOLE(f) : NO_NUMBER(f));

/** Replaces a field's text, typing key by key. */
async function retype(user: ReturnType<typeof userEvent.setup>, field: HTMLElement, text: string) {
  await user.clear(field);
  await user.type(field, text);
  // the field shows exactly what was typed
  expect(field).toHaveValue(text);
}

/** Types the text and leaves the field, which keeps the text as typed. */
async function typeAndLeave(user: ReturnType<typeof userEvent.setup>, field: HTMLElement, text: string) {
  await retype(user, field, text);
  await user.tab();
  expect(field).not.toHaveFocus();
  expect(field).toHaveValue(text);
}

/**
 * A place: types the text into its field and leaves it. Returns what was stored, or null
 * after checking the refusal: the words visible in `scope`, the field marked, the save
 * disabled and the last good value kept.
 */
type Place = (f: NumberFormat, typed: string, refusal: string | null) => Promise<string | null>;

function expectRefused(scope: HTMLElement, field: HTMLElement, refusal: string, save: HTMLElement) {
  expect(within(scope).getByText(refusal)).toBeVisible();
  expect(field).toHaveAttribute("aria-invalid", "true");
  expect(save).toBeDisabled();
}

// --- a dimension's limit, saved with its categorization

let cats: CategorizationsState;
let edit: ReturnType<typeof useEditMode>;
function Probe() {
  cats = useCategorizations();
  edit = useEditMode();
  return null;
}

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Sales", type: "Number" },
  { name: "ABC", type: "NewABC" },
];
const ABC: Categorization = {
  Name: "ABC",
  Dimensions: [
    {
      Column: { Name: "Sales", ColumnType: "Number" },
      LimitType: "ActualValues",
      Limits: [500, 100, 0],
      NamingSchemeVariant: "_ABC",
      Priority: 0,
    },
  ],
  CustomCategories: [],
  GroupColumn: "",
} as unknown as Categorization;

const dimensionLimit: Place = async (f, typed, refusal) => {
  const bridge = installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({
      OverviewSettings: { content: "Sales", aggregation: "SUM" },
      ActiveCategorizationSetting: "ABC",
      ImportDecimalSeparator: f.decimal,
      ImportThousandSeparator: f.thousands,
    }),
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetCategorizations: () => [ABC],
    GetCategorizationData: () => ({
      category_value_map: { A: 60, B: 30, C: 10 },
      total_value: 100,
      total_count: 10,
      filtered_count: 10,
    }),
    GetDimensionLimits: () => [[500, 100, 0]],
    UpdateCategorization: (c: Categorization) => c,
  });
  const user = userEvent.setup();
  renderLoaded(
    "/categorizations",
    <>
      <Probe />
      <CategorizationsRoute />
    </>,
  );
  await waitFor(() => expect(cats.shown).toBe("ABC"));
  await act(async () => edit.setEditMode(true));
  await user.click(await screen.findByTestId("tile-A"));
  const editor = await screen.findByTestId("dimension-editor");
  // another limit changed first: the save is open but for the refusal
  await retype(user, screen.getByTestId("limit-0-1"), "90");
  await user.tab();
  const field = screen.getByTestId("limit-0-0");
  await typeAndLeave(user, field, typed);
  const save = screen.getByRole("button", { name: "Save" });
  if (refusal) {
    expectRefused(editor, field, refusal, save);
    expect(cats.editedCopy?.Dimensions[0].Limits).toEqual([500, 90, 0]);
    return null;
  }
  await user.click(save);
  await waitFor(() => expect(bridge.callsOf("UpdateCategorization")).toHaveLength(1));
  const sent = bridge.callsOf("UpdateCategorization")[0][0] as Categorization;
  expect(sent.Dimensions[0].Limits[1]).toBe(90);
  return String(sent.Dimensions[0].Limits[0]);
};

// --- the simulation: a per-category value, and a matrix's cells and fills

function simulation(f: NumberFormat, matrices: legacy.XmlElementTypeMatrixFormula[] = []) {
  const adj = matrices.length > 0 ? { ...ADJ, name: matrices[0].Name } : ADJ;
  const p = simulationProject(
    simSettings({ adjustment_columns: [adj], primary_adjustment_column_to_edit: adj.name }),
    {
      GetDistinctColumnValues: (c: string) => (c === "Class" ? ["A", "B"] : ["North", "South"]),
      GetLumexBucketDistinctColumnValues: () => ["North", "South"],
    },
    matrices,
  );
  p.state.store.ImportDecimalSeparator = f.decimal;
  p.state.store.ImportThousandSeparator = f.thousands;
  renderLoaded("/simulation", <SimulationView />);
  return p.bridge;
}

const perCategoryValue: Place = async (f, typed, refusal) => {
  const bridge = simulation(f);
  const user = userEvent.setup();
  const section = await screen.findByTestId("formula-section-primary");
  await user.click(within(within(section).getByTestId("per-value-column")).getByRole("combobox"));
  await user.click(await screen.findByRole("option", { name: "ABC" }));
  const field = await within(section).findByLabelText("A");
  await typeAndLeave(user, field, typed);
  const save = within(section).getByTestId("section-save");
  if (refusal) {
    expectRefused(section, field, refusal, save);
    expect(screen.getByTestId("run-simulation")).toBeDisabled();
    return null;
  }
  await user.click(save);
  await waitFor(() => expect(bridge.callsOf("UpdateCalculatedColumn")).toHaveLength(1));
  const sent = bridge.callsOf("UpdateCalculatedColumn")[0][0] as legacy.XmlElementTypeCalculatedColumn;
  return sent.Values.find((v) => v.Key === "A")?.Formula.FormulaString ?? "";
};

const MATRIX: legacy.XmlElementTypeMatrixFormula = {
  Name: "Price Matrix",
  Type: "End2End",
  ReplacesColumn: "UnitPrice",
  ForeignBucketID: "b1",
  ForeignBucketColumn: "Region",
  MainBucketColumn: "Class",
  ForeignPriority: ["North", "South"],
  Cells: [{ MainCategory: "A", ForeignCategory: "North", Value: "5" }],
  UseOwnDrilldown: false,
  LabelGroups: [],
};

/** Opens the matrix, changes cell B/North to 7 (so that only a refusal holds the save back), then runs `enter`. */
const matrixPlace =
  (
    enter: (user: ReturnType<typeof userEvent.setup>, section: HTMLElement, typed: string) => Promise<HTMLElement>,
    written: string[],
  ): Place =>
  async (f, typed, refusal) => {
    const bridge = simulation(f, [MATRIX]);
    const user = userEvent.setup();
    const section = await screen.findByTestId("matrix-section-primary");
    await retype(user, await within(section).findByTestId("cell-B::North"), "7");
    await user.tab();
    const field = await enter(user, section, typed);
    const save = within(section).getByTestId("matrix-save");
    if (refusal) {
      expectRefused(section, field, refusal, save);
      const cell = within(section).getByTestId("cell-A::North");
      if (cell !== field) expect(cell).toHaveValue("5");
      expect(bridge.callsOf("UpdateMatrixFormula")).toHaveLength(0);
      return null;
    }
    await user.click(save);
    await waitFor(() => expect(bridge.callsOf("UpdateMatrixFormula")).toHaveLength(1));
    const cells = (bridge.callsOf("UpdateMatrixFormula")[0][0] as legacy.XmlElementTypeMatrixFormula).Cells;
    const values = written.map((k) => cells.find((c) => `${c.MainCategory}::${c.ForeignCategory}` === k)?.Value);
    // every cell the place writes holds the same number
    expect(new Set(values).size).toBe(1);
    return values[0] ?? "";
  };

const matrixCell = matrixPlace(
  async (user, section, typed) => {
    const cell = within(section).getByTestId("cell-A::North");
    await retype(user, cell, typed);
    await user.tab();
    return cell;
  },
  ["A::North"],
);

/** A fill opened from its header: the value typed and Enter pressed. */
const matrixFill = (open: (section: HTMLElement) => HTMLElement, written: string[]) =>
  matrixPlace(async (user, section, typed) => {
    await user.click(open(section));
    const field = within(section).getByTestId("matrix-bulk-input");
    await user.type(field, typed);
    expect(field).toHaveValue(typed);
    await user.keyboard("{Enter}");
    return field;
  }, written);

// --- the slider's range, and a label group's minimum

function formatted(f: NumberFormat) {
  installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({
      OverviewSettings: { content: "Item", aggregation: "COUNT" },
      ImportDecimalSeparator: f.decimal,
      ImportThousandSeparator: f.thousands,
    }),
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
  });
}

/** Waits until the project's number format reached the page. */
const settled = (f: NumberFormat, probe: HTMLElement, shown: string) =>
  waitFor(() => expect(probe).toHaveValue(shown.replace(".", f.decimal)));

const sliderRange =
  (key: "min" | "max"): Place =>
  async (f, typed, refusal) => {
    formatted(f);
    const onSave = vi.fn<(c: SliderConfig) => void>();
    const user = userEvent.setup();
    renderLoaded(
      "/simulation",
      <SliderDialog open initial={{ enabled: true, min: 0, max: 10, step: 0.5 }} onSave={onSave} onClose={() => {}} />,
    );
    const dialog = await screen.findByTestId("slider-dialog");
    await settled(f, within(dialog).getByTestId("slider-step"), "0.5");
    const field = within(dialog).getByTestId(`slider-${key}`);
    await typeAndLeave(user, field, typed);
    const save = within(dialog).getByRole("button", { name: "Save" });
    if (refusal) {
      expectRefused(dialog, field, refusal, save);
      return null;
    }
    await user.click(save);
    expect(onSave).toHaveBeenCalledTimes(1);
    return String(onSave.mock.calls[0][0][key]);
  };

const labelMinimum: Place = async (f, typed, refusal) => {
  formatted(f);
  const onSave = vi.fn<(group: LabelGroup) => void>();
  const user = userEvent.setup();
  const group = { Name: "Bands", Labels: [{ Name: "High", MinValue: 0.5, Color: { Red: 0, Green: 0, Blue: 0 } }] };
  renderLoaded(
    "/simulation",
    <LabelGroupDialog open group={group} isNew={false} highest={10} onSave={onSave} onCancel={() => {}} />,
  );
  const dialog = await screen.findByTestId("label-group-dialog");
  const field = within(dialog).getByLabelText("Minimum value");
  await settled(f, field, "0.5");
  await typeAndLeave(user, field, typed);
  const save = within(dialog).getByTestId("label-group-save");
  if (refusal) {
    expectRefused(dialog, field, refusal, save);
    return null;
  }
  await user.click(save);
  expect(onSave).toHaveBeenCalledTimes(1);
  return String(onSave.mock.calls[0][0].Labels[0].MinValue);
};

const byText = (text: string) => (section: HTMLElement) => within(section).getByText(text);
const byId = (id: string) => (section: HTMLElement) => within(section).getByTestId(id);

const PLACES: [string, Place, typeof VALUES][] = [
  ["a dimension's limit", dimensionLimit, VALUES],
  ["a per-category simulation value", perCategoryValue, VALUES],
  ["a matrix cell", matrixCell, VALUES],
  ["a matrix column's fill", matrixFill(byId("matrix-col-A"), ["A::North", "A::South", "A::"]), VALUES],
  ["a matrix row's fill", matrixFill(byText("South"), ["A::South", "B::South"]), VALUES],
  ["the matrix corner's fill", matrixFill(byId("matrix-corner"), ["A::North", "B::South", "A::", "B::"]), VALUES],
  ["the No Value row's fill", matrixFill(byText("No Value"), ["A::", "B::"]), VALUES],
  ["the slider's Min", sliderRange("min"), WHOLE_VALUES],
  ["the slider's Max", sliderRange("max"), WHOLE_VALUES],
  ["a label's minimum value", labelMinimum, VALUES],
];

const TABLE = PLACES.flatMap(([place, run, values]) =>
  values.flatMap(([typed, comma, point]) =>
    FORMATS.map(([name, f]) => [place, typed, name, f, name === "decimal comma" ? comma : point, run] as const),
  ),
);

describe("a number typed key by key", () => {
  it.each(TABLE)("into %s as %j in a %s project", async (_place, typed, _name, f, outcome, run) => {
    const refused = outcome === "no number" || outcome === "not whole";
    const stored = await run(f, typed, refused ? words(outcome, f) : null);
    expect(stored).toBe(refused ? null : outcome);
  });
});

describe("a Number field", () => {
  it("in a matrix cell gives a refused text up when a fill or a revert writes the cell", async () => {
    const bridge = simulation(COMMA, [MATRIX]);
    const user = userEvent.setup();
    const section = await screen.findByTestId("matrix-section-primary");
    const cell = await within(section).findByTestId("cell-A::North");
    await typeAndLeave(user, cell, "abc");
    expect(within(section).getByTestId("matrix-refusal")).toHaveTextContent(NO_NUMBER(COMMA));
    // a column fill writes the cell: the text goes with the refusal
    await user.click(within(section).getByTestId("matrix-col-A"));
    await user.type(within(section).getByTestId("matrix-bulk-input"), "3,5{Enter}");
    expect(cell).toHaveValue("3,5");
    expect(cell).toHaveAttribute("aria-invalid", "false");
    expect(within(section).queryByTestId("matrix-refusal")).toBeNull();
    // a revert puts back the stored cells, refused texts included
    await typeAndLeave(user, within(section).getByTestId("cell-B::North"), "x");
    await user.click(within(section).getByRole("button", { name: "Revert" }));
    expect(cell).toHaveValue("5");
    expect(within(section).getByTestId("cell-B::North")).toHaveValue("");
    expect(within(section).queryByTestId("matrix-refusal")).toBeNull();
    // typed again, the number is saved
    await typeAndLeave(user, cell, "1.000,5");
    await user.click(within(section).getByTestId("matrix-save"));
    await waitFor(() => expect(bridge.callsOf("UpdateMatrixFormula")).toHaveLength(1));
    expect((bridge.callsOf("UpdateMatrixFormula")[0][0] as legacy.XmlElementTypeMatrixFormula).Cells).toEqual([
      { MainCategory: "A", ForeignCategory: "North", Value: "1000.5" },
    ]);
  });

  it("passes a number typed in a dialog on at Enter, before the dialog saves on the same key", async () => {
    formatted(COMMA);
    const onSave = vi.fn<(c: SliderConfig) => void>();
    const user = userEvent.setup();
    renderLoaded(
      "/simulation",
      <SliderDialog open initial={{ enabled: true, min: 0, max: 10, step: 0.5 }} onSave={onSave} onClose={() => {}} />,
    );
    const dialog = await screen.findByTestId("slider-dialog");
    await settled(COMMA, within(dialog).getByTestId("slider-step"), "0.5");
    const max = within(dialog).getByTestId("slider-max");
    await user.clear(max);
    await user.type(max, "1.200{Enter}");
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave.mock.calls[0][0]).toEqual({ enabled: true, min: 0, max: 1200, step: 0.5 });
  });

  it("does not pass on the numbers read from the first keys of a text", async () => {
    const bridge = simulation(POINT);
    const user = userEvent.setup();
    const section = await screen.findByTestId("formula-section-primary");
    const field = within(section).getByLabelText("Value");
    await user.clear(field);
    await user.type(field, "2,5");
    // the number of "2" is not taken: nothing to save but the text's refusal
    expect(within(section).getByText(NO_NUMBER(POINT))).toBeVisible();
    expect(within(section).getByTestId("section-save")).toBeDisabled();
    await user.type(field, "00");
    expect(field).toHaveValue("2,500");
    expect(within(section).queryByText(NO_NUMBER(POINT))).toBeNull();
    await user.click(within(section).getByTestId("section-save"));
    await waitFor(() => expect(bridge.callsOf("UpdateCalculatedColumn")).toHaveLength(1));
    expect(bridge.callsOf("UpdateCalculatedColumn")[0][0]).toMatchObject({ DefaultFormula: { FormulaString: "2500" } });
  });
});
