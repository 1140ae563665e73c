import { useState } from "react";
import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { cellValue, mergePriority, setCell, zeroCells, type MatrixCell } from "./cells";
import { MatrixGrid } from "./MatrixGrid";

const c = (m: string, f: string, v: string): MatrixCell => ({ MainCategory: m, ForeignCategory: f, Value: v });

describe("cells", () => {
  const cells = [c("A", "X", "1"), c("B", "X", "2")];

  it.each([
    ["replaces in place", "A", "X", "9", [c("A", "X", "9"), c("B", "X", "2")]],
    ["appends a new pair", "A", "Y", "3", [c("A", "X", "1"), c("B", "X", "2"), c("A", "Y", "3")]],
    ["removes on empty", "A", "X", "", [c("B", "X", "2")]],
    ["ignores removing a missing pair", "C", "X", "", cells],
  ])("set cell %s", (_name, m, f, v, expected) => {
    expect(setCell(cells, m, f, v)).toEqual(expected);
    expect(cells).toHaveLength(2);
  });

  it("reads a missing cell as empty", () => {
    expect(cellValue(cells, "B", "X")).toBe("2");
    expect(cellValue(cells, "B", "Y")).toBe("");
  });

  it("builds zero cells with the vertical value major", () => {
    expect(
      zeroCells(["A", "B", "C"], ["X", "Y"]).map((x) => `${x.MainCategory}${x.ForeignCategory}${x.Value}`),
    ).toEqual(["AX0", "BX0", "CX0", "AY0", "BY0", "CY0"]);
  });

  it.each([
    [
      ["Q", "P"],
      ["P", "Q", "R"],
      ["Q", "P", "R"],
    ],
    [
      ["Q", "P", "Z"],
      ["P", "Q"],
      ["Q", "P"],
    ],
    [[], ["P", "Q"], ["P", "Q"]],
    [["P"], [], ["P"]],
  ])("merges priority %j with fetched %j", (current, fetched, expected) => {
    expect(mergePriority(current, fetched)).toEqual(expected);
  });
});

function Harness({ initial, noValueRow = false }: { initial: MatrixCell[]; noValueRow?: boolean }) {
  const [cells, setCells] = useState(initial);
  return (
    <>
      <MatrixGrid
        mains={["A", "B"]}
        foreigns={["X", "Y"]}
        cells={cells}
        onCellsChange={setCells}
        noValueRow={noValueRow}
      />
      <pre data-testid="state">{cells.map((x) => `${x.MainCategory}${x.ForeignCategory}=${x.Value}`).join(" ")}</pre>
    </>
  );
}

const state = () => screen.getByTestId("state").textContent;

describe("matrix grid", () => {
  it("types into one cell, or into every cell of a selection", () => {
    render(<Harness initial={zeroCells(["A", "B"], ["X", "Y"])} />);
    // a value is stored when the cell is left
    const type = (key: string, value: string) => {
      fireEvent.change(screen.getByTestId(`cell-${key}`), { target: { value } });
      fireEvent.blur(screen.getByTestId(`cell-${key}`));
    };
    fireEvent.mouseDown(screen.getByTestId("cell-A::X"));
    type("A::X", "5");
    expect(state()).toBe("AX=5 BX=0 AY=0 BY=0");
    fireEvent.mouseDown(screen.getByTestId("cell-B::Y"), { ctrlKey: true });
    type("B::Y", "7");
    expect(state()).toBe("AX=7 BX=0 AY=0 BY=7");
    expect(screen.getByTestId("cell-A::X")).toHaveValue("7");
    // A plain click outside the selection selects that cell alone; emptying removes it.
    fireEvent.mouseDown(screen.getByTestId("cell-B::X"));
    type("B::X", "");
    expect(state()).toBe("AX=7 AY=0 BY=7");
  });

  it("a Ctrl or Cmd press on a selected cell takes just that cell out, in the browser's order of events", async () => {
    render(<Harness initial={zeroCells(["A", "B"], ["X", "Y"])} />);
    const press = (key: string, modifier: object = {}) => {
      const cell = screen.getByTestId(`cell-${key}`);
      fireEvent.mouseDown(cell, modifier);
      act(() => cell.focus());
      fireEvent.mouseUp(cell, modifier);
      fireEvent.click(cell, modifier);
    };
    press("A::X");
    press("B::X", { ctrlKey: true });
    press("B::Y", { metaKey: true });
    press("B::X", { ctrlKey: true });
    fireEvent.change(screen.getByTestId("cell-A::X"), { target: { value: "5" } });
    fireEvent.blur(screen.getByTestId("cell-A::X"));
    expect(state()).toBe("AX=5 BX=0 AY=0 BY=5");
    // a focus by keyboard into a cell outside the selection ends it
    act(() => screen.getByTestId("cell-A::Y").focus());
    fireEvent.change(screen.getByTestId("cell-A::X"), { target: { value: "7" } });
    fireEvent.blur(screen.getByTestId("cell-A::X"));
    expect(state()).toBe("AX=7 BX=0 AY=0 BY=5");
  });

  it("names each cell by its column and row", () => {
    render(<Harness initial={[]} noValueRow />);
    expect(screen.getByLabelText("B / Y")).toBe(screen.getByTestId("cell-B::Y"));
    expect(screen.getByLabelText("A / No Value")).toBe(screen.getByTestId("cell-A::"));
  });

  it.each([
    ["matrix-corner", "AX=4 BX=4 AY=4 BY=4 A=4 B=4"],
    ["matrix-col-B", "AX=0 BX=4 AY=0 BY=4 B=4"],
  ])("bulk fill from %s covers the no-value row too", (trigger, expected) => {
    render(<Harness initial={zeroCells(["A", "B"], ["X", "Y"])} noValueRow />);
    fireEvent.click(screen.getByTestId(trigger));
    fireEvent.change(screen.getByTestId("matrix-bulk-input"), { target: { value: "4" } });
    fireEvent.keyDown(screen.getByTestId("matrix-bulk-input"), { key: "Enter" });
    expect(state()).toBe(expected);
  });

  it("fills a row and the no-value row from their labels", () => {
    render(<Harness initial={[]} noValueRow />);
    fireEvent.click(screen.getByText("Y"));
    fireEvent.change(screen.getByTestId("matrix-bulk-input"), { target: { value: "2" } });
    fireEvent.keyDown(screen.getByTestId("matrix-bulk-input"), { key: "Enter" });
    expect(screen.queryByTestId("matrix-bulk-input")).toBeNull();
    fireEvent.click(screen.getByText("No Value"));
    // read in the project's number format (here the default): text that is no number is marked, not written
    fireEvent.change(screen.getByTestId("matrix-bulk-input"), { target: { value: "x" } });
    fireEvent.keyDown(screen.getByTestId("matrix-bulk-input"), { key: "Enter" });
    expect(state()).toBe("AY=2 BY=2");
    expect(screen.getByTestId("matrix-bulk-input")).toHaveAttribute("aria-invalid", "true");
    fireEvent.change(screen.getByTestId("matrix-bulk-input"), { target: { value: "1,000.5" } });
    expect(screen.getByTestId("matrix-bulk-input")).toHaveAttribute("aria-invalid", "false");
    fireEvent.keyDown(screen.getByTestId("matrix-bulk-input"), { key: "Enter" });
    expect(state()).toBe("AY=2 BY=2 A=1000.5 B=1000.5");
    // Escape closes a fill without writing it
    fireEvent.click(screen.getByText("X"));
    fireEvent.change(screen.getByTestId("matrix-bulk-input"), { target: { value: "9" } });
    fireEvent.keyDown(screen.getByTestId("matrix-bulk-input"), { key: "Escape" });
    expect(screen.queryByTestId("matrix-bulk-input")).toBeNull();
    expect(state()).toBe("AY=2 BY=2 A=1000.5 B=1000.5");
  });
});

