import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/transport";
import { isAvailable } from "../../domain/features";
import { installFakeBridge, type FakeBridge, type Handler } from "../../test/fakeBridge";
import { openFromMenu, renderDialogHost } from "../../test/dialogHost";
import { toast } from "../../shared/toast";

afterEach(() => {
  setBridge(null);
  toast.clear();
});

// A project imported from a workbook: the stored file name has no folder.
const SETTINGS = {
  ImportedFilename: "stock.xlsx",
  ImportedFileModifiedDateTime: "01/02/2024 10:00:00",
  ImportFileType: "Excel",
  ImportSheetName: "Stock",
  ImportDateFormat: "dd-mm-yyyy",
};
const COLUMNS = [
  { name: "ItemID", type: "ID" },
  { name: "Sales", type: "Number" },
  { name: "Group", type: "Text" },
];
const PREVIEW = {
  columns: null,
  rows: [
    { ItemID: "A", Sales: 10, Group: "x" },
    { ItemID: "B", Sales: 20, Group: "y" },
  ],
  row_count: 2,
  total_row_count: 2,
  column_totals: null,
  column_type_map: null,
};

function openEditor(handlers: Record<string, Handler> = {}) {
  const bridge = installFakeBridge({
    GetSettings: () => SETTINGS,
    GetImportColumns: () => COLUMNS,
    GetRawPreviewData: () => PREVIEW,
    GetNodeDependenciesMultiple: () => ({}),
    GetXLSXSheets: () => {
      throw new Error("error opening file (stock.xlsx)");
    },
    ...handlers,
  });
  renderDialogHost();
  return bridge;
}

async function editorOpened(bridge: FakeBridge) {
  const dialog = await openFromMenu(bridge, "data-setup-dialog", "show_edit_data_setup");
  await within(dialog).findByTestId("column-editor");
  return dialog;
}

const button = (scope: HTMLElement, name: string) => within(scope).getByRole("button", { name });

/** The fake's refusal: emits the events, then fails as the backend does. */
function refuse(bridge: () => FakeBridge, name: string, data: unknown[], text: string) {
  return () => {
    bridge().dispatch(name, data);
    throw new Error(text);
  };
}

