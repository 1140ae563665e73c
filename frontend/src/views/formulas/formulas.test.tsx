import { act, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type Handler } from "../../test/fakeBridge";
import { setBridge } from "../../bridge/transport";
import { renderLoaded } from "../../test/screen";
import { toast } from "../../shared/toast";
import type { legacy } from "../../bridge/records";
import { useMatrixFormulas, type MatrixFormulasState } from "../../state/MatrixFormulas";
import { FormulaColumnsDialog } from "./FormulaColumnsDialog";
import { FormulaTemplatesDialog } from "./templates/FormulaTemplatesDialog";

vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

afterEach(() => {
  setBridge(null);
  toast.clear();
});

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Group", type: "Text" },
  { name: "Sales", type: "Number" },
  { name: "Stock", type: "Number" },
  { name: "Lead Time", type: "Number" },
  { name: "Sales Units 12 mos.", type: "Number" },
  { name: "First day in stock", type: "Date" },
];

type Column = legacy.XmlElementTypeCalculatedColumn;

function column(name: string, text: string, extra: Partial<Column> = {}): Column {
  return {
    Name: name,
    TemplateName: "",
    Column: { Name: "", ColumnType: "" },
    DefaultFormula: { Name: name, FormulaString: text, FormulaExpression: text, Values: [] },
    Values: [],
    PerCategory: false,
    ...extra,
  };
}

/** A project whose calculated columns live in the fake backend and change with its calls. */
function backend(initial: Column[], handlers: Record<string, Handler> = {}) {
  let list = [...initial];
  const bridge = installFakeBridge({
    GetAllColumns: () => [...COLUMNS, ...list.map((c) => ({ name: c.Name, type: "Number" }))],
    GetSettings: () => ({ ShownColumnsSetting: [{ name: "Sales", type: "Number" }] }),
    GetCalculatedColumns: () => list,
    GetMatrixFormulas: () => [],
    TestFormula: () => true,
    ValidateNewColumnName: (n: string) =>
      n !== "" && n.length <= 64 && ![...COLUMNS.map((c) => c.name), ...list.map((c) => c.Name)].includes(n),
    CreateCalculatedColumn: (c: Column) => {
      list = [...list, c];
      return c;
    },
    UpdateCalculatedColumn: (c: Column) => {
      list = list.map((x) => (x.Name === c.Name ? c : x));
    },
    RenameCalculatedColumn: (c: Column, n: string) => {
      list = list.map((x) => (x.Name === c.Name ? { ...x, Name: n } : x));
    },
    ...handlers,
  });
  return bridge;
}

function editorOf(testId: string): EditorView {
  const el = screen.getByTestId(testId);
  const view = EditorView.findFromDOM(el);
  if (!view) throw new Error(`no editor ${testId}`);
  return view;
}

function typeFormula(testId: string, text: string) {
  const view = editorOf(testId);
  act(() => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } }));
}

