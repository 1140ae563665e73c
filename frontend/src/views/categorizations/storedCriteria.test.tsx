import { act, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { renderLoaded } from "../../test/screen";
import { setBridge } from "../../bridge/transport";
import { useColumns } from "../../frame/providers/Columns";
import { makeCriterion, type Criterion } from "../../domain/criteria";
import { CriterionRows } from "./CriterionRow";
import { SlicerEditor } from "../slicers/SlicerEditor";

vi.setConfig({ testTimeout: 20000 });
configure({ asyncUtilTimeout: 5000 });
afterEach(() => setBridge(null));

const COLUMNS = [
  { name: "Item", type: "ID" },
  { name: "Group", type: "Text" },
  { name: "Region", type: "Text" },
  { name: "Sales", type: "Number" },
];

const VALUES: Record<string, string[]> = { Group: ["North", "South"], Region: ["East", "West"] };

/** The column values the data holds ("ab" and "cd" are never among them), sent when the test says. */
function backend() {
  const waiting: (() => void)[] = [];
  const bridge = installFakeBridge({
    GetAllColumns: () => COLUMNS,
    GetImportColumns: () => COLUMNS,
    GetSettings: () => ({}),
    GetFixedSlicerCriteriaFromSession: () => [],
    GetOtherSlicerCriteriaFromSession: () => [],
    GetDistinctColumnValues: (col: string) => new Promise((resolve) => waiting.push(() => resolve(VALUES[col]))),
  });
  /** Answers every value request asked so far, and lets the page apply the answers. */
  const answer = async (count: number) => {
    await waitFor(() => expect(waiting.length).toBe(count));
    await act(async () => {
      for (const send of waiting.splice(0)) send();
    });
  };
  return { bridge, answer };
}

// Stored criteria whose targets the column's values do not hold: each must open as stored.
const STORED: [string, string, string[]][] = [
  ["Contains", "Contains", ["ab"]],
  ["Starts with", "StartsWith", ["ab"]],
  ["Ends with", "EndsWith", ["cd"]],
  ["Does not contain", "NotContains", ["ab"]],
  ["a typed value the data lacks", "Equal", ["North", "Typed"]],
  ["a value of a category without items", "NotEqual", ["Empty category"]],
];

/** Draws its content once the project's columns are there, so that the value requests are final. */
function Gate({ children }: { children: React.ReactNode }) {
  const { columns } = useColumns();
  return columns.length > 0 ? <>{children}</> : null;
}

let current: Criterion[] = [];
function Rows({ initial }: { initial: Criterion[] }) {
  const [list, setList] = useState(initial);
  current = list;
  return (
    <Gate>
      <CriterionRows criteria={list} columns={COLUMNS} onChange={setList} />
    </Gate>
  );
}

describe("stored criteria keep their targets", () => {
  it.each(STORED)("a custom category criterion with %s opens as stored", async (_kind, compare, targets) => {
    const { bridge, answer } = backend();
    const stored = makeCriterion({ name: "Group", type: "Text" }, compare, targets);
    renderLoaded("/categorizations", <Rows initial={[stored]} />);
    await answer(1);
    expect(bridge.callsOf("GetDistinctColumnValues")).toEqual([["Group"]]);
    expect(current).toEqual([stored]);
  });

  it("drops the targets the new column lacks after the user changes the column, once its values arrive", async () => {
    const { answer } = backend();
    renderLoaded(
      "/categorizations",
      <Rows
        initial={[
          makeCriterion({ name: "Group", type: "Text" }, "Contains", ["ab"]),
          makeCriterion({ name: "Group", type: "Text" }, "Equal", ["North"], "OR"),
        ]}
      />,
    );
    await answer(2);
    const [first] = screen.getAllByTestId("criterion-row");
    const combo = within(first).getAllByRole("combobox")[0];
    fireEvent.focus(combo);
    fireEvent.keyDown(combo, { key: "ArrowDown" });
    fireEvent.click(await screen.findByRole("option", { name: "Region" }));
    await waitFor(() => expect(current[0].Column).toEqual({ Name: "Region", ColumnType: "Text" }));
    // kept while the new column's values are not known yet
    expect(current[0].Target).toEqual(["ab"]);
    await answer(1);
    expect(current[0].Target).toEqual([]);
    // the other row is untouched
    expect(current[1].Target).toEqual(["North"]);
  });

  it.each(STORED)("the slicer dialog opens a criterion with %s as stored", async (_kind, compare, targets) => {
    const { answer } = backend();
    const stored = makeCriterion({ name: "Group", type: "Text" }, compare, targets);
    renderLoaded(
      "/data",
      <Gate>
        <SlicerEditor target={{ kind: "criterion", index: 0, criterion: stored }} onClose={() => undefined} />
      </Gate>,
    );
    await answer(1);
    expect(screen.getByTestId("slicer-summary").textContent).toContain(`{${targets.join(", ")}}`);
  });
});
