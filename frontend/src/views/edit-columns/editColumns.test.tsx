import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/transport";
import { installFakeBridge, type Handler } from "../../test/fakeBridge";
import { renderLoaded } from "../../test/screen";
import { toast } from "../../shared/toast";
import { fromColumns, type EditableColumn } from "../columns/editableColumns";
import { EditColumnsView } from "./EditColumnsView";
import { blocks, pageMessages, removedColumns, renameMap, savedColumns, unchanged } from "./model";

afterEach(() => {
  setBridge(null);
  toast.clear();
});

const LOADED = [
  { name: "ItemID", type: "ID" },
  { name: "Sales", type: "Number" },
  { name: "Group", type: "Text" },
];

function edited(changes: Record<string, Partial<EditableColumn>>, added: Partial<EditableColumn>[] = []) {
  const columns = fromColumns(LOADED).map((c) => ({ ...c, ...(changes[c.loadedName ?? ""] ?? {}) }));
  for (const [i, a] of added.entries()) {
    columns.push({ key: `n${i}`, loadedName: null, loadedType: "Text", name: "", type: "Text", removed: false, ...a });
  }
  return columns;
}

describe("edit-columns model", () => {
  it("sends renames of loaded columns only, trimmed and when they change the name", () => {
    const cases: { name: string; columns: EditableColumn[]; renames: Record<string, string> }[] = [
      { name: "nothing edited", columns: edited({}), renames: {} },
      {
        name: "renamed with spaces",
        columns: edited({ Group: { name: "  Segment " } }),
        renames: { Group: "Segment" },
      },
      { name: "renamed back", columns: edited({ Group: { name: "Group" } }), renames: {} },
      { name: "emptied", columns: edited({ Group: { name: "  " } }), renames: {} },
      {
        name: "swapped",
        columns: edited({ Sales: { name: "Group" }, Group: { name: "Sales" } }),
        renames: { Sales: "Group", Group: "Sales" },
      },
      { name: "removed", columns: edited({ Group: { name: "Segment", removed: true } }), renames: {} },
      { name: "added", columns: edited({}, [{ name: "Extra" }]), renames: {} },
    ];
    for (const c of cases) expect(renameMap(c.columns), c.name).toEqual(c.renames);
  });

  it("keeps the loaded name of an emptied column and drops removed ones from the saved columns", () => {
    expect(savedColumns(edited({ Group: { name: " " }, Sales: { removed: true } }))).toEqual([
      { Name: "ItemID", ColumnType: "ID" },
      { Name: "Group", ColumnType: "Text" },
    ]);
    expect(removedColumns(edited({ Sales: { removed: true } }), ["Group"]).sort()).toEqual(["Group", "Sales"]);
  });

  it("sees a rename undone as no change, and a retype or a new order as one", () => {
    const loaded = LOADED.map((c) => ({ Name: c.name, ColumnType: c.type }));
    expect(unchanged(loaded, edited({ Group: { name: "Segment" } }))).toBe(false);
    expect(unchanged(loaded, edited({ Group: { name: " Group " } }))).toBe(true);
    expect(unchanged(loaded, edited({ Group: { type: "Date" } }))).toBe(false);
    expect(unchanged(loaded, edited({}, [{ name: "Extra" }]))).toBe(false);
  });

  it("blocks saving on every message but the note on several ID columns", () => {
    const cases: { name: string; columns: EditableColumn[]; texts: string[]; blocked: boolean }[] = [
      { name: "fine", columns: edited({}), texts: [], blocked: false },
      {
        name: "same name in another case",
        columns: edited({ Group: { name: "sales " } }),
        texts: ["Two or more columns share the same name. Column names must be unique."],
        blocked: true,
      },
      {
        name: "empty name",
        columns: edited({ Group: { name: "  " } }),
        texts: ["Column names cannot be empty."],
        blocked: true,
      },
      {
        name: "no number",
        columns: edited({ Sales: { type: "Text" } }),
        texts: ["Data must have at least one number column."],
        blocked: true,
      },
      {
        name: "no ID",
        columns: edited({ ItemID: { removed: true } }),
        texts: ["Data must have at least one ID column."],
        blocked: true,
      },
      {
        name: "two IDs",
        columns: edited({ Group: { type: "ID" } }),
        texts: ['Multiple ID columns will have their values combined in a new column: "ItemID_Group".'],
        blocked: false,
      },
    ];
    for (const c of cases) {
      const messages = pageMessages(c.columns);
      expect(
        messages.map((m) => m.text),
        c.name,
      ).toEqual(c.texts);
      expect(blocks(messages), c.name).toBe(c.blocked);
    }
  });
});

const SETTINGS = {
  ImportedFilename: "/data/items.csv",
  ImportedFileModifiedDateTime: "01/02/2024 10:00:00",
  ImportFileType: "CSV",
  ImportDateFormat: "yyyy-mm-dd",
  ImportDecimalSeparator: ",",
  ImportThousandSeparator: ".",
  ImportFieldDelimiter: ";",
  ImportEncoding: "UTF-8",
};

