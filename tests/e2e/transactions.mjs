// Item transactions end to end: a project of the example data whose end-to-end
// drill-down tables come from a fake cloud service on loopback, policy columns made as
// formula columns, and a user who opens an item from the grid and studies its
// information, transaction table and stock graph with forecast and drag-zoom, chooses a
// what-if value and moves on to the next item with the arrow keys.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { startFakeCloud } from "./cloud.mjs";
import { withProgram } from "./program.mjs";

const day = (offset) => new Date(Date.now() + offset * 86400000).toISOString().slice(0, 10);

/** Drill-down tables of two items over the last eight weeks, as SQLite files of the cloud's table downloads. */
function drilldownTables(work) {
  const buys = [];
  const sales = [];
  for (const [item, size] of [["ITEM0001", 4], ["ITEM0002", 2]]) {
    // The last eight weeks, and the coming three months a year ago for the forecast.
    for (let d = -56; d <= -1; d += 2) sales.push(`('${item}', ${size + (d % 3 === 0 ? 1 : 0)}, '${day(d)}', 'web')`);
    for (let d = -365; d <= -275; d += 3) sales.push(`('${item}', ${size}, '${day(d)}', 'shop')`);
    for (const d of [-50, -30, -10]) buys.push(`('${item}', ${size * 12}, '${day(d)}', 'Acme Supply')`);
  }
  const made = {};
  for (const [name, sql] of [
    ["p1_drilldown", `CREATE TABLE t (Item TEXT, Qty REAL, PDate TEXT, Supplier TEXT); INSERT INTO t VALUES ${buys.join(", ")};`],
    ["s1_drilldown", `CREATE TABLE t (Item TEXT, Qty REAL, SDate TEXT, Channel TEXT); INSERT INTO t VALUES ${sales.join(", ")};`],
  ]) {
    const file = join(work, `${name}.db`);
    execFileSync("sqlite3", [file, sql.replaceAll("TABLE t", `TABLE ${name}`).replaceAll("INTO t", `INTO ${name}`)]);
    made[name] = readFileSync(file);
  }
  return made;
}

/** A formula column of the example data, written as the formula editor writes it (one formula for every item). */
function formulaColumn(name, text, inputs, expression) {
  return {
    Name: name,
    TemplateName: "",
    Column: { Name: "", ColumnType: "" },
    DefaultFormula: {
      Name: name,
      FormulaString: text,
      FormulaExpression: expression,
      Values: inputs.map((c, i) => ({ Key: `X${i + 1}`, Value: c })),
    },
    Values: [],
    PerCategory: false,
  };
}

export async function transactionSteps(context, home, example, h) {
  const work = join(home, "transactions");
  mkdirSync(work, { recursive: true });
  const tables = drilldownTables(work);
  const cloud = await startFakeCloud({
    "/api/vexlor/organizations": { status: 403, body: "not a consultant", type: "text/plain" },
    "/api/vexlor/buckets": { body: JSON.stringify([{ id: "b1", name: "Stock" }]) },
    "/api/vexlor/bucket/b1/lumex-setups": { body: JSON.stringify([{ id: "e1", name: "Chain" }]) },
    "/api/vexlor/lumex/e1/table-list": { body: JSON.stringify(["p1_drilldown", "s1_drilldown"]) },
    "/api/vexlor/lumex/e1/table/p1_drilldown": { body: tables.p1_drilldown, type: "application/octet-stream" },
    "/api/vexlor/lumex/e1/table/s1_drilldown": { body: tables.s1_drilldown, type: "application/octet-stream" },
    "/api/vexlor/lumex/e1": {
      body: JSON.stringify({ id: "e1", name: "Chain", columns: [{ bucket: "p1" }, { bucket: "s1" }, { bucket: "m1" }] }),
    },
    "/api/vexlor/item-history": { body: "{}" },
  });
  const config = join(work, "config.json");
  writeFileSync(config, JSON.stringify({ external_api_url: cloud.base, version: "v1.1.1", update_public_key: "" }));
  const project = join(work, basename(example));
  copyFileSync(example, project);
  try {
    await withProgram(context, h, join(home, "transactions-home"), ["--config", config], (page, url) =>
      itemSteps(page, url, work, project, h),
    );
  } finally {
    await cloud.close();
  }
}

