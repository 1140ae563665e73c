import { act, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderLoaded, where } from "../../test/screen";
import { setBridge } from "../../bridge/transport";
import { useEditMode } from "../../state/EditMode";
import type { legacy, settings } from "../../bridge/records";
import SimulationView from "./index";
import { ADJ, kpi, project, simSettings } from "../../test/simulationProject";

// Whole screens: a busy machine needs more than the defaults.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only
afterEach(() => setBridge(null));

let edit: ReturnType<typeof useEditMode>;
function Probe() {
  edit = useEditMode();
  return null;
}

function draw() {
  renderLoaded(
    "/simulation",
    <>
      <Probe />
      <SimulationView />
    </>,
  );
}

async function pick(testId: string, option: string, within_: HTMLElement = document.body) {
  const combo = within(within(within_).getByTestId(testId)).getByRole("combobox");
  fireEvent.focus(combo);
  fireEvent.keyDown(combo, { key: "ArrowDown" });
  fireEvent.click(await screen.findByRole("option", { name: option }));
}

const lastSetting = (bridge: ReturnType<typeof project>["bridge"]) =>
  bridge
    .callsOf("UpdateSetting")
    .filter((c) => c[0] === "SimulationSettings")
    .at(-1)?.[1] as settings.SimulationSettings;

