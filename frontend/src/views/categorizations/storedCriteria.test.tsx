import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { COLUMNS, Gate, STORED, valuesBackend as backend } from "../../test/storedCriteria";
import { renderLoaded } from "../../test/screen";
import { setBridge } from "../../bridge/transport";
import { makeCriterion, type Criterion } from "../../domain/criteria";
import { CriterionRows } from "./CriterionRow";

afterEach(() => setBridge(null));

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

  it("keeps the targets of a row that comes to show another criterion when one above it is deleted, as the first AND", async () => {
    const { answer } = backend();
    const kept = makeCriterion({ name: "Region", type: "Text" }, "Contains", ["cd"], "OR");
    renderLoaded(
      "/categorizations",
      <Rows initial={[makeCriterion({ name: "Group", type: "Text" }, "Contains", ["ab"]), kept]} />,
    );
    await answer(2);
    fireEvent.click(within(screen.getAllByTestId("criterion-row")[0]).getByLabelText("Delete"));
    await waitFor(() => expect(screen.getAllByTestId("criterion-row")).toHaveLength(1));
    await answer(1);
    expect(current).toEqual([{ ...kept, LogicOperator: "AND" }]);
  });
});
