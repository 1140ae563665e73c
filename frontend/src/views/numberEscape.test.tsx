// Escape in a Number field (a cell, a fill, a limit, a dialog's value) ends that field only:
// the text typed goes, nothing is written, and the dialog or editor around it stays open.
// A dialog with unsaved edits asks before Escape closes it, as its Close button does.

import { cleanup, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge, type Handler } from "../test/fakeBridge";
import { renderLoaded } from "../test/screen";
import { setBridge } from "../bridge/transport";
import type { legacy } from "../bridge/records";
import type { Categorization, CustomCategory } from "../domain/categories";
import { makeCriterion } from "../domain/criteria";
import { useColumns } from "../state/Columns";
import { useSettings } from "../state/Settings";
import { LabelGroupDialog } from "../shared/matrix/LabelGroups";
import { FormulaColumnsDialog } from "./formulas/FormulaColumnsDialog";
import { SliderDialog } from "./simulation/SliderDialog";
import { SlicerBar } from "./slicers/SlicerBar";
import { GraphFilterEditor } from "./transactions/GraphFilterEditor";
import { AdvancedFilterDialog } from "./filter/AdvancedFilterDialog";
import { DimensionEditor } from "./categorizations/DimensionEditor";
import { CustomCategoryEditor } from "./categorizations/CustomCategoryEditor";

vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only
beforeEach(() => {
  closes = 0;
});
afterEach(() => {
  cleanup();
  setBridge(null);
});

type User = ReturnType<typeof userEvent.setup>;

// A decimal-point project: "2,5" and "abc" are no numbers, "7" is one.
const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Group", type: "Text" },
  { name: "Region", type: "Text" },
  { name: "Price", type: "Number" },
];

function project(extra: Record<string, Handler> = {}): FakeBridge {
  return installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({
      OverviewSettings: { content: "Item", aggregation: "COUNT" },
      ShownColumnsSetting: COLUMNS,
      FixedColumnsSetting: [],
      ImportDecimalSeparator: ".",
      ImportThousandSeparator: ",",
    }),
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetDistinctColumnValues: (c: string) => (c === "Group" ? ["A", "B"] : c === "Region" ? ["X", "Y"] : []),
    GetRawDistinctColumnValues: () => [],
    GetColumnDistinctValueCount: () => 2,
    GetCriteriaWhereClause: () => "1=1",
    GetCalculatedColumns: () => [],
    ...extra,
  });
}

/** Draws its content once the project's columns and settings (its number format) are there. */
function Ready({ children }: { children: ReactNode }) {
  const { settings } = useSettings();
  const { columns } = useColumns();
  return settings !== null && columns.length > 0 ? <>{children}</> : null;
}