describe("matrix grid with slicers and labels", () => {
  function Greyed() {
    const [cells, setCells] = useState<MatrixCell[]>([]);
    return (
      <>
        <MatrixGrid
          mains={["A", "B"]}
          foreigns={["X"]}
          cells={cells}
          onCellsChange={setCells}
          noValueRow
          greyed={(m) => m === "B"}
        />
        <pre data-testid="state">{cells.map((x) => `${x.MainCategory}${x.ForeignCategory}=${x.Value}`).join(" ")}</pre>
      </>
    );
  }

  it.each([
    ["matrix-corner", "AX=3 A=3"],
    ["matrix-col-B", "BX=3 B=3"],
  ])("a fill from %s skips greyed columns except a column's own fill", (trigger, expected) => {
    render(<Greyed />);
    fireEvent.click(screen.getByTestId(trigger));
    fireEvent.change(screen.getByTestId("matrix-bulk-input"), { target: { value: "3" } });
    fireEvent.keyDown(screen.getByTestId("matrix-bulk-input"), { key: "Enter" });
    expect(state()).toBe(expected);
  });

  const marked = () =>
    Array.from(document.querySelectorAll("[data-fill-target]"))
      .map((e) => e.getAttribute("data-testid"))
      .join(" ");

  it.each([
    ["matrix-corner", "cell-A::X cell-A::"],
    ["matrix-col-B", "cell-B::X cell-B::"],
    ["X", "cell-A::X"],
    ["No Value", "cell-A::"],
  ])("pointing at %s marks the cells its fill would write, and leaving unmarks them", (trigger, expected) => {
    render(<Greyed />);
    const header = screen.queryByTestId(trigger) ?? screen.getByText(trigger);
    expect(marked()).toBe("");
    fireEvent.mouseEnter(header);
    expect(marked()).toBe(expected);
    fireEvent.mouseLeave(header);
    expect(marked()).toBe("");
  });

  it("keeps the mark while the fill field is open and drops it when the field closes", () => {
    render(<Greyed />);
    fireEvent.mouseEnter(screen.getByTestId("matrix-col-A"));
    fireEvent.click(screen.getByTestId("matrix-col-A"));
    expect(marked()).toBe("cell-A::X cell-A::");
    fireEvent.keyDown(screen.getByTestId("matrix-bulk-input"), { key: "Escape" });
    expect(marked()).toBe("");
  });

  it("shows a label instead of the value when one is given", () => {
    render(
      <MatrixGrid
        mains={["A"]}
        foreigns={["X"]}
        cells={[c("A", "X", "5")]}
        cellLabel={(v) => (v === "5" ? { text: "Medium", background: "yellow", color: "#000" } : null)}
      />,
    );
    expect(screen.getByTestId("cell-A::X")).toHaveTextContent("Medium");
  });
});
