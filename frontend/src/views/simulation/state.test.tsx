import { act, configure, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderLoaded } from "../../test/screen";
import { setBridge } from "../../bridge/transport";
import { useSlicers, type SlicersState } from "../../state/Slicers";
import { makeCriterion } from "../../domain/criteria";
import type { settings } from "../../bridge/records";
import { useSimulation, type SimulationState } from "./SimulationProvider";
import { ADJ, kpi, project, SIM_TOTALS, simSettings } from "../../test/simulationProject";

// Whole screens: a busy machine needs more than the defaults.
vi.setConfig({ testTimeout: 120_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only
afterEach(() => setBridge(null));

let sim: SimulationState;
let slicers: SlicersState;
function Probe() {
  sim = useSimulation();
  slicers = useSlicers();
  return null;
}

async function start(...args: Parameters<typeof project>) {
  const p = project(...args);
  renderLoaded("/simulation", <Probe />);
  await waitFor(() => expect(sim.selectedCategorization?.Name).toBe("ABC"));
  await waitFor(() => expect(sim.simulationSettings).not.toBeNull());
  return p;
}

const classA = makeCriterion({ name: "Class", type: "Text" }, "Equal", ["A"]);
const LIMIT = { sort_direction: "desc" as const, sort_column: { name: "Revenue", type: "Number" }, limit: 2 };

describe("simulation run", () => {
  it("loads every category and the total of a simulated KPI and marks the setup current", async () => {
    const { bridge } = await start();
    await act(() => sim.loadKpiData());
    const asked = bridge.callsOf("GetSimulationTotal").filter((a) => (a[0] as { id: string }).id === "k1");
    expect(asked.map((a) => a[2]).sort()).toEqual(["", "A", "B", "C"]);
    // the chosen simulation column goes with a KPI that has none of its own
    expect((asked[0][0] as settings.SimulationKPISettings).adjustment_columns).toEqual([ADJ]);
    expect(sim.kpiDataMap.k1.__TOTAL__).toEqual(SIM_TOTALS[""]);
    expect(sim.kpiDataMap.k1.A.sum).toBe(72);
    expect(sim.mostRecentDataIsLoaded).toBe(true);
  });

  it.each([
    ["slicers with targets and no limit slicer", [classA], null, true, "GetSimulationTotal"],
    ["slicers without target values", [{ ...classA, Target: [] }], null, false, "GetSimulationTotal"],
    ["a limit slicer", [classA], LIMIT, false, "GetSimulationTotalWithLimitSlicer"],
  ])("with %s prepares the sliced table only when it should", async (_n, criteria, limit, prepared, op) => {
    const { bridge } = await start();
    act(() => {
      for (const c of criteria) slicers.otherCriterionAdd(c);
      if (limit) slicers.addLimitSlicer(limit);
    });
    await waitFor(() => expect(slicers.otherCriteria.length).toBe(criteria.length));
    await act(() => sim.loadKpiData());
    expect(bridge.callsOf("PrepareSimulation").length).toBe(prepared ? 1 : 0);
    expect(bridge.callsOf("CleanupSimulation").length).toBe(prepared ? 1 : 0);
    expect(bridge.callsOf(op).length).toBeGreaterThanOrEqual(4);
    if (prepared) expect(bridge.callsOf("PrepareSimulation")[0][0]).toEqual(slicers.slicers);
    if (limit) expect(bridge.callsOf("GetSimulationTotalWithLimitSlicer")[0][4]).toEqual(LIMIT);
  });

  it("cleans up after a failed request, keeps the other answers and leaves the failing KPI stale", async () => {
    const setup = simSettings({
      kpi_setups: [{ id: "s1", label: "", kpis: [kpi("ok", 0, 0), kpi("bad", 1, 0, { column: "UnitPrice" })] }],
    });
    const { bridge } = await start(setup, {
      GetSimulationTotal: (k: settings.SimulationKPISettings, _c: string, cat: string) => {
        if (k.id === "bad" && cat === "B") throw new Error("boom");
        return SIM_TOTALS[cat];
      },
    });
    act(() => slicers.otherCriterionAdd(classA));
    await waitFor(() => expect(slicers.otherCriteria.length).toBe(1));
    let error: unknown = null;
    await act(() => sim.loadKpiData().catch((e: unknown) => void (error = e)));
    expect(String(error)).toContain("boom");
    expect(bridge.callsOf("CleanupSimulation").length).toBe(1);
    expect(sim.isKpiMostRecentDataLoaded("ok")).toBe(true);
    expect(sim.isKpiMostRecentDataLoaded("bad")).toBe(false);
    expect(sim.kpiDataMap.bad.A.sum).toBe(72);
    expect(sim.isAnyKpiLoading).toBe(false);
  });

  it("sends a KPI's own simulation columns whatever columns are chosen for editing", async () => {
    const own = { ...ADJ, name: "Other" };
    const setup = simSettings({
      kpi_setups: [
        {
          id: "s1",
          label: "",
          kpis: [kpi("k1", 0, 0, { use_custom_adjustment_columns: true, adjustment_columns: [own] })],
        },
      ],
    });
    const { bridge } = await start(setup);
    await act(() => sim.loadKpiData());
    const sent = bridge.callsOf("GetSimulationTotal").find((a) => (a[0] as { id: string }).id === "k1")!;
    expect((sent[0] as settings.SimulationKPISettings).adjustment_columns).toEqual([own]);
  });

  it("loads plain KPIs from the values per category with every field equal to the value", async () => {
    const setup = simSettings({
      kpi_setups: [{ id: "s1", label: "", kpis: [kpi("p", 0, 0, { is_simulation: false })] }],
    });
    const { bridge } = await start(setup);
    await act(() => sim.loadKpiData());
    await waitFor(() => expect(sim.kpiDataMap.p?.A?.max).toBe(50));
    expect(sim.kpiDataMap.p.C.sum).toBe(0);
    expect(sim.kpiDataMap.p.__TOTAL__.avg).toBe(60);
    expect(bridge.callsOf("GetSimulationTotal").filter((a) => (a[0] as { id: string }).id === "p")).toHaveLength(0);
  });

  it("keeps a stored value whose timestamp is newer than a later answer", async () => {
    let stamp = 20;
    await start(simSettings(), {
      GetSimulationTotal: (_k: unknown, _c: string, cat: string) => ({
        ...SIM_TOTALS[cat],
        sum: stamp,
        timestamp: stamp,
      }),
    });
    await act(() => sim.loadKpiData());
    stamp = 5;
    await act(() => sim.loadKpiData());
    expect(sim.kpiDataMap.k1.__TOTAL__.sum).toBe(20);
    expect(sim.prevKpiDataMap.k1.__TOTAL__.sum).toBe(20);
  });

  it("marks values stale when the slicers or the categorization change, and after a data-source update", async () => {
    const { bridge } = await start();
    await act(() => sim.loadKpiData());
    expect(sim.mostRecentDataIsLoaded).toBe(true);
    act(() => slicers.otherCriterionAdd(classA));
    await waitFor(() => expect(sim.isKpiMostRecentDataLoaded("k1")).toBe(false));
    await act(() => sim.loadKpiData());
    expect(sim.isKpiMostRecentDataLoaded("k1")).toBe(true);
    bridge.fire("datasource_updated");
    await waitFor(() => expect(sim.isKpiMostRecentDataLoaded("k1")).toBe(false));
  });

  it("cancels: rejects with Cancelled and clears the current flags", async () => {
    const { bridge } = await start();
    await act(() => sim.loadKpiData());
    let error: unknown = null;
    await act(() => sim.cancelAllSimNow().catch((e: unknown) => void (error = e)));
    expect((error as Error).message).toBe("Cancelled");
    expect(bridge.callsOf("CancelGetSimulationData")).toHaveLength(1);
    expect(sim.mostRecentDataIsLoaded).toBe(false);
  });

  it("loads the simulation column's own KPI total with only that column", async () => {
    const { bridge } = await start();
    await waitFor(() => expect(sim.adjustableColumnKpiTotal?.sum).toBe(84));
    const sent = bridge.callsOf("GetSimulationTotal").find((a) => (a[0] as { id: string }).id === "")!;
    expect(sent[0]).toMatchObject({
      adjustment_columns: [ADJ],
      column: "Revenue",
      simple_view: true,
      is_simulation: true,
    });
    expect(sent[2]).toBe("");
  });
});

describe("KPI setups", () => {
  const three = () =>
    simSettings({
      kpi_setups: [
        { id: "a", label: "A", kpis: [kpi("ka", 0, 0)] },
        { id: "b", label: "B", kpis: [kpi("kb", 0, 0)] },
        { id: "c", label: "C", kpis: [kpi("kc", 0, 0)] },
      ],
    });
  const stored = (s: Record<string, unknown>) => s.SimulationSettings as settings.SimulationSettings;

  it("copies a setup with its KPIs (ids kept) and shows the copy", async () => {
    const { state } = await start(three());
    await act(() => sim.copyKPISetup("b"));
    const setups = stored(state.store).kpi_setups!;
    expect(setups.map((s) => s.label)).toEqual(["A", "B", "C", "B - Copy"]);
    expect(setups[3].kpis!.map((k) => k.id)).toEqual(["kb"]);
    expect(setups[3].id).not.toBe("b");
    expect(sim.shownKPISetupIndex).toBe(3);
  });

  it.each([
    ["the first while it is shown", "a", 0, 0],
    ["one before the shown one", "a", 2, 1],
    ["the shown one", "c", 2, 1],
    ["one after the shown one", "c", 1, 1],
  ])("deleting %s moves the shown index as it should", async (_n, id, shown, expected) => {
    await start(three());
    act(() => sim.setShownKPISetupIndex(shown));
    await act(() => sim.deleteKPISetup(id));
    expect(sim.shownKPISetupIndex).toBe(expected);
  });

  it("keeps the shown setup shown and its values with it when setups move", async () => {
    const { state } = await start(three());
    act(() => sim.setShownKPISetupIndex(2));
    await act(() => sim.loadKpiData());
    await act(() => sim.moveKPISetups(2, 0));
    expect(stored(state.store).kpi_setups!.map((s) => s.id)).toEqual(["c", "a", "b"]);
    expect(sim.shownKPISetupIndex).toBe(0);
    expect(sim.kpiDataMap.kc.__TOTAL__.sum).toBe(84);
  });

  it("stores one empty setup and the first simulation column when the settings have none", async () => {
    const { state } = await start({
      adjustment_columns: [ADJ],
      kpi_setups: null,
      primary_adjustment_column_to_edit: "",
      secondary_adjustment_column_to_edit: "",
    });
    await waitFor(() => expect(stored(state.store).kpi_setups).toEqual([{ id: "", label: "", kpis: [] }]));
    expect(stored(state.store).primary_adjustment_column_to_edit).toBe(ADJ.name);
  });
});
