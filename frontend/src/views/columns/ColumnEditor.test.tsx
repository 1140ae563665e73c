import { fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { ColumnEditor } from "./ColumnEditor";
import { fromColumns, missingColumns, type EditableColumn } from "./editableColumns";

function Harness({ used = [] as string[], hasRows = true }) {
  const [columns, setColumns] = useState<EditableColumn[]>(
    fromColumns([
      { name: "Item", type: "ID" },
      { name: "Sales", type: "Number" },
      { name: "Group", type: "Text" },
    ]),
  );
  const isUsed = (n: string) => used.includes(n);
  return (
    <>
      <ColumnEditor
        columns={columns}
        onChange={setColumns}
        examples={{ c0: "A1", c1: "10", c2: "x" }}
        hasRows={hasRows}
        columnUse={(n) => ({ formulaColumns: isUsed(n), categorizations: false })}
      />
      <output data-testid="missing">{missingColumns(columns, isUsed).join(",")}</output>
    </>
  );
}

const rows = () => [...document.querySelectorAll("[data-column-row]")] as HTMLElement[];
const nameField = (row: HTMLElement) => within(row).getByLabelText("Column name") as HTMLInputElement;

describe("column editor", () => {
  it("keeps the ID column while the data has rows and offers ID to no other column", () => {
    render(<Harness />);
    const [id, sales] = rows();
    expect(within(id).getByRole("button", { name: "Remove column" })).toBeDisabled();
    expect(within(id).getByTestId("column-type")).toBeDisabled();
    const idOption = within(sales).getByRole("option", { name: "ID" }) as HTMLOptionElement;
    expect(idOption.disabled).toBe(true);
    expect(screen.getByText("Example value")).toBeInTheDocument();
  });

  it("adds numbered new columns and removes an added one at once", () => {
    render(<Harness />);
    fireEvent.click(screen.getByRole("button", { name: "Add Column" }));
    fireEvent.click(screen.getByRole("button", { name: "Add Column" }));
    expect(rows().map((r) => nameField(r).value)).toEqual(["Item", "Sales", "Group", "New Column", "New Column 1"]);
    expect(screen.getByTestId("column-count")).toHaveTextContent("Showing 5 of 5");
    fireEvent.click(within(rows()[4]).getByRole("button", { name: "Remove column" }));
    expect(rows()).toHaveLength(4);
  });

  it("strikes a removed column through, offers undo, and counts a used one as missing", () => {
    render(<Harness used={["Sales"]} />);
    fireEvent.click(within(rows()[1]).getByRole("button", { name: "Remove column" }));
    expect(within(rows()[1]).getByText("removed")).toBeInTheDocument();
    expect(screen.getByTestId("missing")).toHaveTextContent("Sales");
    fireEvent.click(within(rows()[1]).getByRole("button", { name: "Undo remove" }));
    expect(screen.getByTestId("missing")).toHaveTextContent(/^$/);
    fireEvent.change(within(rows()[1]).getByTestId("column-type"), { target: { value: "Text" } });
    expect(screen.getByTestId("missing")).toHaveTextContent("Sales");
    fireEvent.click(within(rows()[1]).getByRole("button", { name: "Undo changes" }));
    expect(screen.getByTestId("missing")).toHaveTextContent(/^$/);
  });

  it("ignores brackets in names, marks names used twice and filters by the current name", () => {
    render(<Harness />);
    fireEvent.change(nameField(rows()[2]), { target: { value: "Gr[oup" } });
    expect(nameField(rows()[2]).value).toBe("Group");
    fireEvent.change(nameField(rows()[2]), { target: { value: " sales " } });
    expect(nameField(rows()[1])).toHaveAttribute("aria-invalid", "true");
    expect(nameField(rows()[2])).toHaveAttribute("aria-invalid", "true");
    fireEvent.change(screen.getByLabelText("Search columns"), { target: { value: "SAL" } });
    expect(rows()).toHaveLength(2);
    expect(screen.getByTestId("column-count")).toHaveTextContent("Showing 2 of 3");
  });
});
