import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router-dom";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/transport";
import { Providers } from "../../frame/Root";
import { initialImportSettings } from "../../domain/importOptions";
import { installFakeBridge, type FakeBridge, type Handler } from "../../test/fakeBridge";
import { openFromMenu, renderDialogHost } from "../../test/dialogHost";
import { toast } from "../../shared/toast";
import { ImportWizard } from "./ImportWizard";

afterEach(() => {
  setBridge(null);
  toast.clear();
});

const SETTINGS = {
  ImportedFilename: "/in/old.xlsx",
  ImportedFileModifiedDateTime: "01/02/2024 10:00:00",
  ImportFileType: "Excel",
  ImportSheetName: "Sheet1",
  ImportDateFormat: "dd-mm-yyyy",
};
const CURRENT = [
  { name: "ItemID", type: "ID" },
  { name: "Sales", type: "Number" },
  { name: "Region", type: "Text" },
  { name: "Group", type: "Text" },
];
// The new file lacks Region.
const NEW_FILE = [
  ["ItemID", "Sales", "Group"],
  ["A1", "10", "x"],
  ["B2", "20", "y"],
];
const USES = {
  Region: { custom_categories: {}, calculated_columns: [{ Name: "RegionShare" }], matrix_formulas: [] },
  Sales: { custom_categories: { ABC: [{ Name: "Top" }] }, calculated_columns: [], matrix_formulas: [] },
};

const missingFrom = (current: string[], header: string[]) =>
  current.filter((c) => !header.some((h) => h.toLowerCase() === c.toLowerCase()));

function changeFile(path: string, handlers: Record<string, Handler> = {}) {
  const bridge = installFakeBridge({
    GetSettings: () => SETTINGS,
    GetImportColumns: () => CURRENT,
    GetNodeDependenciesMultiple: (names: string[]) =>
      Object.fromEntries(Object.entries(USES).filter(([n]) => names.includes(n))),
    GetMissingColumns: missingFrom,
    GetDataFromXLSX: (_p: string, sheet: string) => {
      if (sheet !== "Data") throw new Error(`error getting data from sheet (${sheet})`);
      return NEW_FILE;
    },
    GetDataFromCSV: () => NEW_FILE,
    SaveUpdatedDataSetup: () => null,
    ...handlers,
  });
  renderDialogHost();
  return { bridge, open: () => opened(bridge, path) };
}

async function opened(bridge: FakeBridge, path: string) {
  return openFromMenu(bridge, "import-dialog", "show_change_data_file", path, "03/04/2024 09:00:00");
}

const button = (scope: HTMLElement, name: string) => within(scope).getByRole("button", { name });

/** Clicks the wizard's Save once it takes a click (after the comparison of the columns). */
async function save(dialog: HTMLElement) {
  await waitFor(() => expect(button(dialog, "Save")).toBeEnabled());
  fireEvent.click(button(dialog, "Save"));
}

describe("import wizard, change mode", () => {
  it("reads a one-sheet workbook from its own sheet whatever the stored sheet's name, and completes the change", async () => {
    const { bridge, open } = changeFile("/in/new.xlsx", { GetXLSXSheets: () => ["Data"] });
    const dialog = await open();
    await within(dialog).findByText("Stage 2/2");
    await waitFor(() => expect(within(dialog).getByTestId("import-preview")).toHaveTextContent("B2"));
    expect(bridge.callsOf("GetDataFromXLSX")).toEqual([["/in/new.xlsx", "Data", 100]]);
    expect(toast.current()).toEqual([]);

    await save(dialog);
    fireEvent.click(await screen.findByRole("button", { name: "Save & delete dependencies" }));
    await waitFor(() => expect(bridge.callsOf("SaveUpdatedDataSetup")).toHaveLength(1));
    const [path, options, , , , fromFile, missing, renames] = bridge.callsOf("SaveUpdatedDataSetup")[0]!;
    expect([path, fromFile, missing, renames]).toEqual(["/in/new.xlsx", true, ["Region"], {}]);
    expect(options).toMatchObject({ sheet_name: "Data", file_type: "Excel", filename: "new.xlsx" });
    await waitFor(() => expect(screen.queryByTestId("import-dialog")).toBeNull());
    expect(toast.current().map((t) => t.message)).toContain("Data updated successfully");
  });

  it("lists the missing columns beside the panels in both stages and adds a used column whose type changes", async () => {
    const { bridge, open } = changeFile("/in/new.csv");
    const dialog = await open();
    await waitFor(() => expect(within(dialog).getByTestId("import-preview")).toHaveTextContent("B2"));
    // Stage 1: the file's columns lack Region, which a formula column uses.
    const missing = await within(dialog).findByTestId("missing-columns");
    expect(missing).toHaveTextContent("Missing 1 column used in setup");
    expect(missing).toHaveTextContent("RegionShare");

    fireEvent.click(button(dialog, "Next"));
    await within(dialog).findByText("Stage 2/2");
    expect(within(dialog).getByTestId("missing-columns")).toHaveTextContent("Missing 1 column used in setup");
    const salesHeader = () => within(dialog).getByTestId("import-preview").querySelector("thead th:nth-child(2)")!;
    expect(salesHeader()).not.toHaveAttribute("data-retyped");

    // Sales feeds the categorization ABC: retyping it puts it among the missing columns.
    fireEvent.change(within(dialog).getByTestId("type-Sales"), { target: { value: "Text" } });
    fireEvent.change(within(dialog).getByTestId("type-Group"), { target: { value: "Number" } });
    expect(within(dialog).getByTestId("missing-columns")).toHaveTextContent("Missing 2 columns used in setup");
    expect(
      within(dialog).getByTestId("missing-columns").querySelector('[data-missing-column="Sales"]'),
    ).toHaveTextContent("Top");
    expect(salesHeader()).toHaveAttribute("data-retyped");
    fireEvent.mouseOver(salesHeader());
    expect(
      await screen.findByText(/One or more Categorizations require Sales to be type:Number\./),
    ).toBeInTheDocument();

    // Changing it back takes it off again; a retype of an unused column adds nothing.
    fireEvent.change(within(dialog).getByTestId("type-Sales"), { target: { value: "Number" } });
    expect(within(dialog).getByTestId("missing-columns")).toHaveTextContent("Missing 1 column used in setup");
    fireEvent.change(within(dialog).getByTestId("type-Sales"), { target: { value: "Text" } });

    await save(dialog);
    fireEvent.click(await screen.findByRole("button", { name: "Save & delete dependencies" }));
    await waitFor(() => expect(bridge.callsOf("SaveUpdatedDataSetup")).toHaveLength(1));
    expect(bridge.callsOf("SaveUpdatedDataSetup")[0]![6]).toEqual(["Region", "Sales"]);
  });
});

