import { configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type Handler } from "../../test/fakeBridge";
import { setBridge } from "../../bridge/transport";
import { renderLoaded } from "../../test/screen";
import { ToastArea } from "../../shared/components/ToastArea";
import { useSlicers } from "../../state/Slicers";
import { toast } from "../../shared/toast";
import { ExportDialog } from "./ExportDialog";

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
];
const SLICER = {
  LogicOperator: "AND",
  Column: { Name: "Group", ColumnType: "Text" },
  CompareType: "equal",
  Target: ["x"],
};
// The grid's ID search, empty: the export sends what the grid sends.
const ID_SEARCH = {
  LogicOperator: "AND",
  Column: { Name: "Item", ColumnType: "ID" },
  CompareType: "Contains",
  Target: [""],
};
const TOP = { sort_direction: "desc" as const, sort_column: { name: "Sales", type: "Number" }, limit: 5 };

function WithLimitSlicer() {
  const { addLimitSlicer } = useSlicers();
  useEffect(() => addLimitSlicer(TOP), [addLimitSlicer]);
  return null;
}

async function openDialog(settings: Record<string, unknown>, handlers: Record<string, Handler> = {}, limit = false) {
  const bridge = installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetSettings: () => ({ ShownColumnsSetting: [{ name: "Sales", type: "Number" }], ...settings }),
    GetOtherSlicerCriteriaFromSession: () => [SLICER],
    ...handlers,
  });
  const onClose = vi.fn();
  renderLoaded(
    "/data",
    <>
      {limit && <WithLimitSlicer />}
      <ExportDialog open onClose={onClose} />
      <ToastArea />
    </>,
  );
  const dialog = await screen.findByTestId("export-dialog");
  await waitFor(() => expect(within(dialog).getByTestId("export-excluded")).toHaveTextContent("Group"));
  return { bridge, onClose, dialog };
}

const names = (list: HTMLElement) =>
  [...list.querySelectorAll("[data-column]")].map((e) => e.getAttribute("data-column"));

describe("export dialog", () => {
  it.each([
    [{}, ";", "UTF-8"],
    [{ ImportEncoding: "Windows-1252", ImportFieldDelimiter: "\t" }, "\t", "Windows-1252"],
  ])("proposes the project's import delimiter and encoding: %j", async (settings, delimiter, encoding) => {
    const { dialog } = await openDialog(settings);
    fireEvent.click(within(dialog).getByRole("tab", { name: "CSV" }));
    expect((within(dialog).getByTestId("export-delimiter") as HTMLSelectElement).value).toBe(delimiter);
    expect((within(dialog).getByTestId("export-encoding") as HTMLSelectElement).value).toBe(encoding);
  });

  it("moves columns between the lists; the links follow the search as documented", async () => {
    const { dialog } = await openDialog({});
    const excluded = within(dialog).getByTestId("export-excluded");
    const included = within(dialog).getByTestId("export-included");
    expect(names(included)).toEqual(["Sales"]);
    expect(names(excluded)).toEqual(["Item", "Group", "Stock"]);
    fireEvent.change(within(dialog).getByLabelText("Search"), { target: { value: "s" } });
    expect(names(excluded)).toEqual(["Stock"]);
    fireEvent.click(within(dialog).getByText("Select all"));
    fireEvent.change(within(dialog).getByLabelText("Search"), { target: { value: "" } });
    expect(names(included)).toEqual(["Sales", "Stock"]);
    fireEvent.click(excluded.querySelector('[data-column="Item"]')!);
    expect(names(included)).toEqual(["Sales", "Stock", "Item"]);
    fireEvent.change(within(dialog).getByLabelText("Search"), { target: { value: "item" } });
    fireEvent.click(within(dialog).getByText("Deselect all"));
    expect(names(included)).toEqual([]);
    expect(within(dialog).getByRole("button", { name: "Export" })).toBeDisabled();
  });

  it.each([
    ["Excel", true, false, "ExportExcel", [["Sales"], [ID_SEARCH, SLICER]]],
    ["Excel", true, true, "ExportExcelWithLimitSlicer", [["Sales"], [ID_SEARCH, SLICER], TOP]],
    ["Excel", false, true, "ExportExcel", [["Sales"], []]],
    ["CSV", true, true, "ExportCSVWithLimitSlicer", [";", "UTF-8", ["Sales"], [ID_SEARCH, SLICER], TOP]],
    ["CSV", false, true, "ExportCSV", [";", "UTF-8", ["Sales"], []]],
  ])("%s with slicers %s and a limit slicer %s calls %s", async (tab, apply, limit, op, args) => {
    const { bridge, dialog, onClose } = await openDialog({}, {}, limit);
    await waitFor(() => expect(bridge.callsOf("GetOtherSlicerCriteriaFromSession")).not.toHaveLength(0));
    fireEvent.click(within(dialog).getByRole("tab", { name: tab }));
    if (!apply) fireEvent.click(within(dialog).getByLabelText("Apply current slicers to exported data"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Export" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(bridge.calls.filter((c) => c.method.startsWith("Export"))).toEqual([{ method: op, args }]);
  });

  it("keeps the dialog open and shows the error when the export fails", async () => {
    const { dialog, onClose } = await openDialog(
      {},
      {
        ExportExcel: () => {
          throw new Error("text over 32767 characters");
        },
      },
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Export" }));
    expect(await screen.findByText("text over 32767 characters")).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
  });
});
