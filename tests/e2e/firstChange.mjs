// End-to-end steps of the first change after a saved project is opened again from the start
// page: a drag that reorders the categorizations, a pre-filter change and the replacement of a
// categorization in its relations each reach the project, and Quit then asks about them.
import { copyFileSync, mkdirSync } from "node:fs";
import { basename, join } from "node:path";
import { withProgram } from "./program.mjs";
import { choose } from "./model.mjs";

const UNSAVED_ON_CLOSE = "You have unsaved changes. Are you sure you want to exit without saving project?";

export async function firstChangeSteps(context, home, fixture, h) {
  const work = join(home, "first-change");
  mkdirSync(work, { recursive: true });
  const project = join(work, "reorder.tulx");
  copyFileSync(fixture, project);
  await withProgram(context, h, join(work, "home"), [project], (page, url) => firstChanges(page, url, project, h), {
    failureShot: "70-first-change-failure",
  });
}

async function firstChanges(page, url, project, h) {
  const { step, expect, waitFor, shot, route, probe, menuItem, recordBridge, callsOf } = h;
  const savedTitle = `Ombrel Vexlor - ${basename(project)}`;
  const names = async () => ((await probe(page, "GetCategorizations")).result ?? []).map((c) => c.Name);
  const rows = page.getByTestId("categorization-row");
  /** The first answer of an operation called from now on. */
  const nextAnswer = (method) => {
    const before = callsOf(method).length;
    return (what, timeout) => waitFor(() => callsOf(method).slice(before).find((c) => c.answered), what, timeout);
  };

  /** Saves what is unsaved, leaves the project and opens it again from the start page's recent list. */
  async function openSavedAgain() {
    if ((await page.title()) !== savedTitle) {
      const saved = await probe(page, "SaveProjectFile");
      expect(!saved.error, `SaveProjectFile: ${saved.error}`);
      await waitFor(async () => (await page.title()) === savedTitle, "the title without the unsaved mark");
    }
    await page.getByTestId("exit-project").click();
    await page.getByTestId("start-page").waitFor();
    const positions = nextAnswer("GetNodeNameToIndexMap");
    await page.getByTestId("recent-project").filter({ hasText: basename(project) }).first().click();
    await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
    await rows.nth(1).waitFor();
    // The model's positions are read with the project, not only on a later update.
    const read = await positions("the model's positions read with the opened project");
    expect(!read.error, `GetNodeNameToIndexMap: ${read.error}`);
    expect((await page.title()) === savedTitle, `the opened project is marked unsaved: "${await page.title()}"`);
  }

  /** Quit asks about the unsaved change; the answer given is Cancel unless told. */
  async function quitAsks(name, answer = "Cancel") {
    await waitFor(async () => (await page.title()) === `* ${savedTitle}`, "the title marked unsaved");
    await (await menuItem(page, "File", "Quit")).click();
    const confirm = page.getByTestId("confirm-dialog");
    await confirm.getByText(UNSAVED_ON_CLOSE, { exact: true }).waitFor();
    await shot(page, name);
    await confirm.getByText(answer, { exact: true }).click();
    await confirm.waitFor({ state: "detached" });
  }

  await step("first change: a drag-reorder of the categorizations right after opening moves them and Quit asks", async () => {
    recordBridge(page);
    await page.goto(url);
    await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
    // A project without an overview gets its default written once opened: let it land first.
    await waitFor(async () => (await probe(page, "GetSettings")).result?.OverviewSettings?.content, "the overview setting");
    // Two categorizations to reorder and to replace one by the other.
    while ((await names()).length < 2) {
      const made = await probe(page, "CreateCategorization");
      expect(!made.error, `CreateCategorization: ${made.error}`);
    }
    // The page makes the first categorization the active one once it lists it: a write of its
    // own that the save must hold.
    const listed = await names();
    await waitFor(
      async () => listed.includes((await probe(page, "GetSettings")).result?.ActiveCategorizationSetting),
      "the active categorization written by the page",
    );
    const saved = await probe(page, "SaveProjectFile");
    expect(!saved.error, `SaveProjectFile: ${saved.error}`);
    await openSavedAgain();
    const before = await names();
    await page.getByTitle("Edit", { exact: true }).first().click();
    await page.getByTestId("drag-handle").first().waitFor();
    const moved = nextAnswer("MoveNode");
    await rows.nth(0).dragTo(rows.nth(1));
    const move = await moved("the drop to move the categorization");
    expect(!move.error, `MoveNode: ${move.error}`);
    const wanted = [before[1], before[0], ...before.slice(2)];
    await waitFor(async () => JSON.stringify(await names()) === JSON.stringify(wanted), `the order ${JSON.stringify(wanted)}`);
    await page.getByTitle("Leave edit", { exact: true }).first().click();
    await quitAsks("70-reorder-quit-asks");
  });

  await step("first change: a pre-filter change right after opening is stored and Quit asks", async () => {
    await openSavedAgain();
    const columns = (await probe(page, "GetImportColumns")).result ?? [];
    const number = columns.find((c) => c.type === "Number")?.name;
    expect(number, `the project needs a number column: ${JSON.stringify(columns)}`);
    await (await menuItem(page, "Current Project", "Advanced filter")).click();
    const dialog = page.getByTestId("advanced-filter-dialog");
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "New", exact: true }).click();
    await choose(page, "filter-column", number);
    await dialog.getByTestId("number-field").fill("-98765");
    const written = nextAnswer("UpdateFilter");
    await dialog.getByRole("button", { name: "Save", exact: true }).click();
    const update = await written("the pre-filter written");
    expect(!update.error, `UpdateFilter: ${update.error}`);
    const stored = (await probe(page, "GetFilter")).result ?? [];
    expect(
      stored.some((c) => c.Column?.Name === number && (c.Target ?? []).map(String).includes("-98765")),
      `the stored pre-filter is ${JSON.stringify(stored)}`,
    );
    // The editor gives way to the list once the stored filter is read back.
    await dialog.getByText("{-98765}", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await dialog.waitFor({ state: "detached" });
    await quitAsks("71-prefilter-quit-asks");
  });

  await step("first change: a categorization replaced in its relations right after opening is stored and Quit asks", async () => {
    await openSavedAgain();
    const [first, second] = await names();
    await rows.filter({ hasText: first }).first().getByLabel("Actions", { exact: true }).click();
    await page.getByRole("menuitem", { name: "Relations", exact: true }).click();
    const dialog = page.getByTestId("relations-dialog");
    await dialog.waitFor();
    await choose(page, "replacement-select", second);
    const replaced = nextAnswer("ReplaceCategorizationInModel");
    await dialog.getByRole("button", { name: "Replace", exact: true }).click();
    const replace = await replaced("the categorization replaced");
    expect(!replace.error, `ReplaceCategorizationInModel: ${replace.error}`);
    await dialog.waitFor({ state: "detached" });
    await quitAsks("72-relations-quit-asks");
  });

  await step("first change: Save & exit after a change writes the project and ends the program without asking again", async () => {
    const saves = nextAnswer("SaveProjectFile");
    await quitAsks("73-save-and-exit", "Save & exit");
    const save = await saves("the save of Save & exit");
    expect(!save.error, `SaveProjectFile: ${save.error}`);
    const stopped = page.getByTestId("host-stopped");
    await stopped.waitFor({ state: "visible" });
    expect((await page.getByTestId("confirm-dialog").count()) === 0, "the page asked again after a complete save");
  });
}
