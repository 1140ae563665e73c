import { configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { MemoryRouter } from "react-router-dom";
import { installFakeBridge, type FakeBridge, type Handler } from "../../test/fakeBridge";
import { setBridge } from "../../bridge/transport";
import { Providers } from "../../frame/Root";
import { ToastArea } from "../../shared/components/ToastArea";
import { initialImportSettings } from "../../domain/importOptions";
import { toast } from "../../shared/toast";
import { fakeLayout } from "../../shared/grid/testing";
import { ImportWizard } from "./ImportWizard";

vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

afterEach(() => {
  setBridge(null);
  toast.clear();
});

const CSV = [
  ["ItemID", "Sales", "Group"],
  ["A1", "10,5", "x"],
  ["B2", "20", "y"],
];

function open(
  path: string,
  handlers: Record<string, Handler>,
  sheets: string[] = [],
  stored: Partial<ReturnType<typeof initialImportSettings>> = {},
) {
  const bridge = installFakeBridge(handlers);
  const onClose = vi.fn();
  const settings = { ...initialImportSettings(path, "01/02/2024 10:00:00", "new", null), ...stored };
  if (sheets.length > 0) settings.sheet_name = sheets[0];
  render(
    <MemoryRouter>
      <Providers>
        <ImportWizard
          path={path}
          time="01/02/2024 10:00:00"
          mode="new"
          initialSettings={settings}
          sheets={sheets}
          onClose={onClose}
        />
        <ToastArea />
      </Providers>
    </MemoryRouter>,
  );
  return { bridge, onClose };
}

const dialog = () => screen.getByTestId("import-dialog");
const button = (name: string, within_: HTMLElement = dialog()) => within(within_).getByRole("button", { name });
const select = (id: string) => screen.getByTestId(id) as HTMLSelectElement;

async function toStage2() {
  await waitFor(() => expect(within(dialog()).getByTestId("import-preview")).toHaveTextContent("B2"));
  fireEvent.click(button("Next"));
  await within(dialog()).findByText("Stage 2/2");
}

/** The fake's refusal: emits the events, then fails as the backend does. */
function refuse(bridge: () => FakeBridge, events: [string, unknown[]][], text: string) {
  return () => {
    for (const [name, data] of events) bridge().dispatch(name, data);
    throw new Error(text);
  };
}

describe("import wizard", () => {
  it("previews a delimited file again when delimiter or encoding change, and tells a failure", async () => {
    let failing = false;
    const { bridge } = open("/in/items.csv", {
      GetDataFromCSV: (_p: string, delimiter: string) => {
        if (failing) throw new Error("quoting fault in row 3");
        return delimiter === ";" ? [["ItemID,Sales,Group"], ["A1,10,x"], ["B2,20,y"]] : CSV;
      },
    });
    // The semicolon yields one column that the comma splits alike in every line: the first guess
    // previews with the comma; the user can go back to the semicolon.
    await waitFor(() =>
      expect(bridge.callsOf("GetDataFromCSV")).toEqual([
        ["/in/items.csv", ";", "Windows-1252", 100],
        ["/in/items.csv", ",", "Windows-1252", 100],
      ]),
    );
    expect(within(dialog()).getByText("Stage 1/2")).toBeInTheDocument();
    expect(select("import-delimiter").value).toBe(",");
    await waitFor(() => expect(screen.getByTestId("import-preview").querySelectorAll("thead th")).toHaveLength(3));
    fireEvent.change(select("import-delimiter"), { target: { value: ";" } });
    await waitFor(() => expect(screen.getByTestId("import-preview").querySelectorAll("thead th")).toHaveLength(1));
    fireEvent.change(select("import-delimiter"), { target: { value: "," } });
    await waitFor(() => expect(screen.getByTestId("import-preview").querySelectorAll("thead th")).toHaveLength(3));
    failing = true;
    fireEvent.change(select("import-encoding"), { target: { value: "UTF-8" } });
    expect(await screen.findByText(/quoting fault in row 3\s*Try another delimiter\/encoding\./)).toBeInTheDocument();
    // The earlier preview stays.
    expect(screen.getByTestId("import-preview").querySelectorAll("thead th")).toHaveLength(3);
  });

  it("guesses the types, sends the import columns in file order and closes on success", async () => {
    const { bridge, onClose } = open("/in/items.CSV", { GetDataFromCSV: () => CSV });
    await toStage2();
    expect([select("type-ItemID").value, select("type-Sales").value, select("type-Group").value]).toEqual([
      "ID",
      "Number",
      "Text",
    ]);
    fireEvent.change(select("type-Group"), { target: { value: "Date" } });
    fireEvent.click(button("Save"));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const [path, options, aggregate, aggregations, useDefaults, token] = bridge.callsOf("SaveTulxFromImport")[0];
    expect([path, aggregate, aggregations, useDefaults, token]).toEqual(["/in/items.CSV", false, {}, false, ""]);
    expect(options).toMatchObject({
      file_type: "CSV",
      filename: "items.CSV",
      field_delimiter: ";",
      date_format: "dd-mm-yyyy",
      import_columns: [
        { Name: "ItemID", ColumnType: "ID" },
        { Name: "Sales", ColumnType: "Number" },
        { Name: "Group", ColumnType: "Date" },
      ],
    });
    expect(await screen.findByText("Data imported successfully")).toBeInTheDocument();
  });

  it("blocks saving without an ID or a Number column and names a combined ID column", async () => {
    open("/in/items.csv", { GetDataFromCSV: () => CSV });
    await toStage2();
    fireEvent.change(select("type-ItemID"), { target: { value: "Text" } });
    fireEvent.change(select("type-Sales"), { target: { value: "Text" } });
    expect(screen.getByText("Data must have at least one ID column.")).toBeInTheDocument();
    expect(screen.getByText("Data must have at least one number column.")).toBeInTheDocument();
    expect(button("Save")).toBeDisabled();
    fireEvent.change(select("type-ItemID"), { target: { value: "ID" } });
    fireEvent.change(select("type-Group"), { target: { value: "ID" } });
    fireEvent.change(select("type-Sales"), { target: { value: "Number" } });
    expect(
      screen.getByText('Multiple ID columns will have their values combined in a new column: "ItemID_Group".'),
    ).toBeInTheDocument();
    expect(button("Save")).toBeEnabled();
  });

  it("retries after repeated IDs with aggregation, then after failed conversions with defaults, on the same token", async () => {
    let bridge: FakeBridge | null = null;
    const attempts = [
      refuse(
        () => bridge!,
        [["id_column_contains_duplicate_values", [{ A1: 2 }, "tok-1"]]],
        "duplicate values in ID column",
      ),
      refuse(
        () => bridge!,
        [["column_type_conversion_failed", [{ Sales: ["ten"] }, [["A1", "ten", "x"]], "tok-1"]]],
        "could not convert values",
      ),
      () => null,
    ];
    bridge = open("/in/items.csv", {
      GetDataFromCSV: () => CSV,
      SaveTulxFromImport: () => attempts.shift()!(),
    }).bridge;
    await toStage2();
    fireEvent.click(button("Save"));

    const retry = await screen.findByTestId("retry-dialog");
    expect(within(retry).getByText("Data aggregation")).toBeInTheDocument();
    // Repeated IDs are a question the dialog asks, not a failed import.
    await waitFor(() => expect(screen.queryByTestId("import-saving")).toBeNull());
    expect(toast.current()).toEqual([]);
    expect(within(retry).queryByText("ItemID")).toBeNull(); // the one ID column is the key
    fireEvent.click(button("View duplicate values", retry));
    const dups = await screen.findByTestId("duplicates-dialog");
    expect(within(dups).getByText("ItemID")).toBeInTheDocument();
    expect(dups.querySelector('[data-duplicate="A1"]')).toHaveTextContent("A12");
    fireEvent.click(within(dups).getAllByRole("button", { name: "Close" }).at(-1)!);
    await waitFor(() => expect(screen.queryByTestId("duplicates-dialog")).toBeNull());
    fireEvent.click(button("Save", retry));

    const conversion = await screen.findByText("Column type conversion failed");
    const retry2 = screen.getByTestId("retry-dialog");
    expect(conversion).toBeInTheDocument();
    expect(button("Save", retry2)).toBeDisabled();
    fireEvent.click(button("Use default values", retry2));
    await waitFor(() => expect(bridge.callsOf("SaveTulxFromImport")).toHaveLength(3));

    const calls = bridge.callsOf("SaveTulxFromImport");
    expect(calls[0].slice(2)).toEqual([false, {}, false, ""]);
    expect(calls[1].slice(2)).toEqual([true, { Sales: "SUM", Group: "FIRST" }, false, "tok-1"]);
    expect(calls[2].slice(2)).toEqual([true, { Sales: "SUM", Group: "FIRST" }, true, "tok-1"]);
  });

  it("enables Save on the conversion step once a type changed there, and saves with that type", async () => {
    let bridge: FakeBridge | null = null;
    const attempts = [
      refuse(
        () => bridge!,
        [
          [
            "column_type_conversion_failed",
            [
              { Sales: ["ten"] },
              [
                ["A1", "ten", "x"],
                ["B2", "", "y"],
              ],
              "t",
              { rows: 2, cells: { Sales: 2 } },
              ["ItemID", "Sales", "Group"],
            ],
          ],
        ],
        "conversion",
      ),
      () => null,
    ];
    const restore = fakeLayout();
    onTestFinished(restore);
    bridge = open("/in/items.csv", { GetDataFromCSV: () => CSV, SaveTulxFromImport: () => attempts.shift()!() }).bridge;
    await toStage2();
    fireEvent.click(button("Save"));
    const retry = await screen.findByTestId("retry-dialog");
    expect(retry.querySelector("[data-failing]")).toHaveTextContent("ten");
    expect(within(retry).getByText("No value")).toBeInTheDocument();
    fireEvent.change(within(retry).getByTestId("conversion-type-Sales"), { target: { value: "Text" } });
    fireEvent.change(within(retry).getByTestId("conversion-type-Sales"), { target: { value: "Number" } });
    fireEvent.change(within(retry).getByTestId("conversion-type-Sales"), { target: { value: "Text" } });
    fireEvent.click(button("Save", retry));
    await waitFor(() => expect(bridge.callsOf("SaveTulxFromImport")).toHaveLength(2));
    const [, options, aggregate, , useDefaults, token] = bridge.callsOf("SaveTulxFromImport")[1];
    expect((options as { import_columns: unknown[] }).import_columns).toContainEqual({
      Name: "Sales",
      ColumnType: "Text",
    });
    expect([aggregate, useDefaults, token]).toEqual([false, false, "t"]);
  });

  it("reads a column typed Date by hand in the format its values show", async () => {
    const timed = [
      ["ItemID", "Sales", "Flown"],
      ["A1", "10", "2001-01-01 00:01:00"],
      ["B2", "20", "2001-12-31 23:59:00"],
    ];
    const { bridge } = open("/in/flights.csv", { GetDataFromCSV: () => timed, SaveTulxFromImport: () => null });
    await toStage2();
    // The time makes the guess Text, and the format stays the default.
    expect(select("type-Flown").value).toBe("Text");
    expect(select("date-format").value).toBe("dd-mm-yyyy");
    fireEvent.change(select("type-Flown"), { target: { value: "Date" } });
    expect(select("date-format").value).toBe("yyyy-mm-dd");
    fireEvent.click(button("Save"));
    await waitFor(() => expect(bridge.callsOf("SaveTulxFromImport")).toHaveLength(1));
    expect(bridge.callsOf("SaveTulxFromImport")[0][1]).toMatchObject({ date_format: "yyyy-mm-dd" });
  });

  it("names the date format when dates failed, and saves with the format chosen there", async () => {
    let bridge: FakeBridge | null = null;
    const dated = [
      ["ItemID", "Sales", "Since"],
      ["A1", "10", "2023-12-31"],
      ["B2", "20", "2024-01-02"],
    ];
    const attempts = [
      refuse(
        () => bridge!,
        [["column_type_conversion_failed", [{ Since: ["2023-12-31", "2024-01-02"] }, dated.slice(1), "t"]]],
        "conversion",
      ),
      () => null,
    ];
    const restore = fakeLayout();
    onTestFinished(restore);
    bridge = open("/in/items.csv", {
      GetDataFromCSV: () => dated,
      SaveTulxFromImport: () => attempts.shift()!(),
    }).bridge;
    await waitFor(() => expect(within(dialog()).getByTestId("import-preview")).toHaveTextContent("B2"));
    fireEvent.click(button("Next"));
    await within(dialog()).findByText("Stage 2/2");
    // The guess took the layout it recognised; make the file's format wrong to have it refused.
    expect(select("date-format").value).toBe("yyyy-mm-dd");
    fireEvent.change(select("date-format"), { target: { value: "dd-mm-yyyy" } });
    fireEvent.click(button("Save"));
    const retry = await screen.findByTestId("retry-dialog");
    const hint = within(retry).getByTestId("date-format-hint");
    expect(hint).toHaveTextContent('The dates in "Since" do not match the date format DD-MM-YYYY.');
    expect(hint).toHaveTextContent("They read as YYYY-MM-DD.");
    expect(button("Save", retry)).toBeDisabled();
    fireEvent.change(within(retry).getByTestId("retry-date-format"), { target: { value: "yyyy-mm-dd" } });
    fireEvent.click(button("Save", retry));
    await waitFor(() => expect(bridge.callsOf("SaveTulxFromImport")).toHaveLength(2));
    const [, options] = bridge.callsOf("SaveTulxFromImport")[1];
    expect(options).toMatchObject({ date_format: "yyyy-mm-dd" });
  });

  it.each([
    { values: ["261,96", "1.234,56"], stored: [".", ","], proposed: [",", "."] },
    { values: ["1,234.56", "7"], stored: [",", "."], proposed: [".", ","] },
    { values: ["12", "7"], stored: [",", "."], proposed: [",", "."] },
    { values: ["219,582", "7"], stored: [".", ","], proposed: [".", ","] },
  ])(
    "proposes the separators the Number values $values show, else keeps $stored",
    async ({ values, stored, proposed }) => {
      const preview = [
        ["ItemID", "Sales", "Group"],
        ["A1", values[0], "x"],
        ["B2", values[1], "y"],
      ];
      open("/in/items.csv", { GetDataFromCSV: () => preview }, [], {
        decimal_separator: stored[0],
        thousand_separator: stored[1],
      });
      await toStage2();
      expect(select("type-Sales").value).toBe("Number");
      expect([select("decimal-separator").value, select("thousand-separator").value]).toEqual(proposed);
    },
  );

  it("tells when numbers are written with the other decimal separator, and saves with the one chosen there", async () => {
    let bridge: FakeBridge | null = null;
    const advice =
      'The Number column "Sales" (2 cells) holds numbers written with the decimal separator "Comma ," and the ' +
      'thousand separator "Period .". Choose Decimal separator "Comma ," in the data format and save again: ' +
      "default values would set these cells to 0.";
    const preview = [
      ["ItemID", "Sales", "Group"],
      ["A1", "219,582", "x"],
      ["B2", "7", "y"],
    ];
    const attempts = [
      refuse(
        () => bridge!,
        [
          [
            "column_type_conversion_failed",
            [
              { Sales: ["219,582"] },
              [["A1", "219,582", "x"]],
              "t",
              { rows: 1, cells: { Sales: 1 } },
              ["ItemID", "Sales", "Group"],
              advice,
            ],
          ],
        ],
        "failed to convert data in columns to column type",
      ),
      () => null,
    ];
    const restore = fakeLayout();
    onTestFinished(restore);
    bridge = open("/in/items.csv", {
      GetDataFromCSV: () => preview,
      SaveTulxFromImport: () => attempts.shift()!(),
    }).bridge;
    await toStage2();
    fireEvent.click(button("Save"));
    const retry = await screen.findByTestId("retry-dialog");
    expect(within(retry).getByTestId("decimal-separator-hint")).toHaveTextContent(advice);
    expect(button("Save", retry)).toBeDisabled();
    fireEvent.change(within(retry).getByTestId("retry-decimal-separator"), { target: { value: "," } });
    fireEvent.click(button("Save", retry));
    await waitFor(() => expect(bridge.callsOf("SaveTulxFromImport")).toHaveLength(2));
    const [, options, , , useDefaults, token] = bridge.callsOf("SaveTulxFromImport")[1];
    expect(options).toMatchObject({ decimal_separator: ",", thousand_separator: "." });
    expect([useDefaults, token]).toEqual([false, "t"]);
  });

  it("shows no error when the save dialog was cancelled, and other errors as toasts", async () => {
    const answers = ["import cancelled", "something went wrong while creating database tables"];
    const { onClose } = open("/in/items.csv", {
      GetDataFromCSV: () => CSV,
      SaveTulxFromImport: () => {
        throw new Error(answers.shift());
      },
    });
    await toStage2();
    fireEvent.click(button("Save"));
    await waitFor(() => expect(button("Save")).toBeEnabled());
    expect(screen.queryByText("import cancelled")).toBeNull();
    fireEvent.click(button("Save"));
    expect(await screen.findByText("something went wrong while creating database tables")).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("opens a one-sheet workbook at the column stage without a way back", async () => {
    const { bridge } = open("/in/stock.xlsx", { GetDataFromXLSX: () => CSV }, ["Stock"]);
    await within(dialog()).findByText("Stage 2/2");
    expect(button("Previous")).toBeDisabled();
    await waitFor(() => expect(bridge.callsOf("GetDataFromXLSX")).toEqual([["/in/stock.xlsx", "Stock", 100]]));
    // A workbook offers the date format only.
    expect(screen.queryByTestId("thousand-separator")).toBeNull();
    expect(screen.getByTestId("date-format")).toBeInTheDocument();
  });

  it("asks before leaving without saving", async () => {
    const { onClose } = open("/in/items.csv", { GetDataFromCSV: () => CSV });
    await waitFor(() => expect(screen.getByTestId("import-preview")).toHaveTextContent("B2"));
    // Escape on a select closes its list only.
    fireEvent.keyDown(select("import-delimiter"), { key: "Escape" });
    expect(screen.queryByTestId("confirm-dialog")).toBeNull();
    fireEvent.keyDown(dialog(), { key: "Escape" });
    const confirm = await screen.findByTestId("confirm-dialog");
    expect(within(confirm).getByText("Are you sure you want to leave data import without saving?")).toBeInTheDocument();
    fireEvent.click(within(confirm).getByRole("button", { name: "Exit without saving" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
  });
});