async function itemSteps(page, url, work, project, h) {
  const { step, expect, waitFor, shot, probe, menuItem, recordBridge, callsOf } = h;
  recordBridge(page);
  const drawer = page.getByTestId("item-drawer");
  const ok = async (method, args) => {
    const r = await probe(page, method, args);
    expect(!r.error, `${method}: ${r.error}`);
    return r.result;
  };

  await step("transactions: a project with policy formulas and end-to-end tables imported from the cloud", async () => {
    await page.goto(url);
    await page.getByTestId("start-page").waitFor();
    await ok("SetAccessKey", ["e2e key"]);
    await (await menuItem(page, "File", "Open")).click();
    const files = page.getByTestId("host-file-dialog");
    await files.waitFor();
    await files.getByTestId("host-file-dialog-path").fill(work);
    await files.getByTestId("host-file-dialog-path").press("Enter");
    await files.locator(`[data-entry="${basename(project)}"]`).click();
    await files.getByText("Open", { exact: true }).click();
    await waitFor(async () => (await page.title()).replace(/^\* /, "") === `Ombrel Vexlor - ${basename(project)}`, "the project's title");
    // The reorder point and quantity follow the sales, so that a what-if value of the sales (the item's
    // stock, as the alternative here) moves them.
    // Each column created and computed, as the formula editor's save does.
    for (const column of [
      formulaColumn("Reorder Point", "[Sales] * 10", ["Sales"], "X1 * 10"),
      formulaColumn("Order Quantity", "[Sales] / 20 + 1", ["Sales"], "X1 / 20 + 1"),
      formulaColumn("Lead Time", "[UnitCost] * 0 + 2", ["UnitCost"], "X1 * 0 + 2"),
    ]) {
      await ok("CreateCalculatedColumn", [column]);
      await ok("RecalculateColumn", [column, false]);
    }
    await ok("UpdateSetting", ["ConnectedBucket", "b1"]);
    await ok("UpdateE2ETransactionSettings", [
      {
        reference_id_column: "Item",
        procurement_units_column: "Qty",
        procurement_date_column: "PDate",
        sale_units_column: "Qty",
        sale_date_column: "SDate",
        master_data_units_column: "Stock",
        master_data_reorder_column: "Reorder Point",
        master_data_roq_column: "Order Quantity",
        master_data_lead_time_column: "Lead Time",
        show_actual_graph: true,
        show_optimal_graph: true,
        show_forecast_graph: true,
        show_reorder_point_graph: true,
        simulation_column: "Sales",
        simulation_value_options: ["Stock"],
      },
    ]);
    await ok("ImportLumexDataFromSkylo");
    await page.getByText("E2E data imported successfully", { exact: true }).first().waitFor();
    expect((await ok("HasLumexData")) === true, "the project has no end-to-end tables");
    const columns = (await ok("GetLumexDrilldownColumnsForGraph")).map((c) => c.name);
    expect(columns.join() === "Item,Qty,PDate,Supplier,SDate,Channel", `graph columns ${columns.join()}`);
  });

  await step("transactions: an item opened from the grid shows its information and transaction table", async () => {
    await page.getByTestId("view-tabs").getByText("Grid", { exact: true }).click();
    await page.getByText("ITEM0001", { exact: true }).first().waitFor();
    await page.getByTestId("open-item").first().click();
    await drawer.waitFor();
    await waitFor(async () => (await drawer.getByTestId("drawer-item").textContent()) === "ITEM0001", "the drawer shows ITEM0001");
    await drawer.getByRole("tab", { name: "Info" }).click();
    await drawer.getByTestId("item-info").getByText("Stock", { exact: true }).first().waitFor();
    await drawer.getByRole("tab", { name: /Transaction Table/ }).click();
    const table = drawer.getByTestId("transaction-table");
    await table.getByText("Acme Supply", { exact: true }).first().waitFor();
    const page1 = await waitFor(() => callsOf("GetE2ETransactionData").find((c) => c.answered && c.args[0] === "ITEM0001"), "the item's transaction page");
    expect(!page1.error, `GetE2ETransactionData: ${page1.error}`);
    // 59 sales and 3 procurements, every one in the graph.
    expect(page1.result.row_count === 62, `row count ${page1.result.row_count}`);
    expect(page1.result.rows.every((r) => r._in_graph === 1), "a row outside the graph");
    await shot(page, "tx-01-transaction-table");
  });

  await step("transactions: the stock graph with its forecast zooms by dragging", async () => {
    await drawer.getByRole("tab", { name: /Transaction Graph/ }).click();
    const graph = await waitFor(() => callsOf("GetTransactionGraphData").find((c) => c.answered && c.args[0] === "ITEM0001"), "the item's graph");
    expect(!graph.error, `GetTransactionGraphData: ${graph.error}`);
    const chart = drawer.getByTestId("stock-chart");
    await chart.locator("svg.recharts-surface").first().waitFor();
    // One point per transaction day and type (no two on one day here), and today's stock.
    expect(graph.result.data.length === 63, `points of the actual stock: ${graph.result.data.length}`);
    expect(graph.result.forecast_graph_data.length > 0, "no forecast");
    await shot(page, "tx-02-stock-graph");
    const box = await chart.locator("svg.recharts-surface").first().boundingBox();
    expect(box, "the chart has no box");
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.3, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.45, y, { steps: 5 });
    await page.mouse.move(box.x + box.width * 0.6, y, { steps: 5 });
    await page.mouse.up();
    const reset = drawer.getByText("Reset Zoom", { exact: true });
    await reset.waitFor();
    await shot(page, "tx-03-zoomed");
    await reset.click();
    await reset.waitFor({ state: "detached" });
  });

  // The simulated stock as the chart draws it.
  const drawnOptimal = () => drawer.locator('path.recharts-area-area[fill="url(#fill-optimal)"]').first().getAttribute("d");
  const graphsOf = (item, from = 0) => callsOf("GetTransactionGraphData").slice(from).filter((c) => c.args[0] === item);
  const cell = async (column, item) => Number(await ok("ExtractStateTableColumnValue", [column, item]));
  const levels = (series) => [...new Set(series.map((p) => p.Units))];

  await step("transactions: a what-if value changes the reorder point and the simulated stock", async () => {
    const [sales, stock, reorder, quantity] = [
      await cell("Sales", "ITEM0001"),
      await cell("Stock", "ITEM0001"),
      await cell("Reorder Point", "ITEM0001"),
      await cell("Order Quantity", "ITEM0001"),
    ];
    // The policy columns are computed from the item's own values.
    expect(Math.abs(reorder - sales * 10) < 1e-6, `Reorder Point ${reorder} for Sales ${sales}`);
    expect(Math.abs(quantity - (sales / 20 + 1)) < 1e-6, `Order Quantity ${quantity} for Sales ${sales}`);
    expect(stock !== sales, "the alternative equals the actual value");
    const before = graphsOf("ITEM0001").findLast((c) => c.answered);
    expect(JSON.stringify(before.args[3]) === "{}", `what-if values before a choice: ${JSON.stringify(before.args[3])}`);
    const rpBefore = levels(before.result.reorder_point_data);
    expect(rpBefore.length === 1 && Math.abs(rpBefore[0] - sales * 10) < 1e-6, `reorder point series ${rpBefore}`);
    const drawnBefore = await drawnOptimal();
    expect(drawnBefore, "no simulated stock drawn");
    const asked = callsOf("GetTransactionGraphData").length;

    const panel = drawer.getByTestId("what-if-panel");
    await panel.getByTestId("what-if-actual").waitFor();
    const alternative = panel.getByTestId("what-if-alternative");
    await waitFor(async () => /Stock/.test((await alternative.textContent()) ?? ""), "the Stock alternative");
    await alternative.click();
    const after = await waitFor(() => graphsOf("ITEM0001", asked).find((c) => c.answered), "the graph with the what-if value");
    expect(!after.error, `GetTransactionGraphData: ${after.error}`);
    expect(JSON.stringify(after.args[3]) === JSON.stringify({ Sales: stock }), `what-if values ${JSON.stringify(after.args[3])}`);
    // The reorder point and quantity now follow the item's stock in place of its sales.
    const rpAfter = levels(after.result.reorder_point_data);
    expect(rpAfter.length === 1 && Math.abs(rpAfter[0] - stock * 10) < 1e-6, `reorder point series ${rpAfter}`);
    const roqAfter = levels(after.result.roq_data);
    expect(roqAfter.length === 1 && Math.abs(roqAfter[0] - (stock / 20 + 1)) < 1e-6, `order quantity series ${roqAfter}`);
    const simulated = (g) => JSON.stringify(g.result.collapsed_optimal_graph_data.map((p) => p.value));
    expect(simulated(after) !== simulated(before), "the simulated stock is the same with the what-if value");
    // The actual stock does not depend on the policy.
    const actual = (g) => JSON.stringify(g.result.collapsed_graph_data.map((p) => p.value));
    expect(actual(after) === actual(before), "the actual stock changed with a what-if value");
    await waitFor(async () => (await drawnOptimal()) !== drawnBefore, "the chart redrawing the simulated stock");
    expect((await alternative.getAttribute("aria-pressed")) === "true", "the alternative is not shown chosen");
    await shot(page, "tx-04-what-if");
  });

  await step("transactions: the arrow keys move the drawer to the next item, which starts without what-if values", async () => {
    const asked = callsOf("GetTransactionGraphData").length;
    await page.keyboard.press("ArrowRight");
    await waitFor(async () => (await drawer.getByTestId("drawer-item").textContent()) === "ITEM0002", "the drawer moves to ITEM0002");
    const graph = await waitFor(() => graphsOf("ITEM0002", asked).find((c) => c.answered), "the next item's graph");
    expect(!graph.error, `GetTransactionGraphData: ${graph.error}`);
    expect(JSON.stringify(graph.args[3]) === "{}", `what-if values carried over: ${JSON.stringify(graph.args[3])}`);
    // 28 sales in the last eight weeks, 31 a year ago and 3 procurements, and today's stock.
    expect(graph.result.data.length === 63, `points of ITEM0002's actual stock: ${graph.result.data.length}`);
    const sales = await cell("Sales", "ITEM0002");
    const rp = levels(graph.result.reorder_point_data);
    expect(rp.length === 1 && Math.abs(rp[0] - sales * 10) < 1e-6, `ITEM0002's reorder point series ${rp}`);
    const panel = drawer.getByTestId("what-if-panel");
    await waitFor(async () => (await panel.getByTestId("what-if-actual").getAttribute("aria-pressed")) === "true", "the actual value chosen");
    await page.keyboard.press("ArrowLeft");
    await waitFor(async () => (await drawer.getByTestId("drawer-item").textContent()) === "ITEM0001", "the drawer back on ITEM0001");
  });

  await step("transactions: the drawer closes without errors", async () => {
    await drawer.getByRole("button", { name: "Close", exact: true }).last().click();
    await drawer.waitFor({ state: "detached" });
    const errors = await page.locator('[data-toast="error"]').allTextContents();
    expect(errors.length === 0, `error toasts: ${errors.join("; ")}`);
  });
}
