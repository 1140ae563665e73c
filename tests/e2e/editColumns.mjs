// End-to-end steps of the edit-columns page, which a program started from the configurator offers.
// They run on a copy of the project the import steps saved (ItemID, Sales, Group, Since).
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chooseInDialog } from "./import.mjs";
import { reloadPage, withProgram } from "./program.mjs";
import { dataMenuItem } from "./update.mjs";

const tab = (page, name) => page.getByTestId("view-tabs").getByText(name, { exact: true });
const columnRow = (page, editor, name) =>
  editor.locator("tbody tr").filter({ has: page.locator(`input[aria-label="Column name"][value="${name}"]`) });

// An ABC categorization over Sales by its dimension, shown on the categorization view.
async function abcOverSales(page, h) {
  const made = await h.probe(page, "CreateCategorization");
  h.expect(made.result, `CreateCategorization: ${made.error}`);
  const renamed = await h.probe(page, "RenameCategorization", [made.result, "ABC"]);
  h.expect(renamed.result, `RenameCategorization: ${renamed.error}`);
  const dimension = {
    Column: { Name: "Sales", ColumnType: "Number" },
    LimitType: "Percentage",
    Limits: [80, 15, 5],
    NamingSchemeVariant: "_ABC",
    Priority: 0,
  };
  const updated = await h.probe(page, "UpdateCategorization", [{ ...renamed.result, Dimensions: [dimension] }]);
  h.expect(updated.result, `UpdateCategorization: ${updated.error}`);
  const active = await h.probe(page, "UpdateSetting", ["ActiveCategorizationSetting", "ABC"]);
  h.expect(!active.error, `UpdateSetting: ${active.error}`);
}

// A used column renamed in "Edit columns", then a data file without it: the confirmation names
// the categorization built on it, and the categorization view says which column went missing.
async function droppedColumnSteps(context, home, saved, h) {
  const { step, expect, waitFor, shot, route } = h;
  const work = join(home, "dropped");
  mkdirSync(work, { recursive: true });
  const project = join(work, "items-dropped.tulx");
  copyFileSync(saved, project);
  // The project's options (comma, UTF-8 with a byte-order mark), without the renamed column.
  writeFileSync(
    join(work, "items-without-revenue.csv"),
    "\ufeffItemID,Qty,Group,Since\r\nA1,1,Café,31-12-2023\r\nB2,2,Tee,01-01-2024\r\nC3,3,Café,15-06-2024\r\n",
  );

  await step("a data file without a renamed used column: the confirmation names ABC, its view names the column", async () => {
    await withProgram(context, h, join(work, "home"), [project], async (page, url) => {
      await page.goto(url);
      await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
      await abcOverSales(page, h);
      await reloadPage(page);
      await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations again");

      // Sales becomes Revenue in "Edit columns"; the categorization follows the rename.
      await (await dataMenuItem(page, h, "Edit columns")).click();
      const setup = page.getByTestId("data-setup-dialog");
      await setup.waitFor();
      const editor = setup.getByTestId("column-editor");
      await waitFor(async () => (await columnRow(page, editor, "Sales").count()) === 1, "the Sales row");
      await columnRow(page, editor, "Sales").locator('input[aria-label="Column name"]').fill("Revenue");
      await setup.getByRole("button", { name: "Save", exact: true }).click();
      await page.locator('[data-toast="success"]', { hasText: "Data updated successfully" }).first().waitFor();
      await setup.waitFor({ state: "detached" });

      // The new file has no Revenue: the wizard and its confirmation name what stops working.
      await (await dataMenuItem(page, h, "Change data file")).click();
      await chooseInDialog(page, work, "items-without-revenue.csv", "Open");
      const wizard = page.getByTestId("import-dialog");
      await wizard.waitFor();
      await waitFor(
        async () => ((await wizard.getByTestId("import-preview").textContent()) ?? "").includes("C3"),
        "the new file's preview",
      );
      await wizard.getByRole("button", { name: "Next", exact: true }).click();
      await wizard.getByText("Stage 2/2").waitFor();
      await wizard.getByRole("button", { name: "Save", exact: true }).click();
      const confirm = page.getByTestId("confirm-dialog");
      await confirm.waitFor();
      const revenue = confirm.locator('[data-missing-column="Revenue"]');
      await revenue.waitFor();
      const named = (await revenue.locator('[data-stops-working="categorizations"]').textContent()) ?? "";
      expect(named.includes("will stop working until changed") && named.includes("ABC"), `the confirmation says "${named}"`);
      await shot(page, "46-dropped-column-confirmation");
      const toasts = (await h.shownToasts(page)).length;
      await confirm.getByRole("button", { name: "Save & delete dependencies" }).click();
      await wizard.waitFor({ state: "detached" });
      await h.toastShown(page, "success", "Data updated successfully", toasts);

      // ABC keeps its place and says which column its dimensions lost.
      await page.getByTestId("view-tabs").getByText("Categorizations", { exact: true }).click();
      await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations after the change");
      const notice = page.getByTestId("missing-dimension-columns");
      await notice.waitFor();
      const text = (await notice.textContent()) ?? "";
      expect(text.includes('Column "Revenue" is missing from the data.'), `the categorization view says "${text}"`);
      await shot(page, "47-dropped-column-categorization");
    }, { failureShot: "dropped-column-failure" });
  });
}

