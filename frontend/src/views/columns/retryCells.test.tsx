// The retry dialog shows each failing row's cells under their own columns, whatever the save
// changed in the column order: removed, renamed or added columns, or a file in another order.

import { configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { setBridge } from "../../bridge/transport";
import type { dataimport } from "../../bridge/records";
import { fakeLayout } from "../../shared/grid/testing";
import { toast } from "../../shared/toast";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { openFromMenu, renderDialogHost } from "../../test/dialogHost";

vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

afterEach(() => {
  setBridge(null);
  toast.clear();
});

const SETTINGS = {
  ImportedFilename: "stock.xlsx",
  ImportedFileModifiedDateTime: "01/02/2024 10:00:00",
  ImportFileType: "Excel",
  ImportSheetName: "Data",
  ImportDateFormat: "dd-mm-yyyy",
};

/**
 * What the backend does with a save: it lists the cells of each row in the order of the import
 * columns sent (a renamed column read under its old name), refuses the cells of Number columns
 * that are no numbers, and sends the rows with the names of their cells.
 */
function refuseNumbers(bridge: () => FakeBridge, table: string[][]) {
  return (_path: string, options: dataimport.ImportSettings, ...rest: unknown[]) => {
    const renames = (rest[5] ?? {}) as Record<string, string>;
    const oldName = Object.fromEntries(Object.entries(renames).map(([from, to]) => [to, from]));
    const columns = options.import_columns ?? [];
    const names = columns.map((c) => c.Name);
    const at = names.map((n) => table[0]!.indexOf(oldName[n] ?? n));
    const failures: Record<string, string[]> = {};
    const failedRows: string[][] = [];
    for (const source of table.slice(1)) {
      const row = at.map((i) => source[i] ?? "");
      const bad = columns.filter((c, i) => c.ColumnType === "Number" && Number.isNaN(Number(row[i])));
      for (const c of bad) (failures[c.Name] ??= []).push(row[names.indexOf(c.Name)]!);
      if (bad.length > 0) failedRows.push(row);
    }
    bridge().dispatch("column_type_conversion_failed", [
      failures,
      failedRows,
      "",
      { rows: failedRows.length, cells: {} },
      names,
    ]);
    throw new Error("failed to convert data in columns to column type");
  };
}

const rowOf = (dialog: HTMLElement, label: string) =>
  within(dialog).getByDisplayValue(label).closest("tr") as HTMLElement;

interface Case {
  name: string;
  /** The stored columns and, for an edit of the project's own data, its rows. */
  stored: { name: string; type: string }[];
  storedRows?: Record<string, string>[];
  /** Change mode: the new file's table. */
  file?: string[][];
  /** The edits made in the editor before saving. */
  edit?: (dialog: HTMLElement) => void;
  /** Each failing row as the dialog must show it: the item ID and the failing cell. */
  shown: [string, string][];
}

const STORED = [
  { name: "ItemID", type: "ID" },
  { name: "Region", type: "Text" },
  { name: "Sales", type: "Number" },
  { name: "Group", type: "Text" },
];
const STORED_ROWS = [
  { ItemID: "A", Region: "north", Sales: "10", Group: "x" },
  { ItemID: "B", Region: "south", Sales: "20", Group: "y" },
];
const CHANGED = [
  { name: "ItemID", type: "ID" },
  { name: "Sales", type: "Number" },
  { name: "Group", type: "Text" },
];

const cases: Case[] = [
  {
    name: "a column removed before the failing one",
    stored: STORED,
    storedRows: STORED_ROWS,
    edit: (dialog) => {
      fireEvent.click(within(rowOf(dialog, "Region")).getByRole("button", { name: "Remove column" }));
      fireEvent.change(within(rowOf(dialog, "Group")).getByTestId("column-type"), { target: { value: "Number" } });
    },
    shown: [
      ["A", "x"],
      ["B", "y"],
    ],
  },
  {
    name: "the failing column renamed",
    stored: STORED,
    storedRows: STORED_ROWS,
    edit: (dialog) => {
      const group = rowOf(dialog, "Group");
      fireEvent.change(within(group).getByLabelText("Column name"), { target: { value: "Segment" } });
      fireEvent.change(within(group).getByTestId("column-type"), { target: { value: "Number" } });
    },
    shown: [
      ["A", "x"],
      ["B", "y"],
    ],
  },
  {
    name: "a new file with a column added before the failing one",
    stored: CHANGED,
    file: [
      ["Extra", "ItemID", "Sales", "Group"],
      ["e1", "A", "ten", "x"],
      ["e2", "B", "20", "y"],
    ],
    shown: [["A", "ten"]],
  },
  {
    name: "a new file with its columns in another order",
    stored: CHANGED,
    file: [
      ["Sales", "Group", "ItemID"],
      ["ten", "x", "A"],
      ["20", "y", "B"],
      ["n/a", "z", "C"],
    ],
    shown: [
      ["A", "ten"],
      ["C", "n/a"],
    ],
  },
];

describe("retry dialog cells", () => {
  it.each(cases)("lines up the failing rows' cells after $name", async (c) => {
    onTestFinished(fakeLayout());
    let bridge: FakeBridge | null = null;
    const source = c.file ?? [
      c.stored.map((s) => s.name),
      ...c.storedRows!.map((r) => c.stored.map((s) => r[s.name]!)),
    ];
    bridge = installFakeBridge({
      GetSettings: () => SETTINGS,
      GetImportColumns: () => c.stored,
      GetRawPreviewData: () => ({
        columns: null,
        rows: c.storedRows ?? [],
        row_count: 2,
        total_row_count: 2,
        column_totals: null,
        column_type_map: null,
      }),
      GetNodeDependenciesMultiple: () => ({}),
      GetMissingColumns: () => [],
      GetXLSXSheets: () => ["Data"],
      GetDataFromXLSX: () => c.file,
      SaveUpdatedDataSetup: refuseNumbers(() => bridge!, source),
    });
    renderDialogHost();

    let dialog: HTMLElement;
    if (c.file) {
      dialog = await openFromMenu(bridge, "import-dialog", "show_change_data_file", "/in/new.xlsx", "03/04/2024");
      await waitFor(() => expect(within(dialog).getByTestId("import-preview")).toHaveTextContent("B"));
    } else {
      dialog = await openFromMenu(bridge, "data-setup-dialog", "show_edit_data_setup");
      await within(dialog).findByTestId("column-editor");
      c.edit!(dialog);
    }
    // The wizard takes a save once it knows the missing columns.
    await waitFor(() => expect(within(dialog).getByRole("button", { name: "Save" })).toBeEnabled());
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));

    const retry = await screen.findByTestId("retry-dialog");
    const rows = [...retry.querySelectorAll<HTMLElement>("[data-failed-row]")];
    const cells = rows.map((r) => [...r.children].slice(1).map((cell) => cell.textContent));
    expect(cells).toEqual(c.shown);
    // Every failing cell shown is marked as failing.
    expect(rows.map((r) => r.querySelectorAll("[data-failing]").length)).toEqual(c.shown.map(() => 1));
  });
});