describe("data-setup editor", () => {
  it("is a built feature once its operations are bound", () => {
    const ops = [
      "GetImportColumns",
      "GetRawPreviewData",
      "GetNodeDependenciesMultiple",
      "SaveUpdatedDataSetup",
      "RecalculateAllData",
    ];
    expect(isAvailable("editColumns", ops)).toBe(true);
    expect(
      isAvailable(
        "editColumns",
        ops.filter((o) => o !== "GetRawPreviewData"),
      ),
    ).toBe(false);
  });

  it("edits a workbook project's columns without opening the stored file, and saves from the project's rows", async () => {
    const bridge = openEditor({ SaveUpdatedDataSetup: () => null });
    const dialog = await editorOpened(bridge);
    expect(within(dialog).getByText("Edit Columns")).toBeInTheDocument();
    expect(bridge.callsOf("GetXLSXSheets")).toEqual([]);
    const save = button(dialog, "Save");
    expect(save).toBeDisabled();

    const groupRow = within(dialog).getByDisplayValue("Group").closest("tr") as HTMLElement;
    const salesRow = within(dialog).getByDisplayValue("Sales").closest("tr") as HTMLElement;
    fireEvent.change(within(groupRow).getByLabelText("Column name"), { target: { value: " Segment " } });
    fireEvent.change(within(salesRow).getByTestId("column-type"), { target: { value: "Text" } });
    expect(within(dialog).getByText("Data must have at least one number column.")).toBeInTheDocument();
    expect(save).toBeDisabled();
    fireEvent.change(within(groupRow).getByTestId("column-type"), { target: { value: "Number" } });
    await waitFor(() => expect(save).toBeEnabled());
    fireEvent.click(save);

    await waitFor(() => expect(bridge.callsOf("SaveUpdatedDataSetup")).toHaveLength(1));
    const [path, options, aggregate, aggregations, useDefaults, fromFile, removed, renames] =
      bridge.callsOf("SaveUpdatedDataSetup")[0]!;
    expect(path).toBe("stock.xlsx");
    expect(options).toMatchObject({
      file_type: "Excel",
      sheet_name: "Stock",
      import_columns: [
        { Name: "ItemID", ColumnType: "ID" },
        { Name: "Sales", ColumnType: "Text" },
        { Name: "Segment", ColumnType: "Number" },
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
    await waitFor(() => expect(screen.queryByTestId("data-setup-dialog")).toBeNull());
    expect(toast.current().map((t) => t.message)).toContain("Data updated successfully");
    expect(bridge.callsOf("GetXLSXSheets")).toEqual([]);
  });

  it("asks before a retype deletes what depends on a used column", async () => {
    const bridge = openEditor({
      GetNodeDependenciesMultiple: () => ({
        Group: { custom_categories: {}, calculated_columns: [{ Name: "Margin" }], matrix_formulas: [] },
      }),
      SaveUpdatedDataSetup: () => null,
    });
    const dialog = await editorOpened(bridge);
    const groupRow = within(dialog).getByDisplayValue("Group").closest("tr") as HTMLElement;
    fireEvent.change(within(groupRow).getByTestId("column-type"), { target: { value: "Date" } });
    expect(within(dialog).getByTestId("missing-columns")).toHaveTextContent("Margin");
    fireEvent.click(button(dialog, "Save"));
    const confirm = await screen.findByText("Updated data is missing columns used by current setup.", { exact: false });
    expect(confirm).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Save & delete dependencies" }));
    await waitFor(() => expect(bridge.callsOf("SaveUpdatedDataSetup")).toHaveLength(1));
    expect(bridge.callsOf("SaveUpdatedDataSetup")[0]![6]).toEqual(["Group"]);
  });

  it("retries a refused save, shows the total of failing rows, and recalculates when left after a refusal", async () => {
    let bridge: FakeBridge | null = null;
    // 10,000 rows travel; 25,000 failed in all.
    const rows = Array.from({ length: 10000 }, (_, i) => [`I${i}`, "ten", "x"]);
    const attempts = [
      refuse(
        () => bridge!,
        "column_type_conversion_failed",
        [{ Sales: ["ten"] }, rows, "", { rows: 25000, cells: { Sales: 25000 } }],
        "failed to convert data in columns to column type",
      ),
    ];
    bridge = openEditor({ SaveUpdatedDataSetup: () => attempts.shift()!(), RecalculateAllData: () => null });
    const dialog = await editorOpened(bridge);
    fireEvent.change(within(dialog).getByDisplayValue("Group"), { target: { value: "Segment" } });
    fireEvent.click(button(dialog, "Save"));
    const retry = await screen.findByTestId("retry-dialog");
    expect(within(retry).getByText("25000")).toBeInTheDocument();

    fireEvent.click(button(retry, "Cancel"));
    await waitFor(() => expect(screen.queryByTestId("retry-dialog")).toBeNull());
    fireEvent.click(within(dialog).getAllByRole("button", { name: "Close" })[0]!);
    const leave = await screen.findByTestId("confirm-dialog");
    expect(within(leave).getByText("Are you sure you want to leave without saving?")).toBeInTheDocument();
    fireEvent.click(within(leave).getByRole("button", { name: "Exit without saving" }));
    await waitFor(() => expect(bridge.callsOf("RecalculateAllData")).toHaveLength(1));
    await waitFor(() => expect(screen.queryByTestId("data-setup-dialog")).toBeNull());
  });

  it("ignores refusals of an update it did not start", async () => {
    const bridge = openEditor();
    const dialog = await editorOpened(bridge);
    bridge.fire("id_column_contains_duplicate_values", { A: 2 });
    bridge.fire("column_type_conversion_failed", { Sales: ["ten"] }, [["A", "ten", "x"]]);
    expect(screen.queryByTestId("retry-dialog")).toBeNull();
    // Nothing was refused here: leaving recalculates nothing.
    fireEvent.click(within(dialog).getAllByRole("button", { name: "Close" })[0]!);
    await waitFor(() => expect(screen.queryByTestId("data-setup-dialog")).toBeNull());
    expect(bridge.callsOf("RecalculateAllData")).toEqual([]);
  });
});
