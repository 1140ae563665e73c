// End-to-end steps of changing the data of an open project through the wizard's change mode.
// They run on the workbook project that the import steps leave open.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { chooseInDialog, gridShowing, workbook } from "./import.mjs";

export async function dataMenuItem(page, h, item) {
  // Nothing left open from the previous step (menus, toasts) stands in the way.
  await page.keyboard.press("Escape");
  await page.locator("[role=menu]").first().waitFor({ state: "detached" }).catch(() => {});
  await (await h.menuItem(page, "Current Project", "Data")).click({ force: true });
  const it = page.locator(`[role=menu] [data-menu-item="${item}"]`).first();
  await it.waitFor({ state: "visible" });
  return it;
}

async function showGrid(page, h) {
  await page.getByTestId("view-tabs").getByText("Grid", { exact: true }).click();
  await h.waitFor(async () => (await h.route(page)) === "/data", "the route /data");
}

export async function updateSteps(page, home, h) {
  const { step, expect, waitFor, shot } = h;
  const data = join(home, "data");
  writeFileSync(
    join(data, "stock-week2.xlsx"),
    workbook("Stock", [
      ["Code", "Qty", "Shelf"],
      ["X1", 5, "north"],
      ["X4", 9, "east"],
      ["X5", 1.5, "west"],
    ]),
  );
  // One sheet, named otherwise than the sheet the project was read from.
  writeFileSync(
    join(data, "stock-week3.xlsx"),
    workbook("Week3", [
      ["Code", "Qty", "Shelf"],
      ["X6", 3, "up"],
      ["X7", 8, "down"],
    ]),
  );

  await step("change the data file through the wizard and see the new rows", async () => {
    await (await dataMenuItem(page, h, "Change data file")).click();
    await chooseInDialog(page, data, "stock-week2.xlsx", "Open");
    const wizard = page.getByTestId("import-dialog");
    await wizard.waitFor();
    await waitFor(
      async () => ((await wizard.getByTestId("import-preview").textContent()) ?? "").includes("X5"),
      "the new file's preview",
    );
    await shot(page, "30-change-data-file");
    const toasts = (await h.shownToasts(page)).length;
    await wizard.getByRole("button", { name: "Save", exact: true }).click();
    await wizard.waitFor({ state: "detached" });
    await h.toastShown(page, "success", "Data updated successfully", toasts);
    await showGrid(page, h);
    await gridShowing(page, h, ["X4", "X5", "east", "west"]);
    const text = (await page.getByTestId("data-grid").textContent()) ?? "";
    expect(!text.includes("X2") && !text.includes("X3"), "the old file's rows are still in the grid");
    await shot(page, "31-changed-data-grid");
  });
  await step("change the data file to a one-sheet workbook whose sheet has another name", async () => {
    // Error toasts of earlier steps (a refused import) leave first, so that any seen below is this step's.
    const errorToasts = page.locator('[data-toast="error"]');
    await waitFor(async () => (await errorToasts.count()) === 0, "the earlier error toasts to leave");
    await (await dataMenuItem(page, h, "Change data file")).click();
    await chooseInDialog(page, data, "stock-week3.xlsx", "Open");
    const wizard = page.getByTestId("import-dialog");
    await wizard.waitFor();
    await wizard.getByText("Stage 2/2").waitFor();
    await waitFor(
      async () => ((await wizard.getByTestId("import-preview").textContent()) ?? "").includes("X7"),
      "the Week3 sheet's preview",
    );
    const errors = await errorToasts.allTextContents();
    expect(errors.length === 0, `an error toast while reading the sheet: ${errors.join(" | ")}`);
    await shot(page, "32-change-data-file-other-sheet");
    const toasts = (await h.shownToasts(page)).length;
    await wizard.getByRole("button", { name: "Save", exact: true }).click();
    await wizard.waitFor({ state: "detached" });
    await h.toastShown(page, "success", "Data updated successfully", toasts);
    await showGrid(page, h);
    await gridShowing(page, h, ["X6", "X7", "down"]);
    const sheet = (await h.probe(page, "GetSettings")).result?.ImportSheetName;
    expect(sheet === "Week3", `the stored sheet is ${sheet}`);
    await shot(page, "33-changed-other-sheet-grid");
  });
}