function renderPage(handlers: Record<string, Handler> = {}) {
  const bridge = installFakeBridge({
    GetSettings: () => SETTINGS,
    GetImportColumns: () => LOADED,
    GetRawPreviewData: () => ({
      columns: null,
      rows: [{ ItemID: "A", Sales: 1234.5, Group: "x" }],
      row_count: 1,
      total_row_count: 1,
      column_totals: null,
      column_type_map: null,
    }),
    GetNodeDependenciesMultiple: () => ({}),
    SaveUpdatedDataSetup: () => null,
    ...handlers,
  });
  renderLoaded("/edit-columns", <EditColumnsView />);
  return bridge;
}

const nameInput = (value: string) => screen.getByDisplayValue(value);

describe("edit-columns page", { timeout: 120_000 }, () => {
  it("saves a rename from the project's own data and loads again", async () => {
    const bridge = renderPage();
    await screen.findByTestId("column-editor");
    const save = screen.getByRole("button", { name: "Save" });
    expect(save).toBeDisabled();

    fireEvent.change(nameInput("Group"), { target: { value: "Segment " } });
    await waitFor(() => expect(save).toBeEnabled());
    fireEvent.click(save);

    await waitFor(() => expect(bridge.callsOf("SaveUpdatedDataSetup")).toHaveLength(1));
    const [path, options, aggregate, aggregations, useDefaults, fromFile, removed, renames] =
      bridge.callsOf("SaveUpdatedDataSetup")[0]!;
    expect(path).toBe("/data/items.csv");
    expect(options).toMatchObject({
      filename: "items.csv",
      decimal_separator: ",",
      thousand_separator: ".",
      import_columns: [
        { Name: "ItemID", ColumnType: "ID" },
        { Name: "Sales", ColumnType: "Number" },
        { Name: "Segment", ColumnType: "Text" },
      ],
    });
    expect([aggregate, aggregations, useDefaults, fromFile, removed, renames]).toEqual([
      false,
      {},
      false,
      false,
      [],
      { Group: "Segment" },
    ]);
    await waitFor(() => expect(toast.current().map((t) => t.message)).toContain("Data updated successfully"));
    await waitFor(() => expect(bridge.callsOf("GetImportColumns").length).toBeGreaterThan(1));
    // The frame's columns and settings are read again after the save, without waiting for an event.
    const order = bridge.calls.map((c) => c.method);
    const saved = order.indexOf("SaveUpdatedDataSetup");
    expect(order.slice(saved)).toEqual(expect.arrayContaining(["GetAllColumns", "GetSettings"]));
  });

  it("asks before a removal deletes what depends on the column", async () => {
    const bridge = renderPage({
      GetNodeDependenciesMultiple: () => ({
        Group: { custom_categories: {}, calculated_columns: [{ Name: "Margin" }], matrix_formulas: [] },
      }),
    });
    await screen.findByTestId("column-editor");
    const row = nameInput("Group").closest("tr") as HTMLElement;
    fireEvent.click(within(row).getByRole("button", { name: "Remove column" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    fireEvent.click(await screen.findByRole("button", { name: "Save & delete dependencies" }));
    await waitFor(() => expect(bridge.callsOf("SaveUpdatedDataSetup")).toHaveLength(1));
    const call = bridge.callsOf("SaveUpdatedDataSetup")[0]!;
    expect(call[6]).toEqual(["Group"]);
    expect((call[1] as { import_columns: unknown[] }).import_columns).toHaveLength(2);
  });

  it("renames a column an older version imported with a blank name, which blocks saving until then", async () => {
    const bridge = renderPage({ GetImportColumns: () => [...LOADED.slice(0, 2), { name: "  ", type: "Text" }] });
    await screen.findByTestId("column-editor");
    const save = screen.getByRole("button", { name: "Save" });
    expect(screen.getByText("Column names cannot be empty.")).toBeInTheDocument();
    expect(save).toBeDisabled();

    fireEvent.change(screen.getAllByLabelText("Column name")[2], { target: { value: "Segment" } });
    await waitFor(() => expect(save).toBeEnabled());
    expect(screen.queryByText("Column names cannot be empty.")).toBeNull();
    fireEvent.click(save);
    await waitFor(() => expect(bridge.callsOf("SaveUpdatedDataSetup")).toHaveLength(1));
    const [, options, , , , , removed, renames] = bridge.callsOf("SaveUpdatedDataSetup")[0]!;
    expect((options as { import_columns: unknown[] }).import_columns).toEqual([
      { Name: "ItemID", ColumnType: "ID" },
      { Name: "Sales", ColumnType: "Number" },
      { Name: "Segment", ColumnType: "Text" },
    ]);
    expect([removed, renames]).toEqual([[], { "  ": "Segment" }]);
  });

  it("keeps the edits and shows the backend's error when the save fails", async () => {
    renderPage({ SaveUpdatedDataSetup: () => Promise.reject(new Error("something went wrong while adding column X")) });
    await screen.findByTestId("column-editor");
    fireEvent.change(nameInput("Group"), { target: { value: "Segment" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() =>
      expect(toast.current().at(-1)).toMatchObject({
        kind: "error",
        message: "something went wrong while adding column X",
      }),
    );
    expect(nameInput("Segment")).toBeInTheDocument();
  });
});
