// Tooltips of several lines show each line on its own.

import { fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../bridge/transport";
import { Providers } from "../../frame/Root";
import { installFakeBridge } from "../../test/fakeBridge";
import { ColumnEditor } from "./ColumnEditor";
import { fromColumns } from "./editableColumns";
import { RetryDialog } from "./RetryDialog";

afterEach(() => setBridge(null));

function inTheme(ui: React.ReactNode) {
  installFakeBridge();
  render(
    <MemoryRouter>
      <Providers>{ui}</Providers>
    </MemoryRouter>,
  );
}

/** The shown tooltip's text and whether its line breaks are kept. */
async function shownTip() {
  const tip = await screen.findByRole("tooltip");
  const box = tip.querySelector<HTMLElement>(".MuiTooltip-tooltip")!;
  return { text: box.textContent, breaks: ["pre-line", "pre-wrap", "pre"].includes(getComputedStyle(box).whiteSpace) };
}

describe("tooltips of several lines", () => {
  it("the retry dialog's default values", async () => {
    inTheme(
      <RetryDialog
        open
        refusal={{
          repeated: null,
          failures: { Sales: ["ten"] },
          failedRows: [],
          rowColumns: [],
          totalRows: null,
          advice: null,
        }}
        columns={[{ name: "Sales", type: "Number" }]}
        aggregations={{}}
        onAggregationChange={vi.fn()}
        onTypeChange={vi.fn()}
        onSave={vi.fn()}
        onCancel={vi.fn()}
      />,
    );
    fireEvent.mouseOver(screen.getByRole("button", { name: "Use default values" }));
    expect(await shownTip()).toEqual({
      text: "Click to use default values for failing cells.\nNumber columns: 0 \nDate columns: 01-01-1901",
      breaks: true,
    });
  });

  it("a used column's type change in the column editor", async () => {
    inTheme(
      <ColumnEditor
        columns={fromColumns([
          { name: "Item", type: "ID" },
          { name: "Sales", type: "Text" },
        ]).map((c) => (c.name === "Sales" ? { ...c, loadedType: "Number" } : c))}
        onChange={vi.fn()}
        examples={{}}
        hasRows
        columnUse={(n) => ({ formulaColumns: false, categorizations: n === "Sales" })}
      />,
    );
    fireEvent.mouseOver(screen.getByDisplayValue("Sales"));
    expect(await shownTip()).toEqual({
      text:
        "One or more Categorizations require Sales to be type:Number. \n" +
        "Changing this type will result in the deletion of dependant Categorizations on save.",
      breaks: true,
    });
  });
});