/** A dialog drawn open until it closes itself; `closes` counts its closings. */
let closes = 0;
function Closing({ children }: { children: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(true);
  return open ? (
    <>
      {children(() => {
        closes += 1;
        setOpen(false);
      })}
    </>
  ) : null;
}

/** An opened place: its dialog (or editor), the field to type in, what it shows untouched, and what it wrote. */
interface Opened {
  scope: () => HTMLElement | null;
  field: HTMLElement;
  /** Checks that the field (or the cells a fill covers) shows the stored values again. */
  untouched: () => void;
  written: () => number;
}
type Place = (user: User) => Promise<Opened>;

// --- the matrix formula editor inside "Formula columns"

const MATRIX: legacy.XmlElementTypeMatrixFormula = {
  Name: "Factor",
  Type: "SingleDataset",
  ReplacesColumn: "",
  ForeignBucketID: "",
  ForeignBucketColumn: "Region",
  MainBucketColumn: "Group",
  ForeignPriority: [],
  Cells: [{ MainCategory: "A", ForeignCategory: "X", Value: "1.5" }],
  UseOwnDrilldown: false,
  LabelGroups: [],
};

async function matrixEditor(user: User) {
  const bridge = project({ GetMatrixFormulas: () => [MATRIX] });
  renderLoaded("/data", <Closing>{(close) => <FormulaColumnsDialog open onClose={close} />}</Closing>);
  await user.click(await screen.findByRole("tab", { name: "Matrix Formulas" }));
  await user.click(await screen.findByTestId("matrix-row-item-Factor"));
  await user.click(screen.getByText("Edit"));
  const editor = await screen.findByTestId("matrix-formula-editor");
  // the project's number format has arrived
  await waitFor(() => expect(within(editor).getByTestId("cell-A::X")).toHaveValue("1.5"));
  const scope = () => screen.queryByTestId("formula-columns-dialog");
  const written = () => bridge.callsOf("UpdateMatrixFormula").length;
  const cellsStored = () => {
    const cells = ["A::X", "B::X", "A::Y", "B::Y"].map((k) => screen.getByTestId(`cell-${k}`));
    expect(cells.map((c) => (c as HTMLInputElement).value)).toEqual(["1.5", "", "", ""]);
    expect(cells.every((c) => c.getAttribute("aria-invalid") === "false")).toBe(true);
    expect(screen.queryByTestId("matrix-refusal")).toBeNull();
    expect(screen.getByTestId("matrix-save")).toBeDisabled();
  };
  return { scope, written, cellsStored, editor, bridge };
}

const matrixCell: Place = async (user) => {
  const m = await matrixEditor(user);
  return { scope: m.scope, written: m.written, field: screen.getByTestId("cell-A::X"), untouched: m.cellsStored };
};

const matrixFill =
  (header: (editor: HTMLElement) => HTMLElement): Place =>
  async (user) => {
    const m = await matrixEditor(user);
    await user.click(header(m.editor));
    return {
      scope: m.scope,
      written: m.written,
      field: screen.getByTestId("matrix-bulk-input"),
      untouched: () => {
        // the fill is closed, its header back
        expect(screen.queryByTestId("matrix-bulk-input")).toBeNull();
        m.cellsStored();
      },
    };
  };

// --- dialogs of the simulation: the slider's range and a label group's minimum

const sliderMin: Place = async (user) => {
  project();
  const onSave = vi.fn();
  renderLoaded(
    "/simulation",
    <Closing>
      {(close) => (
        <SliderDialog open initial={{ enabled: true, min: 0, max: 10, step: 0.5 }} onSave={onSave} onClose={close} />
      )}
    </Closing>,
  );
  const dialog = await screen.findByTestId("slider-dialog");
  await waitFor(() => expect(within(dialog).getByTestId("slider-step")).toHaveValue("0.5"));
  const field = within(dialog).getByTestId("slider-min");
  await user.click(field);
  return {
    scope: () => screen.queryByTestId("slider-dialog"),
    field,
    untouched: () => {
      expect(field).toHaveValue("0");
      expect(field).toHaveAttribute("aria-invalid", "false");
    },
    written: () => onSave.mock.calls.length,
  };
};

const labelMinimum: Place = async () => {
  project();
  const onSave = vi.fn();
  const group = { Name: "Bands", Labels: [{ Name: "High", MinValue: 0.5, Color: { Red: 0, Green: 0, Blue: 0 } }] };
  renderLoaded(
    "/simulation",
    <Closing>
      {(close) => <LabelGroupDialog open group={group} isNew={false} highest={10} onSave={onSave} onCancel={close} />}
    </Closing>,
  );
  const dialog = await screen.findByTestId("label-group-dialog");
  const field = within(dialog).getByLabelText("Minimum value");
  await waitFor(() => expect(field).toHaveValue("0.5"));
  return {
    scope: () => screen.queryByTestId("label-group-dialog"),
    field,
    untouched: () => {
      expect(field).toHaveValue("0.5");
      expect(field).toHaveAttribute("aria-invalid", "false");
    },
    written: () => onSave.mock.calls.length,
  };
};

// --- criteria dialogs and editors: a Number criterion's value

const pick = async (scope: HTMLElement, testId: string, option: string) => {
  const combo = within(within(scope).getByTestId(testId)).getByRole("combobox");
  fireEvent.mouseDown(combo);
  fireEvent.change(combo, { target: { value: option } });
  fireEvent.click(await screen.findByRole("option", { name: option }));
};

const emptyNumber = (field: HTMLElement) => () => {
  expect(field).toHaveValue("");
  expect(field).toHaveAttribute("aria-invalid", "false");
};

const slicerValue: Place = async () => {
  const bridge = project({ GetData: () => ({ columns: [], rows: [], row_count: 0 }) });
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
  const before = bridge.callsOf("SetOtherSlicerCriteriaInSession").length;
  return {
    scope: () => screen.queryByTestId("slicer-editor"),
    field,
    untouched: emptyNumber(field),
    written: () => bridge.callsOf("SetOtherSlicerCriteriaInSession").length - before,
  };
};

const graphFilterValue: Place = async () => {
  project();
  const onSave = vi.fn();
  renderLoaded(
    "/data",
    <Ready>
      <Closing>
        {(close) => (
          <GraphFilterEditor
            columns={[{ name: "Price", type: "number" }]}
            filter={[]}
            index={null}
            onSave={onSave}
            onClose={close}
          />
        )}
      </Closing>
    </Ready>,
  );
  const editor = await screen.findByTestId("graph-filter-editor");
  await pick(editor, "filter-column", "Price");
  const field = within(editor).getByTestId("number-field");
  return {
    scope: () => screen.queryByTestId("graph-filter-editor"),
    field,
    untouched: emptyNumber(field),
    written: () => onSave.mock.calls.length,
  };
};

const preFilterValue: Place = async () => {
  const bridge = project({
    GetFilter: () => [],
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
  await within(dialog).findByTestId("filter-table");
  fireEvent.click(within(dialog).getByText("New"));
  await pick(dialog, "filter-column", "Price");
  const field = within(dialog).getByTestId("number-field");
  return {
    // the criterion being written stays open, not only the dialog
    scope: () => (within(dialog).queryByTestId("number-field") ? dialog : null),
    field,
    untouched: emptyNumber(field),
    written: () => bridge.callsOf("UpdateFilter").length,
  };
};

const ABC: Categorization = {
  Name: "ABC",
  Dimensions: [
    {
      Column: { Name: "Price", ColumnType: "Number" },
      LimitType: "ActualValues",
      Limits: [500, 100, 0],
      NamingSchemeVariant: "_ABC",
      Priority: 0,
    },
  ],
  CustomCategories: [],
  GroupColumn: "",
} as unknown as Categorization;

const dimensionLimit: Place = async () => {
  project();
  const changes = vi.fn();
  renderLoaded(
    "/categorizations",
    <Ready>
      <Closing>
        {(close) => (
          <DimensionEditor cat={ABC} numberColumns={["Price"]} cutoffs={[]} onChange={changes} onClose={close} />
        )}
      </Closing>
    </Ready>,
  );
  const editor = await screen.findByTestId("dimension-editor");
  const field = within(editor).getByTestId("limit-0-0");
  return {
    scope: () => screen.queryByTestId("dimension-editor"),
    field,
    untouched: () => {
      expect(field).toHaveValue("500");
      expect(field).toHaveAttribute("aria-invalid", "false");
    },
    written: () => changes.mock.calls.length,
  };
};

const categoryCriterion: Place = async () => {
  project();
  const changes = vi.fn();
  const category: CustomCategory = {
    Name: "Dear",
    Color: { Red: 255, Green: 255, Blue: 255 },
    Criteria: [makeCriterion({ name: "Price", type: "Number" }, "Greater", [])],
    Position: { X: 0, Y: 1 },
    IsExcludeCategory: false,
  };
  renderLoaded(
    "/categorizations",
    <Ready>
      <Closing>
        {(close) => (
          <CustomCategoryEditor
            category={category}
            saved={category}
            columns={COLUMNS}
            onChange={changes}
            onDelete={() => {}}
            onClose={close}
          />
        )}
      </Closing>
    </Ready>,
  );
  const editor = await screen.findByTestId("custom-category-editor");
  const field = within(editor).getByTestId("number-field");
  return {
    scope: () => screen.queryByTestId("custom-category-editor"),
    field,
    untouched: emptyNumber(field),
    written: () => changes.mock.calls.length,
  };
};

const byId = (id: string) => (scope: HTMLElement) => within(scope).getByTestId(id);

const PLACES: [string, Place][] = [
  ["a matrix cell of Formula columns", matrixCell],
  ["a matrix column's fill of Formula columns", matrixFill(byId("matrix-col-A"))],
  ["a matrix row's fill of Formula columns", matrixFill((e) => within(e).getByText("Y"))],
  ["the matrix corner's fill of Formula columns", matrixFill(byId("matrix-corner"))],
  ["the slider dialog's Min", sliderMin],
  ["a label group's minimum value", labelMinimum],
  ["the slicer dialog's number", slicerValue],
  ["the transaction graph filter's number", graphFilterValue],
  ["the pre-filter's number", preFilterValue],
  ["a dimension's limit", dimensionLimit],
  ["a custom category's number", categoryCriterion],
];

/** Types key by key: a refused text is left (Tab) before Escape, a number is still being typed. */
const ENTRIES: [typed: string, leftFirst: boolean][] = [
  ["2,5", true],
  ["abc", true],
  ["7", false],
];

const TABLE = PLACES.flatMap(([place, run]) => ENTRIES.map(([typed, left]) => [place, typed, left, run] as const));

describe("Escape in a Number field", () => {
  it.each(TABLE)("in %s, typed %j (left first: %s), ends that field only", async (_place, typed, left, run) => {
    const user = userEvent.setup();
    const opened = await run(user);
    const { field } = opened;
    await user.clear(field);
    await user.type(field, typed);
    expect(field).toHaveValue(typed);
    if (left) {
      await user.tab();
      expect(field).not.toHaveFocus();
      // refused: the text stays, marked
      expect(field).toHaveValue(typed);
      expect(field).toHaveAttribute("aria-invalid", "true");
    }
    await user.keyboard("{Escape}");
    expect(opened.scope()).not.toBeNull();
    expect(closes).toBe(0);
    opened.untouched();
    expect(opened.written()).toBe(0);
    expect(screen.queryByTestId("confirm-dialog")).toBeNull();
  });
});

describe("Escape on the Formula columns dialog", () => {
  it("closes it without a question when nothing was changed", async () => {
    const user = userEvent.setup();
    const m = await matrixEditor(user);
    await user.click(screen.getByTestId("cell-B::X"));
    await user.keyboard("{Escape}");
    await waitFor(() => expect(m.scope()).toBeNull());
    expect(closes).toBe(1);
  });

  it("asks before closing with a changed cell, and stays open on Cancel", async () => {
    const user = userEvent.setup();
    const m = await matrixEditor(user);
    await user.type(screen.getByTestId("cell-B::X"), "7");
    await user.tab();
    await user.keyboard("{Escape}");
    const question = await screen.findByTestId("confirm-dialog");
    expect(within(question).getByText("Unsaved changes")).toBeVisible();
    await user.click(within(question).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByTestId("confirm-dialog")).toBeNull());
    expect(m.scope()).not.toBeNull();
    expect(closes).toBe(0);
    expect(screen.getByTestId("cell-B::X")).toHaveValue("7");
    expect(m.written()).toBe(0);
  });

  it("saves the matrix with the question's Save & close, then closes", async () => {
    const user = userEvent.setup();
    const m = await matrixEditor(user);
    await user.type(screen.getByTestId("cell-B::X"), "7");
    await user.tab();
    await user.keyboard("{Escape}");
    const question = await screen.findByTestId("confirm-dialog");
    await user.click(within(question).getByRole("button", { name: "Save & close" }));
    await waitFor(() => expect(m.scope()).toBeNull());
    expect(closes).toBe(1);
    expect(m.written()).toBe(1);
    const [sent] = m.bridge.callsOf("UpdateMatrixFormula")[0] as [legacy.XmlElementTypeMatrixFormula];
    expect(sent.Cells).toEqual([
      { MainCategory: "A", ForeignCategory: "X", Value: "1.5" },
      { MainCategory: "B", ForeignCategory: "X", Value: "7" },
    ]);
  });

  it.each([
    ["a refused cell", "cell-A::X"],
    ["a refused fill", "matrix-col-A"],
  ])("asks on its Close button with %s left", async (_what, testId) => {
    const user = userEvent.setup();
    const m = await matrixEditor(user);
    await user.click(screen.getByTestId(testId));
    const field = testId.startsWith("cell") ? screen.getByTestId(testId) : screen.getByTestId("matrix-bulk-input");
    await user.clear(field);
    await user.type(field, "abc");
    await user.tab();
    const close = within(m.scope()!)
      .getAllByRole("button", { name: "Close" })
      .find((b) => b.textContent === "Close")!;
    await user.click(close);
    const question = await screen.findByTestId("confirm-dialog");
    expect(within(question).getByText("Unsaved changes")).toBeVisible();
    await user.click(within(question).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByTestId("confirm-dialog")).toBeNull());
    expect(m.scope()).not.toBeNull();
    expect(closes).toBe(0);
    expect(m.written()).toBe(0);
  });
});
