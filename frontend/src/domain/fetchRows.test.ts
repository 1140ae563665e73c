import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { setBridge } from "../bridge/transport";
import type { app } from "../bridge/records";
import { fetchItemRow, fetchRows, type FetchRowsOptions } from "./fetchRows";

afterEach(() => setBridge(null));

describe("fetchRows", () => {
  const base = [200, 0, "", "asc", "", "", [], []];
  const top: app.LimitSlicer = { sort_direction: "desc", sort_column: { name: "Sales", type: "Number" }, limit: 10 };
  const sim: app.SimulationClickSlicerSetup = {
    adjustment_column_1: "Price sim",
    adjustment_column_2: "",
    simulation_kpi_columns: [],
  };
  it.each<[FetchRowsOptions, string, unknown[]]>([
    [{}, "GetData", base],
    [{ limitSlicer: top }, "GetDataWithLimitSlicer", [...base, top]],
    [{ simulation: sim }, "GetSimulationGridData", [...base, sim]],
    [{ simulation: sim, limitSlicer: top }, "GetSimulationGridDataWithLimitSlicer", [...base, sim, top]],
  ])("%o calls %s", async (options, method, args) => {
    const bridge = installFakeBridge();
    await fetchRows(options);
    expect(bridge.calls).toEqual([{ method, args }]);
  });

  it("passes paging, sorting, search and columns in order", async () => {
    const bridge = installFakeBridge();
    await fetchRows({
      limit: 50,
      offset: 400,
      sortColumn: "Sales",
      sortDirection: "desc",
      search: "x",
      searchColumn: "Item",
      columns: ["Item"],
    });
    expect(bridge.calls[0].args).toEqual([50, 400, "Sales", "desc", "x", "Item", ["Item"], []]);
  });

  it("fetches one item's row with an AND Equal criterion", async () => {
    const bridge = installFakeBridge();
    await fetchItemRow({ name: "Item", type: "ID" }, "A-1");
    expect(JSON.parse(JSON.stringify(bridge.calls[0].args))).toEqual([
      1,
      0,
      "",
      "asc",
      "",
      "",
      [],
      [{ LogicOperator: "AND", Column: { Name: "Item", ColumnType: "ID" }, CompareType: "Equal", Target: ["A-1"] }],
    ]);
  });
});
