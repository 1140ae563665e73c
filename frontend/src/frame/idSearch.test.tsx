import { act, configure, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { renderLoaded } from "../test/screen";
import { setBridge } from "../bridge/transport";
import { SlicerBar } from "../views/slicers/SlicerBar";
import DataGridView from "../views/datagrid/DataGridView";

// The slicer bar and the grid together, as the frame shows them; a busy machine needs time.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only

afterEach(() => setBridge(null));

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Sales", type: "Number" },
];

function project() {
  return installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({
      OverviewSettings: { content: "Item", aggregation: "COUNT" },
      DataViewSettings: { decimals: false, sort_column: "", sort_direction: "asc", wrap_column_headers: false },
    }),
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
  });
}

describe("ID search box over the grid", () => {
  const idTarget = (args: unknown[]) =>
    ((args[7] as { Column?: { Name: string }; Target?: string[] }[]) ?? []).find((c) => c.Column?.Name === "Item")
      ?.Target?.[0];

  it("keeps every keystroke while the page is busy, asks once for the final text and shows only the newest answer", async () => {
    const slow: (() => void)[] = [];
    const bridge = project();
    bridge.handlers.GetData = (...args: unknown[]) => {
      const text = idTarget(args) ?? "";
      const answer = {
        columns: [],
        rows: [],
        row_count: text === "" ? 7 : text.length,
        total_row_count: 1234,
        column_totals: {},
        column_type_map: {},
      };
      // the first search answers last
      if (text === "IT") return new Promise((resolve) => slow.push(() => resolve(answer)));
      return answer;
    };
    renderLoaded(
      "/data",
      <>
        <SlicerBar />
        <DataGridView />
      </>,
    );
    expect(await screen.findByText("Showing 7 of 1.234")).toBeInTheDocument();
    bridge.fire("add_load");
    const box = screen.getByTestId("id-search");
    for (const text of ["I", "IT"]) fireEvent.change(box, { target: { value: text } });
    await waitFor(() => expect(bridge.callsOf("GetData").some((a) => idTarget(a) === "IT")).toBe(true));
    for (const text of ["ITE", "ITEM", "ITEM0", "ITEM01"]) {
      expect(box).not.toBeDisabled();
      fireEvent.change(box, { target: { value: text } });
      expect(box).toHaveValue(text);
    }
    expect(await screen.findByText("Showing 6 of 1.234")).toBeInTheDocument();
    act(() => slow.forEach((answer) => answer()));
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.getByText("Showing 6 of 1.234")).toBeInTheDocument();
    const searched = bridge.callsOf("GetData").map(idTarget);
    expect(searched.filter((t) => t !== "")).toEqual(["IT", "ITEM01"]);
  });
});
