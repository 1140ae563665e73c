// The what-if simulation end to end: a user opens the simulation page, adds a formula
// simulation column as a copy of a formula column, gives it a value, runs the simulation,
// sees the simulated total beside the stored one and makes the column permanent.
import { copyFileSync, mkdirSync } from "node:fs";
import { basename, join } from "node:path";
import { reloadPage, withProgram } from "./program.mjs";

// A whole number as a tile shows it (with its grouping marks).
const digits = (text) => Number((text ?? "").replace(/[^0-9]/g, ""));

const calc = (name, text) => ({
  Name: name,
  TemplateName: "",
  Column: { Name: "", ColumnType: "None" },
  DefaultFormula: { Name: name, FormulaString: text, FormulaExpression: "", Values: [] },
  Values: [],
  PerCategory: false,
});

const kpi = (id, x, simulated) => ({
  id,
  x,
  y: 0,
  label: "",
  column: "Total Cost",
  aggregation: "SUM",
  percentage: false,
  decimals: false,
  is_simulation: simulated,
  use_custom_adjustment_columns: false,
  adjustment_columns: null,
  simple_view: false,
  simple_view_category: "",
});

export async function simulationSteps(context, home, fixture, h) {
  const { step, expect, waitFor, shot, probe } = h;
  const work = join(home, "simulation");
  mkdirSync(work, { recursive: true });
  const project = join(work, basename(fixture));
  copyFileSync(fixture, project);
  await withProgram(context, h, join(home, "simulation-home"), [], async (page, url) => {
    const ok = async (method, args) => {
      const r = await probe(page, method, args);
      expect(!r.error, `${method}: ${r.error}`);
      return r.result;
    };
    await page.goto(url);
    await page.getByTestId("start-page").waitFor();

    // The project: "Cost" reads the sales and "Total Cost" is built on it; two KPI tiles
    // show the total of "Total Cost", simulated and stored.
    // A load asked before the program's start-up has run is refused with "app not
    // initialized" and made by the program itself a second later. It is asked once: asked
    // again, the project would open now and the refused load open the file again later, over
    // the changes below.
    const loaded = await probe(page, "LoadProjectFile", [project]);
    expect(!loaded.error || /not initialized/.test(loaded.error), `LoadProjectFile: ${loaded.error}`);
    await waitFor(async () => (await probe(page, "GetCurrentProjectFilePath")).result === project, "the project open");
    await page.getByTestId("top-bar").waitFor();
    const cost = calc("Cost", "[Sales]");
    const total = calc("Total Cost", "[Cost] * 1");
    await ok("CreateCalculatedColumn", [cost]);
    await ok("CreateCalculatedColumn", [total]);
    // Recalculating Cost evaluates what is built on it as well.
    await ok("RecalculateColumn", [cost, false]);
    // The KPI tiles show their values by the categories of the active categorization.
    const categorization = await ok("CreateCategorization", []);
    await ok("RecalculateCategorization", [categorization]);
    await ok("UpdateSetting", ["ActiveCategorizationSetting", categorization.Name]);
    await ok("UpdateSetting", [
      "SimulationSettings",
      {
        adjustment_columns: [],
        kpi_setups: [{ id: "s1", label: "Main", kpis: [kpi("sim", 0, true), kpi("stored", 1, false)] }],
        primary_adjustment_column_to_edit: "",
        secondary_adjustment_column_to_edit: "",
      },
    ]);
    const items = (await ok("GetData", [1, 0, "", "", "", "", ["ItemID"], []])).total_row_count;
    expect(items > 0, `the project has ${items} items`);
    await reloadPage(page);
    await page.getByTestId("top-bar").waitFor();

    await step("simulation: add a formula simulation column as a copy of a formula column", async () => {
      await page.getByTestId("view-tabs").locator('a[href="/simulation"]').click();
      const card = page.getByTestId("first-column-card");
      await card.waitFor();
      // The formula columns reach the list once the page has read them, an open list as well.
      // A click on the field opens the list only while it is closed: a second click closes it.
      const source = card.getByTestId("copy-source").getByRole("combobox");
      const option = page.getByRole("option", { name: "Cost", exact: true });
      const list = page.getByRole("listbox").or(page.getByText("No options", { exact: true })).first();
      await waitFor(async () => {
        if (!(await list.isVisible())) await source.click();
        return option.isVisible();
      }, "Cost offered as a column to copy");
      await option.click();
      const name = card.getByTestId("new-name");
      expect((await name.inputValue()) === "Cost - New", `the suggested name is "${await name.inputValue()}"`);
      await card.getByTestId("form-action").click();
      const section = page.getByTestId("formula-section-primary");
      await section.waitFor();
      await waitFor(async () => (await section.getByTestId("section-name").textContent()) === "Cost - New", "the section of Cost - New");
      await waitFor(
        async () => ((await section.getByTestId("replaces-line").textContent()) ?? "").includes("Replaces Cost"),
        "the section says it replaces Cost",
      );
      await shot(page, "sim-01-column-added");
    });

    await step("simulation: a value for the column, run, and the simulated total beside the stored one", async () => {
      const section = page.getByTestId("formula-section-primary");
      await section.getByLabel("Value").fill("2");
      const run = page.getByTestId("run-simulation");
      await waitFor(async () => await run.isEnabled(), "the run button enabled");
      await run.click();
      await waitFor(async () => ((await run.textContent()) ?? "").includes("Simulation Complete"), "Simulation Complete");
      // Every item's Total Cost is the simulated Cost of 2.
      const simulated = (await page.getByTestId("kpi-tile-0-0").getByTestId("kpi-total").textContent()) ?? "";
      expect(digits(simulated) === 2 * items, `the simulated total reads "${simulated}", not ${2 * items}`);
      // The stored tile shows the stored sum, as the categorization values give it.
      const stored = await ok("GetCategorizationData", [categorization.Name, "Total Cost", "SUM", [], false]);
      const shown = (await page.getByTestId("kpi-tile-1-0").getByTestId("kpi-total").textContent()) ?? "";
      const want = Math.round(stored.total_value);
      expect(digits(shown) === want, `the stored total reads "${shown}", not ${want}`);
      expect(want !== 2 * items, "the fixture's stored total cannot tell the two tiles apart");
      await shot(page, "sim-02-simulated-totals");
    });

    await step("simulation: the grid opened from the simulation shows the simulated column first", async () => {
      await page.getByText("Show in Grid", { exact: true }).click();
      const grid = page.getByTestId("data-grid");
      await grid.waitFor();
      await waitFor(
        async () => ((await page.getByTestId("simulation-label").textContent()) ?? "").startsWith("Simulation - "),
        'the toolbar\'s "Simulation - " text',
      );
      const headers = async () =>
        (await grid.getByRole("columnheader").evaluateAll((hs) => hs.map((h) => h.getAttribute("title")))).filter(Boolean);
      await waitFor(async () => (await headers())[0] === "Total Cost", "Total Cost as the first column");
      await shot(page, "sim-02b-grid-from-simulation");
      await page.getByText("Back", { exact: true }).first().click();
      await page.getByTestId("formula-section-primary").waitFor();
    });

    await step("simulation: make the column permanent in place of the one it replaces", async () => {
      const section = page.getByTestId("formula-section-primary");
      const apply = section.getByTestId("apply-simulation-column");
      await waitFor(async () => await apply.isEnabled(), "the apply button enabled");
      await apply.click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("Apply Cost - New to Cost").waitFor();
      await dialog.getByText("Apply", { exact: true }).click();
      // The values follow the model within the operation: read them once it has answered.
      await page.getByText("Cost now uses the formula from Cost - New", { exact: true }).waitFor();
      await waitFor(async () => {
        const list = (await probe(page, "GetCalculatedColumns")).result ?? [];
        const names = list.map((c) => c.Name);
        const made = list.find((c) => c.Name === "Cost");
        return !names.includes("Cost - New") && made?.DefaultFormula?.FormulaString === "2";
      }, "Cost holds the simulation column's value and Cost - New is gone");
      const values = await ok("GetCategorizationData", [categorization.Name, "Total Cost", "SUM", [], false]);
      expect(Math.round(values.total_value) === 2 * items, `the stored Total Cost is ${values.total_value} after applying`);
      const errors = await page.locator('[data-toast="error"]').allTextContents();
      expect(errors.length === 0, `error toasts: ${errors.join("; ")}`);
      await shot(page, "sim-03-applied");
    });
  }, { failureShot: "sim-failure" });
}