describe("simulation page", () => {
  it("creates the first simulation column as a copy of a formula column", async () => {
    const { bridge } = project(simSettings({ adjustment_columns: [], primary_adjustment_column_to_edit: "" }));
    draw();
    const card = await screen.findByTestId("first-column-card");
    await pick("copy-source", "Revenue", card);
    const name = within(card).getByTestId("new-name") as HTMLInputElement;
    expect(name.value).toBe("Revenue - New");
    // a name differing only in case from an existing column is in use
    fireEvent.change(name, { target: { value: "unitprice" } });
    expect(within(card).getByText("A column with that name already exists")).toBeInTheDocument();
    fireEvent.change(name, { target: { value: "Revenue - New" } });
    fireEvent.click(within(card).getByTestId("form-action"));
    await waitFor(() => expect(bridge.callsOf("RecalculateColumn")).toHaveLength(1));
    expect(bridge.callsOf("CreateCalculatedColumn")[0][0]).toMatchObject({
      Name: "Revenue - New",
      DefaultFormula: { FormulaString: "[UnitPrice]*[Qty]" },
    });
    await waitFor(() =>
      expect(lastSetting(bridge)).toMatchObject({
        primary_adjustment_column_to_edit: "Revenue - New",
        adjustment_columns: [
          {
            name: "Revenue - New",
            orig_name: "Revenue",
            slider_config: { enabled: true, min: 50, max: 100, step: 0.5 },
            kpi: { aggregation: "SUM", column: "", decimals: false },
          },
        ],
      }),
    );
  });

  it.each([
    { kind: "Formula", existing: "UnitPrice - New", matrixUpdated: false },
    { kind: "Matrix Formula", existing: "Price Matrix", matrixUpdated: true },
  ])("uses an existing $kind as the first simulation column in place of the chosen column", async (c) => {
    const matrix = {
      Name: "Price Matrix",
      Type: "SingleDataset",
      ReplacesColumn: "Revenue",
      ForeignBucketID: "",
      ForeignBucketColumn: "Region",
      MainBucketColumn: "Class",
      ForeignPriority: [],
      Cells: [],
      UseOwnDrilldown: false,
      LabelGroups: [],
    } as legacy.XmlElementTypeMatrixFormula;
    const { bridge } = project(simSettings({ adjustment_columns: [], primary_adjustment_column_to_edit: "" }), {}, [
      matrix,
    ]);
    draw();
    const card = await screen.findByTestId("first-column-card");
    fireEvent.click(within(card).getByRole("button", { name: c.kind }));
    fireEvent.click(within(card).getByRole("button", { name: "Use existing" }));
    expect(within(card).getByTestId("form-action")).toBeDisabled();
    await pick("existing-column", c.existing, card);
    await pick("existing-replaced", "UnitPrice", card);
    fireEvent.click(within(card).getByTestId("form-action"));
    await waitFor(() =>
      expect(lastSetting(bridge)).toMatchObject({
        primary_adjustment_column_to_edit: c.existing,
        adjustment_columns: [{ name: c.existing, orig_name: "UnitPrice" }],
      }),
    );
    expect(bridge.callsOf("CreateCalculatedColumn")).toHaveLength(0);
    expect(bridge.callsOf("UpdateMatrixFormula").map((call) => call[0])).toEqual(
      c.matrixUpdated ? [{ ...matrix, ReplacesColumn: "UnitPrice" }] : [],
    );
  });

  it("edits the value of a formula simulation column, refuses letters at the field, and saves it", async () => {
    const { bridge } = project();
    draw();
    const section = await screen.findByTestId("formula-section-primary");
    expect(within(section).getByTestId("section-name")).toHaveTextContent("UnitPrice - New");
    expect(within(section).getByTestId("replaces-line")).toHaveTextContent("Replaces UnitPrice");
    const input = within(section).getByLabelText("Value") as HTMLInputElement;
    expect(input.value).toBe("12");
    const save = within(section).getByTestId("section-save");
    expect(save).toBeDisabled();
    fireEvent.change(input, { target: { value: "abc" } });
    expect(input).toHaveAttribute("aria-invalid", "true");
    expect(within(section).getByText(/^Not a number: write numbers as /)).toBeInTheDocument();
    expect(save).toBeDisabled(); // nothing was taken
    fireEvent.change(input, { target: { value: "1,000.5" } });
    expect(input).toHaveAttribute("aria-invalid", "false");
    await waitFor(() => expect(save).not.toBeDisabled());
    expect(within(section).getByTestId("apply-simulation-column")).toBeDisabled();
    fireEvent.blur(input);
    fireEvent.click(save);
    await waitFor(() => expect(bridge.callsOf("RecalculateColumn")).toHaveLength(1));
    expect(bridge.callsOf("UpdateCalculatedColumn")[0][0]).toMatchObject({
      Name: "UnitPrice - New",
      DefaultFormula: { FormulaString: "1000.5" },
    });
    expect(bridge.callsOf("RenameCalculatedColumn")).toHaveLength(0);
  });

  it("runs the simulation, shows simulated totals and opens the grid on the simulated columns", async () => {
    const { bridge } = project();
    draw();
    const run = await screen.findByTestId("run-simulation");
    expect(run).toHaveTextContent("Run Simulation");
    fireEvent.click(run);
    await waitFor(() => expect(screen.getByTestId("run-simulation")).toHaveTextContent("Simulation Complete"));
    const tile = screen.getByTestId("kpi-tile-0-0");
    expect(within(tile).getByTestId("kpi-total")).toHaveTextContent("84");
    expect(within(tile).getByTestId("kpi-cell-A")).toHaveTextContent("72");
    expect(bridge.callsOf("PrepareSimulation")).toHaveLength(0);
    fireEvent.click(screen.getByTestId("show-in-grid"));
    expect(where.pathname).toBe("/data");
    expect(where.state).toMatchObject({
      clickSlicer: {
        CompareType: "NotEqual",
        Target: [],
        fromSimulation: true,
        simulationSetup: {
          adjustment_column_1: "UnitPrice - New",
          adjustment_column_2: "",
          simulation_kpi_columns: ["Revenue"],
        },
      },
      backLocation: "/simulation",
    });
  });

  it("drills down from a category cell of a simulated KPI with the simulation setup", async () => {
    project();
    draw();
    fireEvent.click(await screen.findByTestId("run-simulation"));
    await waitFor(() => expect(screen.getByTestId("run-simulation")).toHaveTextContent("Simulation Complete"));
    fireEvent.click(screen.getByTestId("kpi-cell-B"));
    expect(where.state).toMatchObject({
      clickSlicer: {
        Column: { Name: "ABC", ColumnType: "NewABC" },
        CompareType: "Equal",
        Target: ["B"],
        fromSimulation: true,
        simulationSetup: { adjustment_column_1: "UnitPrice - New", adjustment_column_2: "" },
      },
    });
  });

  it("shows the previous total beside the new one after a second run", async () => {
    let sum = 84;
    project(simSettings(), {
      GetSimulationTotal: () => ({ count: 3, min: 0, max: 0, avg: 0, sum, timestamp: sum }),
    });
    draw();
    fireEvent.click(await screen.findByTestId("run-simulation"));
    await waitFor(() => expect(screen.getByTestId("run-simulation")).toHaveTextContent("Simulation Complete"));
    sum = 90;
    const section = screen.getByTestId("formula-section-primary");
    fireEvent.change(within(section).getByLabelText("Value"), { target: { value: "13" } });
    await waitFor(() => expect(screen.getByTestId("run-simulation")).toHaveTextContent("Run Simulation"));
    fireEvent.click(screen.getByTestId("run-simulation"));
    await waitFor(() =>
      expect(within(screen.getByTestId("kpi-tile-0-0")).getByTestId("kpi-total")).toHaveTextContent("90"),
    );
    expect(within(screen.getByTestId("kpi-tile-0-0")).getByTestId("kpi-previous")).toHaveTextContent("84");
  });

  it("makes a simulation column permanent after the confirmation", async () => {
    const { bridge } = project();
    draw();
    const section = await screen.findByTestId("formula-section-primary");
    fireEvent.click(within(section).getByTestId("apply-simulation-column"));
    const dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent("Apply UnitPrice - New to UnitPrice");
    expect(dialog).toHaveTextContent(
      "UnitPrice - New will be renamed to UnitPrice and used everywhere UnitPrice is used.",
    );
    fireEvent.click(within(dialog).getByText("Apply"));
    await waitFor(() => expect(bridge.callsOf("ReplaceWithSimulationColumn")).toEqual([["UnitPrice - New"]]));
    await waitFor(() => expect(bridge.callsOf("ValidateNodeDependencies")).toHaveLength(1));
  });

  it("changes the replaced column everywhere the simulation column is named", async () => {
    const own = { ...ADJ, name: "unitprice - new" };
    const { bridge } = project(
      simSettings({
        kpi_setups: [{ id: "s", label: "", kpis: [kpi("k", 0, 0, { adjustment_columns: [own] })] }],
      }),
    );
    draw();
    const section = await screen.findByTestId("formula-section-primary");
    fireEvent.click(within(section).getByLabelText("Change replaced column"));
    const combo = within(within(section).getByTestId("replace-select")).getByRole("combobox");
    fireEvent.focus(combo);
    fireEvent.keyDown(combo, { key: "ArrowDown" });
    const options = (await screen.findAllByRole("option")).map((o) => o.textContent);
    // never the column itself nor what its formula uses
    expect(options).not.toContain("UnitPrice - New");
    fireEvent.click(screen.getByRole("option", { name: "Revenue" }));
    await waitFor(() => expect(lastSetting(bridge).adjustment_columns![0].orig_name).toBe("Revenue"));
    expect(lastSetting(bridge).kpi_setups![0].kpis![0].adjustment_columns![0].orig_name).toBe("Revenue");
  });

  it("in edit mode creates a KPI on an empty slot counting the ID column", async () => {
    const { bridge } = project(simSettings({ kpi_setups: [{ id: "s", label: "", kpis: [] }] }));
    draw();
    await screen.findByText("Click here to set up KPIs");
    await act(() => edit.setEditMode(true));
    fireEvent.click(await screen.findByTestId("kpi-slot-1-0"));
    await waitFor(() =>
      expect(lastSetting(bridge).kpi_setups![0].kpis![0]).toMatchObject({
        x: 1,
        y: 0,
        column: "Item",
        aggregation: "COUNT",
        is_simulation: true,
      }),
    );
  });

  it("offers the drawer of simulation columns and chooses one for the secondary slot", async () => {
    const other: settings.AdjustmentColumn = { ...ADJ, name: "Qty - New", orig_name: "Qty" };
    const { bridge, state } = project(simSettings({ adjustment_columns: [ADJ, other] }));
    state.calculated.push({ ...state.calculated[2], Name: "Qty - New" } as legacy.XmlElementTypeCalculatedColumn);
    draw();
    fireEvent.click(await screen.findByTestId("swap-secondary"));
    const drawer = await screen.findByTestId("column-drawer");
    // the primary's original column is not offered for the secondary slot
    expect(within(drawer).queryByTestId("drawer-entry-UnitPrice - New")).toBeNull();
    fireEvent.click(within(drawer).getByTestId("drawer-entry-Qty - New"));
    await waitFor(() => expect(lastSetting(bridge).secondary_adjustment_column_to_edit).toBe("Qty - New"));
  });

  it("in KPI editing moves a simulated KPI to a column the simulation reaches, and Sim on sums", async () => {
    const { bridge } = project(
      simSettings({
        kpi_setups: [
          {
            id: "s",
            label: "",
            kpis: [kpi("k1", 0, 0, { column: "Price" }), kpi("k2", 1, 0, { is_simulation: false, aggregation: "MAX" })],
          },
        ],
      }),
    );
    draw();
    await screen.findByTestId("kpi-tile-0-0");
    await act(() => edit.setEditMode(true));
    await waitFor(() => expect(lastSetting(bridge)?.kpi_setups![0].kpis![0].column).toBe("Revenue"));
    const plain = screen.getByTestId("kpi-tile-1-0");
    fireEvent.click(within(plain).getByLabelText("Sim"));
    await waitFor(() =>
      expect(lastSetting(bridge).kpi_setups![0].kpis!.find((k) => k.id === "k2")).toMatchObject({
        is_simulation: true,
        aggregation: "SUM",
      }),
    );
  });

  it("edits one value per category of a per-value column and saves them with their formula names", async () => {
    const { bridge } = project();
    draw();
    const section = await screen.findByTestId("formula-section-primary");
    await pick("per-value-column", "ABC", section);
    const a = (await within(section).findByLabelText("A")) as HTMLInputElement;
    expect(within(section).getByLabelText("B")).toBeInTheDocument();
    fireEvent.change(a, { target: { value: "5" } });
    fireEvent.blur(a);
    fireEvent.click(within(section).getByTestId("section-save"));
    await waitFor(() => expect(bridge.callsOf("UpdateCalculatedColumn")).toHaveLength(1));
    expect(bridge.callsOf("UpdateCalculatedColumn")[0][0]).toMatchObject({
      Column: { Name: "ABC", ColumnType: "NewABC" },
      PerCategory: false,
      Values: [{ Key: "A", Formula: { Name: "UnitPrice - New_A_formula", FormulaString: "5" } }],
    });
  });

  it("creates a one-dataset matrix simulation column, offering only columns with at most 100 values", async () => {
    const { bridge } = project(simSettings({ adjustment_columns: [], primary_adjustment_column_to_edit: "" }), {
      GetColumnDistinctValueCount: (c: string) => (c === "ABC" ? 101 : 3),
      GetDistinctColumnValues: (c: string) => (c === "Class" ? ["A", "B"] : ["N", "S"]),
    });
    draw();
    const card = await screen.findByTestId("first-column-card");
    fireEvent.click(within(card).getByText("Matrix Formula"));
    fireEvent.change(within(card).getByTestId("matrix-name"), { target: { value: "Price Matrix" } });
    const combo = within(within(card).getByTestId("matrix-horizontal")).getByRole("combobox");
    fireEvent.focus(combo);
    fireEvent.keyDown(combo, { key: "ArrowDown" });
    await screen.findByRole("option", { name: "Class" });
    expect(screen.queryByRole("option", { name: "ABC" })).toBeNull();
    fireEvent.click(screen.getByRole("option", { name: "Class" }));
    await pick("matrix-vertical", "Region", card);
    expect(within(card).getByTestId("form-action")).toBeDisabled();
    await pick("matrix-replaced", "UnitPrice", card);
    fireEvent.click(within(card).getByTestId("form-action"));
    await waitFor(() => expect(bridge.callsOf("CreateMatrixFormula")).toHaveLength(1));
    expect(bridge.callsOf("CreateMatrixFormula")[0][0]).toMatchObject({
      Name: "Price Matrix",
      Type: "SingleDataset",
      ReplacesColumn: "UnitPrice",
      MainBucketColumn: "Class",
      ForeignBucketColumn: "Region",
      UseOwnDrilldown: false,
      Cells: [
        { MainCategory: "A", ForeignCategory: "N", Value: "0" },
        { MainCategory: "B", ForeignCategory: "N", Value: "0" },
        { MainCategory: "A", ForeignCategory: "S", Value: "0" },
        { MainCategory: "B", ForeignCategory: "S", Value: "0" },
      ],
    });
    await waitFor(() =>
      expect(lastSetting(bridge)).toMatchObject({
        primary_adjustment_column_to_edit: "Price Matrix",
        adjustment_columns: [{ name: "Price Matrix", orig_name: "UnitPrice" }],
      }),
    );
  });
});