describe("import wizard, change mode: a late comparison of the columns", () => {
  /** GetMissingColumns answered by the test: each call waits until its answer is given. */
  function lateComparison() {
    const asked: { header: string[]; answer: () => Promise<void> }[] = [];
    const handler = (current: string[], header: string[]) =>
      new Promise<string[]>((resolve) => {
        asked.push({ header, answer: () => act(async () => resolve(missingFrom(current, header))) });
      });
    return { asked, handler };
  }

  it("saves only once the missing columns are known, then asks and sends them", async () => {
    const late = lateComparison();
    const { bridge, open } = changeFile("/in/new.csv", { GetMissingColumns: late.handler });
    const dialog = await open();
    await waitFor(() => expect(within(dialog).getByTestId("import-preview")).toHaveTextContent("B2"));
    fireEvent.click(button(dialog, "Next"));
    await within(dialog).findByText("Stage 2/2");
    await waitFor(() => expect(late.asked).toHaveLength(1));

    // A quick user: a click and Enter before the backend has answered save nothing.
    expect(button(dialog, "Save")).toBeDisabled();
    fireEvent.click(button(dialog, "Save"));
    await userEvent.keyboard("{Enter}");
    expect(bridge.callsOf("SaveUpdatedDataSetup")).toEqual([]);
    expect(screen.queryByTestId("confirm-dialog")).toBeNull();

    await late.asked[0]!.answer();
    await save(dialog);
    const confirm = await screen.findByTestId("confirm-dialog");
    expect(confirm.querySelector('[data-missing-column="Region"]')).not.toBeNull();
    fireEvent.click(within(confirm).getByRole("button", { name: "Save & delete dependencies" }));
    await waitFor(() => expect(bridge.callsOf("SaveUpdatedDataSetup")).toHaveLength(1));
    expect(bridge.callsOf("SaveUpdatedDataSetup")[0]![6]).toEqual(["Region"]);
  });

  it("drops the answer for a header the wizard no longer shows", async () => {
    const late = lateComparison();
    // Read with commas, the file has every current column.
    const full = [
      ["ItemID", "Sales", "Region", "Group"],
      ["A1", "10", "n", "x"],
    ];
    const { bridge, open } = changeFile("/in/new.csv", {
      GetMissingColumns: late.handler,
      GetDataFromCSV: (_p: string, delimiter: string) => (delimiter === "," ? full : NEW_FILE),
    });
    const dialog = await open();
    await waitFor(() => expect(within(dialog).getByTestId("import-preview")).toHaveTextContent("B2"));
    await waitFor(() => expect(late.asked).toHaveLength(1));
    await userEvent.selectOptions(within(dialog).getByTestId("import-delimiter"), ",");
    await waitFor(() => expect(late.asked).toHaveLength(2));
    expect(late.asked[1]!.header).toEqual(full[0]);

    // The newer header's answer comes first; the older one, lacking Region, comes late.
    await late.asked[1]!.answer();
    await late.asked[0]!.answer();
    fireEvent.click(button(dialog, "Next"));
    await save(dialog);
    await waitFor(() => expect(bridge.callsOf("SaveUpdatedDataSetup")).toHaveLength(1));
    expect(bridge.callsOf("SaveUpdatedDataSetup")[0]![6]).toEqual([]);
    expect(screen.queryByTestId("missing-columns")).toBeNull();
  });
});

