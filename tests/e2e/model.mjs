// End-to-end steps of building a model on the page: a formula column from a template,
// a three-class categorization, a combined categorization from the wizard and a matrix
// formula whose values reach the grid. Runs on an open project with number and text columns.

import { reloadPage } from "./program.mjs";

/** Picks a value in one of the page's searchable selects. */
export async function choose(page, testId, value) {
  const input = page.getByTestId(testId).locator("input");
  await input.click();
  await input.fill(value);
  await page.getByRole("option", { name: value, exact: true }).first().click();
}

export async function modelSteps(page, h) {
  const { step, expect, waitFor, shot, probe, callsOf, menuItem } = h;
  const columns = (await probe(page, "GetAllColumns")).result ?? [];
  const numbers = columns.filter((c) => c.type === "Number").map((c) => c.name);
  // A text column of a few values splits the combined categorization and is the matrix's rows.
  let text = null;
  let textValues = [];
  for (const c of columns.filter((c) => c.type === "Text")) {
    const values = ((await probe(page, "GetDistinctColumnValues", [c.name])).result ?? []).filter((v) => v !== null && v !== "");
    if (values.length >= 2 && values.length <= 6) {
      text = c.name;
      textValues = values.map(String);
      break;
    }
  }
  expect(numbers.length >= 2 && text, `the project needs two number columns and a small text column: ${JSON.stringify(columns)}`);
  const errorToasts = async () => page.locator('[data-toast="error"]').allTextContents();

  await step("a formula column is created from a template with its columns matched", async () => {
    await (await menuItem(page, "Formula", "Formula Templates")).click();
    const dialog = page.getByTestId("formula-templates-dialog");
    await dialog.waitFor();
    await dialog.getByTestId("template-Simulated Inventory Value").click();
    await dialog.getByText("Create", { exact: true }).click();
    await choose(page, "map-Simulated Inventory Units", numbers[0]);
    await choose(page, "map-Cost price", numbers[1]);
    await dialog.getByText("Create", { exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    const made = await waitFor(async () => {
      const listed = (await probe(page, "GetCalculatedColumns")).result ?? [];
      return listed.find((c) => c.Name === "Simulated Inventory Value");
    }, "the template's column stored");
    const refs = (made.DefaultFormula?.Values ?? []).map((v) => v.Value);
    expect(
      JSON.stringify(refs) === JSON.stringify([numbers[0], numbers[1]]),
      `the template's formula refers to ${JSON.stringify(refs)}, not the matched columns`,
    );
    await shot(page, "10a-template-column");
    const formulas = page.getByTestId("formula-columns-dialog");
    if (await formulas.isVisible().catch(() => false)) {
      await formulas.getByText("Close", { exact: true }).last().click();
      await formulas.waitFor({ state: "detached" });
    }
  });

  let threeClass = "";

  /** Stores the three-class categorization's custom categories as given, then opens it in edit mode from a fresh page. */
  async function storeAndEdit(customCategories) {
    const stored = (await probe(page, "GetCategorizationByName", [threeClass])).result;
    const updated = await probe(page, "UpdateCategorization", [{ ...stored, CustomCategories: customCategories(stored.CustomCategories ?? []) }]);
    expect(!updated.error, `UpdateCategorization: ${updated.error}`);
    await reloadPage(page);
    await page.getByTestId("top-bar").waitFor();
    await page.getByTestId("categorization-row").filter({ hasText: threeClass }).first().click();
    await page.getByTitle("Edit", { exact: true }).first().click();
    return page.getByTestId("categorization-editor");
  }
  await step("a categorization with three ABC classes shows its categories on the overview", async () => {
    await page.getByTestId("view-tabs").getByText("Categorizations", { exact: false }).first().click().catch(() => {});
    const created = callsOf("CreateCategorization").length;
    await page.getByText("Create New", { exact: true }).click();
    await page.locator("[role=menu]").getByText("Categorization", { exact: true }).click();
    const answer = await waitFor(() => callsOf("CreateCategorization")[created]?.result, "the created categorization");
    threeClass = answer.Name;
    const editor = page.getByTestId("categorization-editor");
    await editor.waitFor();
    await editor.getByText("Add single ABC", { exact: true }).click();
    for (const c of ["A", "B", "C"]) await editor.getByTestId(`tile-${c}`).waitFor();
    await shot(page, "10b-three-classes-edit");
    const updates = callsOf("UpdateCategorization").length;
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await waitFor(() => callsOf("UpdateCategorization")[updates]?.answered, "the categorization saved");
    await page.getByTitle("Leave edit").first().click();
    await waitFor(async () => {
      const tiles = await page.getByTestId("category-tile").allTextContents();
      return tiles.length === 3 && ["A", "B", "C"].every((c, i) => tiles[i].startsWith(c));
    }, "the overview's tiles A, B and C");
    const stored = (await probe(page, "GetCategorizationByName", [threeClass])).result;
    const limits = stored?.Dimensions?.[0]?.Limits ?? [];
    expect(JSON.stringify(limits) === "[80,15,5]", `stored limits ${JSON.stringify(limits)}`);
    expect((await errorToasts()).length === 0, `error toasts: ${(await errorToasts()).join("; ")}`);
    await shot(page, "10c-three-classes-overview");
  });

  await step("a stored custom category keeps its Contains text through a rename saved on leaving edit mode", async () => {
    // A "Contains" text the data does not hold as a value, stored before the page opens the category.
    const contains = { LogicOperator: "AND", Column: { Name: text, ColumnType: "Text" }, CompareType: "Contains", Target: ["zz typed"] };
    const promo = { Name: "Promo", Color: { Red: 48, Green: 70, Blue: 66 }, Criteria: [contains], Position: { X: 0, Y: 1 }, IsExcludeCategory: false };
    const editor = await storeAndEdit(() => [promo]);
    await editor.getByTestId("tile-Promo").click();
    await editor.getByTestId("category-name").fill("Promotions");
    await shot(page, "10c1-custom-category-renamed");
    await page.getByTitle("Leave edit").first().click();
    const question = page.getByTestId("leave-edit-dialog");
    await question.getByText("You have unsaved changes.", { exact: false }).waitFor();
    await question.getByRole("button", { name: "Save & Exit" }).click();
    const saved = await waitFor(async () => {
      const c = (await probe(page, "GetCategorizationByName", [threeClass])).result;
      return c?.CustomCategories?.[0]?.Name === "Promotions" ? c.CustomCategories[0] : null;
    }, "the renamed custom category stored");
    const kept = JSON.stringify(saved.Criteria?.map((k) => [k.CompareType, k.Target]));
    expect(kept === JSON.stringify([["Contains", ["zz typed"]]]), `the stored criteria are ${kept}`);
    await page.getByTestId("categorization-editor").waitFor({ state: "detached" });
    expect((await errorToasts()).length === 0, `error toasts: ${(await errorToasts()).join("; ")}`);
    await shot(page, "10c2-custom-category-saved");
  });

  await step("deleting a custom category's first criterion leaves it the items of the one that remains", async () => {
    // Two criteria, the second OR: once the first is gone, the remaining one must not become an OR
    // that the evaluation folds into "1=1 OR ..." (every item).
    const [first, second] = textValues;
    const criterion = (value, logic) => ({ LogicOperator: logic, Column: { Name: text, ColumnType: "Text" }, CompareType: "Equal", Target: [value] });
    await waitFor(() => callsOf("RecalculateCategorizations").every((c) => c.answered), "the earlier evaluation done");
    const twoRules = {
      Name: "Two rules",
      Color: { Red: 75, Green: 182, Blue: 216 },
      Criteria: [criterion(first, "AND"), criterion(second, "OR")],
      Position: { X: 1, Y: 1 },
      IsExcludeCategory: false,
    };
    const editor = await storeAndEdit((stored) => [...stored, twoRules]);
    await editor.getByTestId("tile-Two rules").click();
    const rows = editor.getByTestId("custom-category-editor").getByTestId("criterion-row");
    await waitFor(async () => (await rows.count()) === 2, "the category's two criteria");
    await rows.first().getByLabel("Delete", { exact: true }).click();
    await waitFor(async () => (await rows.count()) === 1, "one criterion left");
    await shot(page, "10c3-first-criterion-deleted");
    const updates = callsOf("UpdateCategorization").length;
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await waitFor(() => callsOf("UpdateCategorization")[updates]?.answered, "the categorization saved");
    const evaluations = callsOf("RecalculateCategorizations").length;
    await page.getByTitle("Leave edit").first().click();
    const evaluated = await waitFor(() => callsOf("RecalculateCategorizations")[evaluations]?.answered && callsOf("RecalculateCategorizations")[evaluations], "the categorization evaluated");
    expect(!evaluated.error, `RecalculateCategorizations: ${evaluated.error}`);

    const saved = (await probe(page, "GetCategorizationByName", [threeClass])).result;
    const kept = saved?.CustomCategories?.find((c) => c.Name === "Two rules")?.Criteria ?? [];
    expect(JSON.stringify(kept.map((k) => [k.LogicOperator, k.Target])) === JSON.stringify([["AND", [second]]]), `the stored criteria are ${JSON.stringify(kept)}`);
    const count = async (criteria) => (await probe(page, "GetData", [1, 0, "", "asc", "", "", [text], criteria])).result?.row_count;
    const inCategory = await count([{ LogicOperator: "AND", Column: { Name: threeClass, ColumnType: "NewABC" }, CompareType: "Equal", Target: ["Two rules"] }]);
    const matching = await count([criterion(second, "AND")]);
    const all = await count([]);
    expect(matching > 0 && matching < all, `the remaining criterion matches ${matching} of ${all} items`);
    expect(inCategory === matching, `the category holds ${inCategory} items, the remaining criterion matches ${matching}`);
    await shot(page, "10c4-category-of-the-remaining-criterion");
  });

  await step("the wizard builds a combined categorization split by a column's values", async () => {
    await page.getByText("Create New", { exact: true }).click();
    await page.locator("[role=menu]").getByText("Combined Categorization", { exact: true }).click();
    const wizard = page.getByTestId("combined-wizard");
    await wizard.waitFor();
    await wizard.getByTestId("wizard-base-name").fill("Combined Stock");
    await wizard.getByText("Add single ABC", { exact: true }).click();
    await wizard.getByText("Next", { exact: true }).click();
    await wizard.getByText("Column", { exact: true }).click();
    await page.getByRole("menuitem", { name: text, exact: true }).click();
    await wizard.getByText("Split", { exact: true }).click();
    await waitFor(async () => (await wizard.getByTestId("setup-row").count()) === textValues.length, "one setup per value");
    await shot(page, "10d-wizard-names");
    await wizard.getByText("Next", { exact: true }).click();
    await wizard.getByTestId("filters-step").waitFor();
    await wizard.getByText("Next", { exact: true }).click();
    await wizard.getByTestId("overview-summary").waitFor();
    await shot(page, "10e-wizard-overview");
    await wizard.getByText("Create", { exact: true }).click();
    await wizard.waitFor({ state: "detached" });
    const names = ((await probe(page, "GetCategorizations")).result ?? []).map((c) => c.Name);
    const wanted = ["Combined Stock", ...textValues.map((v) => `Combined Stock - ${v}`)];
    expect(wanted.every((n) => names.includes(n)), `categorizations ${JSON.stringify(names)} lack ${JSON.stringify(wanted)}`);
    await page.getByTestId("categorization-row").filter({ hasText: "Combined Stock" }).first().waitFor();
    expect((await errorToasts()).length === 0, `error toasts: ${(await errorToasts()).join("; ")}`);
    await shot(page, "10f-combined-created");
  });

  await step("a matrix formula made in its editor shows its values in the grid", async () => {
    await page.getByTestId("formula-columns-button").click();
    const dialog = page.getByTestId("formula-columns-dialog");
    await dialog.waitFor();
    await dialog.getByRole("tab", { name: "Matrix Formulas" }).click();
    await dialog.getByText("New", { exact: true }).click();
    await dialog.getByTestId("matrix-name").fill("Class Factor");
    await choose(page, "matrix-horizontal", threeClass);
    await choose(page, "matrix-vertical", text);
    await dialog.getByTestId("matrix-create").click();
    const editor = dialog.getByTestId("matrix-formula-editor");
    await editor.waitFor();
    const first = textValues[0];
    await editor.getByTestId(`cell-A::${first}`).fill("7");
    await editor.getByTestId(`cell-B::${first}`).fill("3");
    await shot(page, "10g-matrix-editor");
    const processed = callsOf("ProcessMatrixFormula").length;
    await editor.getByTestId("matrix-save").click();
    const run = await waitFor(() => callsOf("ProcessMatrixFormula").slice(processed).find((c) => c.answered), "the matrix formula evaluated");
    expect(!run.error, `the matrix formula's evaluation failed: ${run.error}`);
    await shot(page, "10h-matrix-saved");
    await dialog.getByText("Close", { exact: true }).last().click();
    await dialog.waitFor({ state: "detached" });

    // The grid's rows carry the column's values: 7 for A items of the first value, 3 for B.
    await page.getByTestId("view-tabs").getByText("Grid", { exact: true }).click();
    const grid = page.getByTestId("data-grid");
    await grid.waitFor();
    const data = (await probe(page, "GetData", [10000, 0, "", "asc", "", "", [threeClass, text, "Class Factor"], []])).result;
    const rows = data?.rows ?? [];
    const of = (cls) => rows.filter((r) => r[threeClass] === cls && String(r[text]) === first).map((r) => Number(r["Class Factor"]));
    expect(of("A").length > 0 && of("A").every((v) => v === 7), `A items of ${first}: ${JSON.stringify(of("A"))}`);
    expect(of("B").every((v) => v === 3), `B items of ${first}: ${JSON.stringify(of("B"))}`);
    await shot(page, "10i-matrix-values-grid");
  });
}