describe("formula column editor", () => {
  it("creates a column from the default formula, stores its placeholders and recalculates it", async () => {
    const bridge = backend([]);
    renderLoaded("/data", <FormulaColumnsDialog open onClose={() => {}} />);
    fireEvent.click(await screen.findByText("New"));
    fireEvent.change(await screen.findByTestId("column-name"), { target: { value: "Margin" } });
    typeFormula("default-formula", "[Sales] - [Stock] * [Sales]");
    const save = screen.getByTestId("save-column");
    await waitFor(() => expect(save).not.toBeDisabled());
    fireEvent.click(save);
    await waitFor(() => expect(bridge.callsOf("RecalculateColumn")).toHaveLength(1));
    const [created] = bridge.callsOf("CreateCalculatedColumn")[0] as [Column];
    expect(created.Name).toBe("Margin");
    expect(created.DefaultFormula).toEqual({
      Name: "Margin",
      FormulaString: "[Sales] - [Stock] * [Sales]",
      FormulaExpression: "X1 - X2 * X3",
      Values: [
        { Key: "X1", Value: "Sales" },
        { Key: "X2", Value: "Stock" },
        { Key: "X3", Value: "Sales" },
      ],
    });
    expect(bridge.callsOf("ValidateNodeDependencies").length).toBeGreaterThan(0);
    // The backend adds it to the grid's columns; the page reads the settings again and writes none.
    await waitFor(() => expect(bridge.callsOf("GetSettings").length).toBeGreaterThan(1));
    expect(bridge.callsOf("UpdateSetting").some(([k]) => k === "ShownColumnsSetting")).toBe(false);
  });

  it.each([
    ["an empty default formula", "Margin", "", "Empty formula not allowed."],
    ["a local error", "Margin", "[Sales] * * 2", "Operator '*' must be between two operands"],
    ["a taken name", "Stock", "[Sales]", "A column with that name already exists"],
  ])("keeps Save disabled for %s", async (_case, name, text, message) => {
    backend([]);
    renderLoaded("/data", <FormulaColumnsDialog open onClose={() => {}} />);
    fireEvent.click(await screen.findByText("New"));
    fireEvent.change(await screen.findByTestId("column-name"), { target: { value: name } });
    typeFormula("default-formula", text);
    expect(await screen.findByText(message, { exact: false })).toBeInTheDocument();
    expect(screen.getByTestId("save-column")).toBeDisabled();
  });

  it("tells nothing about a taken name while the Name field is empty", async () => {
    const bridge = backend([]);
    renderLoaded("/data", <FormulaColumnsDialog open onClose={() => {}} />);
    fireEvent.click(await screen.findByText("New"));
    const name = await screen.findByTestId("column-name");
    fireEvent.change(name, { target: { value: "Stock" } });
    expect(await screen.findByText("A column with that name already exists")).toBeInTheDocument();
    fireEvent.change(name, { target: { value: "" } });
    await waitFor(() => expect(screen.queryByText("A column with that name already exists")).toBeNull());
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText("A column with that name already exists")).toBeNull();
    expect(bridge.callsOf("ValidateNewColumnName")).not.toContainEqual([""]);
    expect(screen.getByTestId("save-column")).toBeDisabled();
  });

  it("shows the engine's answer to the formula test", async () => {
    backend([], {
      TestFormula: () => {
        throw new Error("division by zero in X1");
      },
    });
    renderLoaded("/data", <FormulaColumnsDialog open onClose={() => {}} />);
    fireEvent.click(await screen.findByText("New"));
    typeFormula("default-formula", "[Sales] / 0");
    expect(await screen.findByText("division by zero in X1")).toBeInTheDocument();
  });

  it("renames first, then stores the formula under the new name", async () => {
    const bridge = backend([column("Margin", "[Sales]")]);
    renderLoaded("/data", <FormulaColumnsDialog open onClose={() => {}} column="Margin" />);
    const name = await screen.findByTestId("column-name");
    fireEvent.change(name, { target: { value: "Gross Margin" } });
    typeFormula("default-formula", "[Sales] * 2");
    const save = screen.getByTestId("save-column");
    await waitFor(() => expect(save).not.toBeDisabled());
    fireEvent.click(save);
    await waitFor(() => expect(bridge.callsOf("UpdateCalculatedColumn")).toHaveLength(1));
    const order = bridge.calls
      .map((c) => c.method)
      .filter((m) => m === "RenameCalculatedColumn" || m === "UpdateCalculatedColumn");
    expect(order).toEqual(["RenameCalculatedColumn", "UpdateCalculatedColumn"]);
    expect(bridge.callsOf("RenameCalculatedColumn")[0][1]).toBe("Gross Margin");
    const [updated] = bridge.callsOf("UpdateCalculatedColumn")[0] as [Column];
    expect([updated.Name, updated.DefaultFormula.Name, updated.DefaultFormula.FormulaString]).toEqual([
      "Gross Margin",
      "Gross Margin",
      "[Sales] * 2",
    ]);
  });

  it("lists columns with errors first and explains what a delete takes along", async () => {
    const bridge = backend([column("Alpha", "[Sales]"), column("Broken", "[Nope] + 1")], {
      GetNodeDependencies: () => ({
        calculated_columns: [
          column("Alpha", ""),
          column("C1", ""),
          column("C2", ""),
          column("C3", ""),
          column("C4", ""),
        ],
        custom_categories: {},
        matrix_formulas: [],
      }),
    });
    renderLoaded("/data", <FormulaColumnsDialog open onClose={() => {}} />);
    await screen.findByTestId("formula-row-Broken");
    const rows = screen.getAllByRole("row").map((r) => r.getAttribute("data-testid"));
    expect(rows).toEqual(["formula-row-Broken", "formula-row-Alpha"]);
    fireEvent.click(screen.getByTestId("formula-row-Alpha"));
    fireEvent.click(screen.getByText("Delete"));
    const confirm = await screen.findByTestId("delete-column-confirmation");
    expect(confirm.textContent).toContain("Are you sure you want to delete column: Alpha?");
    expect(within(confirm).getByText("- C1")).toBeInTheDocument();
    expect(within(confirm).queryByText("- Alpha")).toBeNull();
    expect(within(confirm).getByText("and 1 more...")).toBeInTheDocument();
    expect(bridge.callsOf("GetNodeDependencies")).toEqual([["Alpha"]]);
  });
});