describe("import wizard, change mode: what a missing column breaks", () => {
  const TILE = {
    id: "t1",
    x: 0,
    y: 0,
    column: "Region",
    aggregation: "COUNT",
    percentage: false,
    decimals: false,
    negatives: false,
  };
  const REGION_VIEWS = {
    Region: {
      custom_categories: {},
      calculated_columns: [],
      matrix_formulas: [],
      dimension_categorizations: ["ABC"],
      kpi_tiles: [TILE],
      cross_table: true,
    },
  };

  it("names in the confirmation what stops working until changed, beside what is deleted", async () => {
    const { bridge, open } = changeFile("/in/new.csv", { GetNodeDependenciesMultiple: () => REGION_VIEWS });
    const dialog = await open();
    await waitFor(() => expect(within(dialog).getByTestId("import-preview")).toHaveTextContent("B2"));
    fireEvent.click(button(dialog, "Next"));
    await save(dialog);
    const confirm = await screen.findByTestId("confirm-dialog");
    const region = confirm.querySelector('[data-missing-column="Region"]')!;
    expect(region).toHaveTextContent("Dependencies:");
    expect(region.querySelector('[data-stops-working="categorizations"]')).toHaveTextContent(
      "Categorizations (will stop working until changed): ABC",
    );
    expect(region.querySelector('[data-stops-working="kpi"]')).toHaveTextContent(
      "KPI tiles (will stop working until changed): Region (COUNT)",
    );
    expect(region.querySelector('[data-stops-working="crosstable"]')).toHaveTextContent(
      "Cross table (will stop working until changed)",
    );
    expect(region).not.toHaveTextContent("will be deleted on save");
    fireEvent.click(within(confirm).getByRole("button", { name: "Save & delete dependencies" }));
    await waitFor(() => expect(bridge.callsOf("SaveUpdatedDataSetup")).toHaveLength(1));
  });

  it("asks the question once per save, not again when the aggregation dialog saves", async () => {
    let bridge: FakeBridge | null = null;
    const attempts = [
      () => {
        bridge!.dispatch("id_column_contains_duplicate_values", [{ A1: 2 }]);
        throw new Error("id column contains duplicate values");
      },
      () => null,
    ];
    const changed = changeFile("/in/new.csv", { SaveUpdatedDataSetup: () => attempts.shift()!() });
    bridge = changed.bridge;
    const dialog = await changed.open();
    await waitFor(() => expect(within(dialog).getByTestId("import-preview")).toHaveTextContent("B2"));
    fireEvent.click(button(dialog, "Next"));
    await save(dialog);
    fireEvent.click(await screen.findByRole("button", { name: "Save & delete dependencies" }));
    const retry = await screen.findByTestId("retry-dialog");
    await waitFor(() => expect(screen.queryByTestId("confirm-dialog")).toBeNull());

    fireEvent.click(within(retry).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(bridge!.callsOf("SaveUpdatedDataSetup")).toHaveLength(2));
    expect(screen.queryByTestId("confirm-dialog")).toBeNull();
    const [, , aggregate, , , , missing] = bridge.callsOf("SaveUpdatedDataSetup")[1]!;
    expect([aggregate, missing]).toEqual([true, ["Region"]]);
    await waitFor(() => expect(screen.queryByTestId("import-dialog")).toBeNull());
  });
});

describe("import wizard refusals", () => {
  it("opens the retry dialog only for a refusal of its own save", async () => {
    let bridge: FakeBridge | null = null;
    const attempts = [
      () => {
        bridge!.dispatch("id_column_contains_duplicate_values", [{ A1: 2 }, "tok"]);
        throw new Error("id column contains duplicate values");
      },
    ];
    bridge = installFakeBridge({ GetDataFromCSV: () => NEW_FILE, SaveTulxFromImport: () => attempts.shift()!() });
    render(
      <MemoryRouter>
        <Providers>
          <ImportWizard
            path="/in/new.csv"
            time="01/02/2024 10:00:00"
            mode="new"
            initialSettings={initialImportSettings("/in/new.csv", "01/02/2024 10:00:00", "new", null)}
            sheets={[]}
            onClose={() => {}}
          />
        </Providers>
      </MemoryRouter>,
    );
    const dialog = screen.getByTestId("import-dialog");
    await waitFor(() => expect(within(dialog).getByTestId("import-preview")).toHaveTextContent("B2"));
    // A background update of the open project refuses its data: not this wizard's business.
    bridge.fire("id_column_contains_duplicate_values", { A1: 2 });
    bridge.fire("column_type_conversion_failed", { Sales: ["ten"] }, [["A1", "ten", "x"]]);
    expect(screen.queryByTestId("retry-dialog")).toBeNull();

    fireEvent.click(button(dialog, "Next"));
    await save(dialog);
    const retry = await screen.findByTestId("retry-dialog");
    expect(within(retry).getByText("Data aggregation")).toBeInTheDocument();
  });
});
