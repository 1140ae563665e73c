import { configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderLoaded } from "../../test/screen";
import { setBridge } from "../../bridge/transport";
import type { legacy } from "../../bridge/records";
import SimulationView from "./index";
import { ADJ, project, simSettings } from "../../test/simulationProject";

// Whole screens: a busy machine needs more than the defaults.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only
afterEach(() => setBridge(null));

const MATRIX: legacy.XmlElementTypeMatrixFormula = {
  Name: "Price Matrix",
  Type: "SingleDataset",
  ReplacesColumn: "UnitPrice",
  ForeignBucketID: "",
  ForeignBucketColumn: "Region",
  MainBucketColumn: "Class",
  ForeignPriority: [],
  Cells: [{ MainCategory: "A", ForeignCategory: "North", Value: "5" }],
  UseOwnDrilldown: false,
  LabelGroups: [],
};

function start() {
  const adj = { ...ADJ, name: "Price Matrix" };
  const p = project(
    simSettings({ adjustment_columns: [adj], primary_adjustment_column_to_edit: adj.name }),
    {
      GetDistinctColumnValues: (c: string) => (c === "Class" ? ["B", "A"] : ["South", "North"]),
    },
    [MATRIX],
  );
  renderLoaded("/simulation", <SimulationView />);
  return p;
}

describe("matrix simulation column", () => {
  it("shows the matrix by main and vertical values, and clearing a cell removes it", async () => {
    const { bridge } = start();
    const section = await screen.findByTestId("matrix-section-primary");
    await within(section).findByTestId("matrix-grid");
    expect(within(section).getByTestId("matrix-axes")).toHaveTextContent("Vertical: Region · Horizontal: Class");
    const cols = within(section)
      .getAllByTestId(/^matrix-col-/)
      .map((c) => c.textContent);
    expect(cols).toEqual(["A", "B"]);
    const cell = within(section).getByTestId("cell-A::North") as HTMLInputElement;
    expect(cell.value).toBe("5");
    fireEvent.mouseDown(cell);
    fireEvent.change(cell, { target: { value: "" } });
    fireEvent.blur(cell);
    fireEvent.click(within(section).getByTestId("matrix-save"));
    await waitFor(() => expect(bridge.callsOf("UpdateMatrixFormula")).toHaveLength(1));
    expect(bridge.callsOf("UpdateMatrixFormula")[0][0]).toMatchObject({
      Name: "Price Matrix",
      Cells: [],
      LabelGroups: [],
    });
  });

  it("with unsaved matrix changes, Run Simulation saves the matrix and then runs", async () => {
    const { bridge } = start();
    const section = await screen.findByTestId("matrix-section-primary");
    const cell = (await within(section).findByTestId("cell-B::South")) as HTMLInputElement;
    fireEvent.mouseDown(cell);
    fireEvent.change(cell, { target: { value: "7" } });
    fireEvent.blur(cell);
    await waitFor(() => expect(screen.getByTestId("run-simulation")).not.toBeDisabled());
    const before = bridge.calls.length;
    fireEvent.click(screen.getByTestId("run-simulation"));
    await waitFor(() => expect(screen.getByTestId("run-simulation")).toHaveTextContent("Simulation Complete"));
    const order = bridge.calls.slice(before).map((c) => c.method);
    const saved = order.indexOf("UpdateMatrixFormula");
    expect(saved).toBeGreaterThanOrEqual(0);
    expect(order.indexOf("GetSimulationTotal")).toBeGreaterThan(saved);
    expect(bridge.callsOf("UpdateMatrixFormula")[0][0]).toMatchObject({
      Cells: [
        { MainCategory: "A", ForeignCategory: "North", Value: "5" },
        { MainCategory: "B", ForeignCategory: "South", Value: "7" },
      ],
    });
  });
});
