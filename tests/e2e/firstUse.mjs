// End-to-end steps of what a new user meets first: a tab closed with unsaved work, the recent
// projects after a start, and a project saved under a name typed without its extension.
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { withProgram } from "./program.mjs";

async function createCategorization(page) {
  await page.getByText("Create New", { exact: true }).click();
  await page.locator("[role=menu]").getByText("Categorization", { exact: true }).click();
  await page.getByTitle("Leave edit").first().waitFor();
}

export async function firstUseSteps(context, home, fixture, h) {
  const { step, expect, waitFor, shot, route, menuItem } = h;
  const work = join(home, "first-use");
  mkdirSync(work, { recursive: true });
  const project = join(work, "stock.tulx");
  copyFileSync(fixture, project);
  const title = (page) => page.title();

  await step("a tab closed with unsaved work asks; the page opened again keeps the work unsaved and Quit asks", async () => {
    await withProgram(
      context,
      h,
      join(work, "home-unsaved"),
      [project],
      async (page, url) => {
        await page.goto(url);
        await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
        await createCategorization(page);
        await waitFor(async () => (await title(page)) === "* Ombrel Vexlor - stock.tulx", "the title marked unsaved");

        // Closing the tab asks before the page goes.
        let dialog = null;
        page.once("dialog", (d) => (dialog = d));
        await page.close({ runBeforeUnload: true });
        await waitFor(async () => dialog !== null, "closing the tab to ask");
        expect(dialog.type() === "beforeunload", "closing the tab did not ask");
        await dialog.accept();

        // The address opened again: the backend still holds the unsaved work.
        const again = await context.newPage();
        try {
          await again.goto(url);
          await waitFor(async () => (await route(again)) === "/categorizations", "the route /categorizations again");
          await waitFor(async () => (await title(again)) === "* Ombrel Vexlor - stock.tulx", "the title marked unsaved again");
          await shot(again, "60-reopened-unsaved");
          await (await menuItem(again, "File", "Quit")).click();
          const confirm = again.getByTestId("confirm-dialog");
          await confirm
            .getByText("You have unsaved changes. Are you sure you want to exit without saving project?", { exact: true })
            .waitFor();
          await confirm.getByText("Cancel", { exact: true }).click();
          await confirm.waitFor({ state: "detached" });
        } finally {
          await again.close().catch(() => {});
        }
      },
      { failureShot: "60-unsaved-failure" },
    );
  });

  await step("the first page after a start lists the recent project", async () => {
    const sessionHome = join(work, "home-recent");
    // A first run opens the project, which puts it in the recent projects.
    await withProgram(context, h, sessionHome, [project], async (page, url) => {
      await page.goto(url);
      await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
    });
    // The next start shows it on its very first page.
    await withProgram(
      context,
      h,
      sessionHome,
      [],
      async (page, url) => {
        await page.goto(url);
        await page.getByTestId("start-page").waitFor();
        const item = page.getByTestId("recent-project").filter({ hasText: "stock.tulx" });
        await item.first().waitFor();
        await shot(page, "61-recent-after-start");
      },
      { failureShot: "61-recent-failure" },
    );
  });

  await step("a name typed without extension is saved as .tulx and found by Open; the project stays bound to its own file, unsaved", async () => {
    await withProgram(
      context,
      h,
      join(work, "home-save"),
      [project],
      async (page, url) => {
        await page.goto(url);
        await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
        // Opening writes the overview's default: a change that only stock.tulx lacks once the copy is written.
        await waitFor(async () => (await title(page)) === "* Ombrel Vexlor - stock.tulx", "the title marked unsaved");
        await (await menuItem(page, "File", "Save As")).click();
        const save = page.getByTestId("host-file-dialog");
        await save.waitFor();
        // Save As starts in the project's folder.
        await save.locator('[data-entry="stock.tulx"]').waitFor();
        await save.getByTestId("host-file-dialog-name").fill("superstore");
        await save.getByText("Save", { exact: true }).click();
        await save.waitFor({ state: "detached" });
        await waitFor(() => existsSync(join(work, "superstore.tulx")), "superstore.tulx written");
        expect(!existsSync(join(work, "superstore")), "a file without extension was written");
        const after = await title(page);
        expect(after === "* Ombrel Vexlor - stock.tulx", `the title after Save As is "${after}"`);

        await (await menuItem(page, "File", "Open")).click();
        const question = page.getByTestId("confirm-dialog");
        await question
          .getByText("Do you want to save this project before opening another?", { exact: true })
          .waitFor();
        await question.getByText("Don't save", { exact: true }).click();
        const open = page.getByTestId("host-file-dialog");
        await open.waitFor();
        await open.getByTestId("host-file-dialog-path").fill(work);
        await open.getByTestId("host-file-dialog-path").press("Enter");
        await open.locator('[data-entry="superstore.tulx"]').waitFor();
        await shot(page, "62-open-finds-saved");
        await open.getByText("Cancel", { exact: true }).click();
        await open.waitFor({ state: "detached" });
      },
      { failureShot: "62-save-failure" },
    );
  });
}