describe("formula templates", () => {
  it("creates the missing columns of a wholesale template from their own templates first", async () => {
    const bridge = backend([]);
    renderLoaded("/data", <FormulaTemplatesDialog open onClose={() => {}} />);
    fireEvent.click(await screen.findByRole("tab", { name: /Wholesale/ }));
    fireEvent.click(await screen.findByTestId("template-Demand Lead Time"));
    fireEvent.click(screen.getByText("Create"));
    await screen.findByTestId("required-Lead Time");
    // Lead Time matched itself; switch on the creation of Avg Sales Day and of its own missing column.
    fireEvent.click(screen.getByLabelText("Create Avg Sales Day"));
    fireEvent.click(await screen.findByLabelText("Create Days Since First Stocking"));
    await waitFor(() => expect(screen.getByText("Create All")).not.toBeDisabled());
    fireEvent.click(screen.getByText("Create All"));
    await waitFor(() => expect(bridge.callsOf("CreateCalculatedColumn")).toHaveLength(3));
    const created = bridge.callsOf("CreateCalculatedColumn").map(([c]) => c as Column);
    expect(created.map((c) => [c.Name, c.TemplateName, c.DefaultFormula.FormulaString])).toEqual([
      ["Days Since First Stocking", "Days Since First Stocking", "FileDate()-Days([First day in stock])"],
      [
        "Avg Sales Day",
        "Avg Sales Day",
        "If([Sales Units 12 mos.]<=0,0,[Sales Units 12 mos.]/(If([Days Since First Stocking]<365,[Days Since First Stocking],365)))",
      ],
      ["Demand Lead Time", "Demand Lead Time", "Round([Lead Time]*[Avg Sales Day])"],
    ]);
    expect(created[2].DefaultFormula.Values).toEqual([
      { Key: "X1", Value: "Lead Time" },
      { Key: "X2", Value: "Avg Sales Day" },
    ]);
    expect(created[2].DefaultFormula.FormulaExpression).toBe("Round(X1*X2)");
  });

  it("creates a column that two required columns need once, as the backend refuses a taken name", async () => {
    const extra = ["Inventory Days Requirement", "Total Consumption Units 12 mos."];
    let list: Column[] = [];
    const bridge = backend([], {
      GetAllColumns: () => [...COLUMNS, ...extra.map((name) => ({ name, type: "Number" }))],
      GetCalculatedColumns: () => list,
      CreateCalculatedColumn: (c: Column) => {
        if (list.some((x) => x.Name.toLowerCase() === c.Name.toLowerCase())) throw new Error("name already in use");
        list = [...list, c];
        return c;
      },
    });
    renderLoaded("/data", <FormulaTemplatesDialog open onClose={() => {}} />);
    fireEvent.click(await screen.findByTestId("template-Reorder Quantity"));
    fireEvent.click(screen.getByText("Create"));
    await screen.findByTestId("required-Lead Time");
    fireEvent.click(screen.getByLabelText("Create Avg Consumption Day"));
    fireEvent.click(screen.getByLabelText("Create Demand Lead Time"));
    fireEvent.click(await screen.findByLabelText("Create Days Since First Stocking"));
    await waitFor(() => expect(screen.getByText("Create All")).not.toBeDisabled());
    fireEvent.click(screen.getByText("Create All"));
    await waitFor(() => expect(list.map((c) => c.Name)).toContain("Reorder Quantity"));
    expect(bridge.callsOf("CreateCalculatedColumn").map(([c]) => (c as Column).Name)).toEqual([
      "Days Since First Stocking",
      "Avg Consumption Day",
      "Demand Lead Time",
      "Reorder Quantity",
    ]);
    expect(toast.current().filter((t) => t.kind === "error")).toEqual([]);
  });

  it("shows a failed creation and lifts the busy veil", async () => {
    backend([], {
      CreateCalculatedColumn: () => {
        throw new Error("name already in use");
      },
    });
    renderLoaded("/data", <FormulaTemplatesDialog open onClose={() => {}} />);
    fireEvent.click(await screen.findByTestId("template-Days Since First Stocking"));
    fireEvent.click(screen.getByText("Create"));
    await screen.findByTestId("required-First day in stock");
    await waitFor(() => expect(screen.getByRole("button", { name: "Create" })).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(() =>
      expect(toast.current().at(-1)).toMatchObject({
        kind: "error",
        message: "Could not create Days Since First Stocking",
      }),
    );
    await waitFor(() => expect(screen.getByRole("button", { name: "Create" })).toBeEnabled());
  });

  it("refuses a name of 65 characters", async () => {
    backend([]);
    renderLoaded("/data", <FormulaTemplatesDialog open onClose={() => {}} />);
    fireEvent.click(await screen.findByTestId("template-Maximum"));
    fireEvent.click(screen.getByText("Create"));
    fireEvent.change(await screen.findByTestId("template-name"), { target: { value: "x".repeat(65) } });
    expect(await screen.findByText("Formula name must be less than 64 characters.")).toBeInTheDocument();
  });

  it("lists templates already used under Existing", async () => {
    backend([column("My max", "[Sales]", { TemplateName: "maximum" })]);
    renderLoaded("/data", <FormulaTemplatesDialog open onClose={() => {}} />);
    const existing = await screen.findByText("Existing");
    const items = [...existing.parentElement!.children].map((e) => e.textContent);
    expect(items.indexOf("Existing")).toBe(items.length - 2);
    expect(items.at(-1)).toBe("Maximum");
  });
});

describe("matrix formulas", () => {
  // A connected setup with a second data source, for end-to-end formulas.
  const CONNECTED = {
    ConnectedBucket: "b-main",
    ConnectedLumexSetup: {
      columns: [
        { bucket: "b-main", bucket_name: "Main" },
        { bucket: "b-sup", bucket_name: "Suppliers" },
      ],
    },
  };

  async function pick(testId: string, option: string) {
    const input = within(await screen.findByTestId(testId)).getByRole("combobox");
    fireEvent.mouseDown(input);
    fireEvent.click(await screen.findByRole("option", { name: option }));
  }

  it("creates a single-data-set formula with a zero cell per pair, then opens its matrix", async () => {
    const values: Record<string, string[]> = { Group: ["C", "A", "B"], Region: ["Y", "X"] };
    let stored: legacy.XmlElementTypeMatrixFormula[] = [];
    const bridge = backend([], {
      GetAllColumns: () => [...COLUMNS, { name: "Region", type: "Text" }, { name: "Many", type: "Text" }],
      GetColumnDistinctValueCount: (c: string) => (c === "Many" ? 101 : 3),
      GetDistinctColumnValues: (c: string) => values[c] ?? [],
      GetMatrixFormulas: () => stored,
      CreateMatrixFormula: (f: legacy.XmlElementTypeMatrixFormula) => {
        stored = [f];
      },
    });
    renderLoaded("/data", <FormulaColumnsDialog open onClose={() => {}} />);
    fireEvent.click(await screen.findByRole("tab", { name: "Matrix Formulas" }));
    fireEvent.click(await screen.findByText("New"));
    fireEvent.change(await screen.findByTestId("matrix-name"), { target: { value: "Factor" } });
    const horizontal = within(await screen.findByTestId("matrix-horizontal")).getByRole("combobox");
    fireEvent.mouseDown(horizontal);
    // A column with more than 100 values is no category column.
    await screen.findByRole("option", { name: "Group" });
    expect(screen.queryByRole("option", { name: "Many" })).toBeNull();
    fireEvent.click(screen.getByRole("option", { name: "Group" }));
    await pick("matrix-vertical", "Region");
    fireEvent.click(screen.getByTestId("matrix-create"));
    await waitFor(() => expect(bridge.callsOf("ProcessMatrixFormula")).toEqual([["Factor"]]));
    const [sent] = bridge.callsOf("CreateMatrixFormula")[0] as [legacy.XmlElementTypeMatrixFormula];
    expect(sent).toMatchObject({
      Name: "Factor",
      Type: "SingleDataset",
      MainBucketColumn: "Group",
      ForeignBucketColumn: "Region",
    });
    expect(sent.Cells.map((c) => `${c.MainCategory}${c.ForeignCategory}${c.Value}`)).toEqual([
      "AX0",
      "BX0",
      "CX0",
      "AY0",
      "BY0",
      "CY0",
    ]);
    expect(await screen.findByTestId("matrix-formula-editor")).toBeInTheDocument();
    expect(await screen.findByTestId("cell-B::Y")).toHaveValue("0");
  });

  const formula = (
    Name: string,
    extra: Partial<legacy.XmlElementTypeMatrixFormula> = {},
  ): legacy.XmlElementTypeMatrixFormula => ({
    Name,
    Type: "SingleDataset",
    ReplacesColumn: "",
    ForeignBucketID: "",
    ForeignBucketColumn: "Region",
    MainBucketColumn: "Group",
    ForeignPriority: [],
    Cells: [{ MainCategory: "A", ForeignCategory: "X", Value: "1" }],
    UseOwnDrilldown: false,
    LabelGroups: [],
    ...extra,
  });

  async function openInEditor(name: string) {
    fireEvent.click(await screen.findByRole("tab", { name: "Matrix Formulas" }));
    fireEvent.click(await screen.findByTestId(`matrix-row-item-${name}`));
    fireEvent.click(screen.getByText("Edit"));
    return screen.findByTestId("matrix-formula-editor");
  }

  it("stays on a formula renamed by its own save, and goes back to the list when the formula is gone", async () => {
    let stored = [formula("Factor")];
    const bridge = backend([], {
      GetAllColumns: () => [...COLUMNS, { name: "Region", type: "Text" }],
      GetColumnDistinctValueCount: () => 2,
      GetDistinctColumnValues: (c: string) => (c === "Group" ? ["A", "B"] : ["X", "Y"]),
      GetMatrixFormulas: () => stored,
      RenameMatrixFormula: (from: string, to: string) => {
        stored = stored.map((f) => (f.Name === from ? { ...f, Name: to } : f));
      },
      UpdateMatrixFormula: (f: legacy.XmlElementTypeMatrixFormula) => {
        stored = stored.map((x) => (x.Name === f.Name ? f : x));
      },
    });
    let formulas: MatrixFormulasState | undefined;
    function Probe() {
      formulas = useMatrixFormulas();
      return null;
    }
    renderLoaded(
      "/data",
      <>
        <Probe />
        <FormulaColumnsDialog open onClose={() => {}} />
      </>,
    );
    await openInEditor("Factor");
    fireEvent.change(screen.getByTestId("matrix-edit-name"), { target: { value: "Factor 2" } });
    await waitFor(() => expect(screen.getByTestId("matrix-save")).toBeEnabled());
    fireEvent.click(screen.getByTestId("matrix-save"));
    await waitFor(() => expect(bridge.callsOf("UpdateMatrixFormula")).toHaveLength(1));
    await waitFor(() => expect(screen.getByTestId("matrix-save")).toBeDisabled());
    expect(screen.getByTestId("matrix-edit-name")).toHaveValue("Factor 2");
    // deleted elsewhere: the next load of the list ends the edit
    stored = [];
    await act(async () => formulas!.load());
    expect(await screen.findByTestId("matrix-formulas-overview")).toBeInTheDocument();
    expect(screen.queryByTestId("matrix-formula-editor")).toBeNull();
  });

  it("draws a configurator's end-to-end matrix from its stored cells, not from its priority", async () => {
    const bridge = backend([], {
      GetSettings: () => CONNECTED,
      GetLumexBucketDistinctColumnValues: () => ["R", "P", "Q"],
      GetMatrixFormulas: () => [
        formula("Supply", {
          Type: "End2End",
          ForeignBucketID: "b-sup",
          ForeignBucketColumn: "Tier",
          ForeignPriority: ["Q", "P", "Z"],
          Cells: [
            { MainCategory: "A", ForeignCategory: "Q", Value: "2" },
            { MainCategory: "B", ForeignCategory: "P", Value: "1" },
            { MainCategory: "A", ForeignCategory: "", Value: "0" },
          ],
        }),
      ],
    });
    renderLoaded("/data", <FormulaColumnsDialog open onClose={() => {}} />);
    bridge.fire("opened_from_configurator");
    const editor = await openInEditor("Supply");
    await waitFor(() =>
      expect(
        within(editor)
          .getAllByTestId(/^matrix-row-/)
          .map((r) => r.dataset.testid),
      ).toEqual(["matrix-row-P", "matrix-row-Q", "matrix-row-No Value"]),
    );
    expect(within(editor).getByTestId("cell-B::P")).toHaveValue("1");
    // nothing changed by opening it
    expect(screen.getByTestId("matrix-save")).toBeDisabled();
  });

  it("keeps an end-to-end formula whose evaluation fails: it is listed, opened and said to be not evaluated yet", async () => {
    let stored: legacy.XmlElementTypeMatrixFormula[] = [];
    const bridge = backend([], {
      GetSettings: () => CONNECTED,
      GetColumnDistinctValueCount: () => 2,
      GetDistinctColumnValues: () => ["A", "B"],
      GetLumexBucketColumns: () => [{ name: "Tier", type: "Text" }],
      GetLumexColumnDistinctValueCount: () => 2,
      GetLumexBucketDistinctColumnValues: () => ["P", "Q"],
      GetMatrixFormulas: () => stored,
      CreateMatrixFormula: (f: legacy.XmlElementTypeMatrixFormula) => {
        if (stored.some((x) => x.Name === f.Name)) throw new Error("name already in use");
        stored = [...stored, f];
      },
      UpdateMatrixFormula: (f: legacy.XmlElementTypeMatrixFormula) => {
        stored = stored.map((x) => (x.Name === f.Name ? f : x));
      },
      ProcessMatrixFormula: () => {
        throw new Error("no such table: lumex_b-sup");
      },
    });
    renderLoaded("/data", <FormulaColumnsDialog open onClose={() => {}} />);
    fireEvent.click(await screen.findByRole("tab", { name: "Matrix Formulas" }));
    fireEvent.click(await screen.findByText("New"));
    fireEvent.change(await screen.findByTestId("matrix-name"), { target: { value: "Supply" } });
    await pick("matrix-main", "Group");
    await pick("matrix-source-column", "Tier");
    fireEvent.click(screen.getByTestId("matrix-create"));
    expect(await screen.findByTestId("matrix-formula-editor")).toBeInTheDocument();
    expect(bridge.callsOf("CreateMatrixFormula")).toHaveLength(1);
    expect(toast.current().map((t) => t.message)).toEqual([
      "Supply was saved but could not be evaluated yet: no such table: lumex_b-sup",
    ]);
    // an update is stored the same way
    toast.clear();
    fireEvent.change(await screen.findByTestId("cell-A::P"), { target: { value: "2" } });
    fireEvent.blur(screen.getByTestId("cell-A::P"));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(bridge.callsOf("UpdateMatrixFormula")).toHaveLength(1));
    await waitFor(() => expect(toast.current().map((t) => t.message)).toHaveLength(1));
    expect(toast.current()[0].message).toMatch(/^Supply was saved but could not be evaluated yet/);
    expect(stored[0].Cells.find((c) => c.MainCategory === "A" && c.ForeignCategory === "P")?.Value).toBe("2");

    // a label group is an unsaved change of its own, stored with the formula
    await waitFor(() => expect(screen.getByTestId("matrix-save")).toBeDisabled());
    fireEvent.click(screen.getByText("Add label group"));
    const dialog = await screen.findByTestId("label-group-dialog");
    fireEvent.change(within(dialog).getByPlaceholderText("Group name"), { target: { value: "Risk" } });
    fireEvent.click(within(dialog).getByTestId("label-group-save"));
    await waitFor(() => expect(screen.getByTestId("matrix-save")).toBeEnabled());
    // the active group shows each cell by its label, coloured
    fireEvent.click(screen.getByTestId("label-group-Risk"));
    expect(screen.getByTestId("cell-A::P").tagName).toBe("DIV");
    expect(screen.getByTestId("cell-A::P").style.background).not.toBe("");
    fireEvent.click(screen.getByTestId("matrix-save"));
    await waitFor(() => expect(bridge.callsOf("UpdateMatrixFormula")).toHaveLength(2));
    const sent = bridge.callsOf("UpdateMatrixFormula")[1][0] as legacy.XmlElementTypeMatrixFormula;
    expect(sent.LabelGroups.map((g) => g.Name)).toEqual(["Risk"]);
    expect(sent.LabelGroups[0].Labels.length).toBeGreaterThan(0);
  });
});