export async function editColumnsSteps(context, home, saved, h) {
  const { step, expect, waitFor, shot, route } = h;
  const work = join(home, "configurator");
  mkdirSync(work, { recursive: true });
  const project = join(work, "items-columns.tulx");
  copyFileSync(saved, project);
  const plain = join(work, "items-setup.tulx");
  copyFileSync(saved, plain);

  await step("Edit columns from the data menu: rename a column and change a type; the grid shows both", async () => {
    await withProgram(context, h, join(work, "home-setup"), [plain], async (page, url) => {
      await page.goto(url);
      await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
      await (await dataMenuItem(page, h, "Edit columns")).click();
      const dialog = page.getByTestId("data-setup-dialog");
      await dialog.waitFor();
      const editor = dialog.getByTestId("column-editor");
      const row = (name) => columnRow(page, editor, name);
      await waitFor(async () => (await row("Group").count()) === 1, "the Group row");
      await row("Since").getByTestId("column-type").selectOption("Text");
      await row("Group").locator('input[aria-label="Column name"]').fill("Segment");
      await shot(page, "44-data-setup-dialog");
      await dialog.getByRole("button", { name: "Save", exact: true }).click();
      await page.locator('[data-toast="success"]', { hasText: "Data updated successfully" }).first().waitFor();
      await dialog.waitFor({ state: "detached" });

      await tab(page, "Grid").click();
      await waitFor(async () => (await route(page)) === "/data", "the route /data");
      await page.getByTestId("data-grid").waitFor();
      // The renamed header, and the dates now text as the project stored them (year first).
      await waitFor(async () => {
        const text = (await page.getByTestId("data-grid").textContent()) ?? "";
        return text.includes("Segment") && !text.includes("Group") && text.includes("2024-06-15") && text.includes("Café");
      }, "the grid's Segment header and the dates as text");
      const columns = (await h.probe(page, "GetImportColumns")).result ?? [];
      const since = columns.find((c) => c.name === "Since");
      expect(since?.type === "Text", `Since is ${JSON.stringify(since)}`);
      await shot(page, "45-data-setup-grid");
    }, { failureShot: "data-setup-failure" });
  });

  await step("edit-columns page: rename a column and change a type; the overview and the grid show it", async () => {
    const failureShot = { failureShot: "edit-columns-failure" };
    await withProgram(context, h, join(work, "home"), [project, "--from-configurator-temp"], async (page, url) => {
      await page.goto(url);
      await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
      await tab(page, "Columns").waitFor();
      expect((await tab(page, "Grid").count()) === 0, "the configurator's frame shows the grid tab");

      // A categorization whose overview shows Sales as its content column.
      await page.getByText("Create New", { exact: true }).click();
      await page.locator("[role=menu]").getByText("Categorization", { exact: true }).click();
      const content = page.getByTestId("content-select").locator("input");
      await content.click();
      await page.getByRole("option", { name: "Sales", exact: true }).click();
      await waitFor(async () => (await content.inputValue()).startsWith("Sales"), "the content column Sales");
      await shot(page, "40-edit-columns-categorization");

      await tab(page, "Columns").click();
      const editor = page.getByTestId("column-editor");
      await editor.waitFor();
      const row = (name) => columnRow(page, editor, name);
      await waitFor(async () => (await row("Sales").count()) === 1, "the Sales row");
      await row("Since").getByTestId("column-type").selectOption("Text");
      await row("Sales").locator('input[aria-label="Column name"]').fill("Revenue");
      await shot(page, "41-edit-columns");
      await page.getByTestId("view-edit-columns").getByRole("button", { name: "Save", exact: true }).click();
      await page.locator('[data-toast="success"]', { hasText: "Data updated successfully" }).first().waitFor();

      await tab(page, "Categorizations").click();
      await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
      await waitFor(async () => (await content.inputValue()).startsWith("Revenue"), "the content column Revenue");
      await shot(page, "42-edit-columns-overview");

      // Save turns on once the page's unsaved flag reached the menu.
      const toasts = (await h.shownToasts(page)).length;
      await waitFor(async () => {
        const save = await h.menuItem(page, "File", "Save");
        if ((await save.getAttribute("aria-disabled")) !== "true") return save.click().then(() => true);
        await page.keyboard.press("Escape");
        return false;
      }, "an enabled File > Save");
      await h.toastShown(page, "success", "Project saved", toasts);
    }, failureShot);

    // The saved project opened normally: the grid shows the new name and the dates as text.
    await withProgram(context, h, join(work, "home-normal"), [project], async (page, url) => {
      await page.goto(url);
      await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
      await tab(page, "Grid").click();
      await page.getByTestId("data-grid").waitFor();
      await waitFor(async () => {
        const text = (await page.getByTestId("data-grid").textContent()) ?? "";
        return text.includes("Revenue") && !text.includes("Sales");
      }, "the grid's Revenue header");
      const columns = (await h.probe(page, "GetImportColumns")).result ?? [];
      const since = columns.find((c) => c.name === "Since");
      expect(since?.type === "Text", `Since is ${JSON.stringify(since)}`);
      await shot(page, "43-edit-columns-grid");
    }, failureShot);
  });

  await droppedColumnSteps(context, home, saved, h);
}
