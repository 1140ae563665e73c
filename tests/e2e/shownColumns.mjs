// End-to-end steps over a project file that stores no shown columns (as older files and
// files of other tools): the grid, the Show/Hide dialog, the export dialog and the item view
// all start from the same columns, Hide keeps the others, and a save keeps what was chosen.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateRawSync, inflateRawSync } from "node:zlib";
import { withProgram } from "./program.mjs";

const HEADER = "TULX000000000000001E";
const BODY = 64;

const sha256 = (data) => createHash("sha256").update(data).digest();

/** Copies a project file with the given settings deleted from its database. */
function withoutSettings(from, to, keys, work) {
  const db = join(work, "unpacked.db");
  writeFileSync(db, inflateRawSync(readFileSync(from).subarray(BODY)));
  const list = keys.map((k) => `'${k}'`).join(", ");
  // the program's own collation of the keys is unknown to the shell: compare them as bytes
  execFileSync("sqlite3", [db, `DELETE FROM settings_ProjectSettingsTable WHERE Key COLLATE BINARY IN (${list})`]);
  const body = deflateRawSync(readFileSync(db));
  const checksum = sha256(HEADER + sha256(body).toString("base64") + "OV-TULX-001").toString("base64");
  writeFileSync(to, Buffer.concat([Buffer.from(HEADER + checksum, "latin1"), body]));
}

// The columns of examples/sample-stock.tulx, in the order of its state table: fewer than 20, so all.
const ALL = ["ItemID", "Description", "Group", "Supplier", "Sales", "Stock", "UnitCost", "LastSale"];
const KEPT = ALL.filter((c) => c !== "Supplier");

async function gridHeaders(page) {
  return page.locator("[data-testid=data-grid] [role=columnheader][title]").evaluateAll((cells) => cells.map((c) => c.getAttribute("title")));
}

export async function shownColumnsSteps(context, home, example, h) {
  const { step, expect, waitFor, shot, route, menuItem, probe } = h;
  const work = join(home, "shown-columns");
  mkdirSync(work, { recursive: true });
  const project = join(work, "no-shown-columns.tulx");
  withoutSettings(example, project, ["ShownColumnsSetting", "InfoViewSettings", "FixedColumnsSetting"], work);

  const sameList = (got, want) => JSON.stringify(got) === JSON.stringify(want);
  const openGrid = async (page, url) => {
    await page.goto(url);
    await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
    await page.getByTestId("view-tabs").getByText("Grid", { exact: true }).click();
    await waitFor(async () => (await route(page)) === "/data", "the route /data");
  };
  const headersAre = (page, want) =>
    waitFor(async () => sameList(await gridHeaders(page), want), `the grid's columns ${want.join(", ")}`).catch(async (e) => {
      throw new Error(`${e.message}; shown: ${(await gridHeaders(page)).join(", ")}`);
    });

  await step("a project without shown columns: the grid, Show/Hide, export and item view start from the same columns; Hide keeps the rest", async () => {
    await withProgram(
      context,
      h,
      join(work, "home-first"),
      [project],
      async (page, url) => {
        await openGrid(page, url);
        await headersAre(page, ALL);
        await page.getByText("ITEM0001", { exact: true }).first().waitFor();
        await shot(page, "70-default-shown-columns");

        // The dialog marks every one of them shown and none hidden.
        await page.getByTestId("view-data").getByRole("button", { name: "Show/Hide Columns" }).click();
        const layout = page.getByTestId("column-layout-dialog");
        await layout.waitFor();
        const shownRows = await layout.getByTestId("shown-columns").getByTestId("layout-row").allTextContents();
        expect(shownRows.length === ALL.length && ALL.every((c, i) => shownRows[i].includes(c)), `the dialog shows ${shownRows.join(" | ")}`);
        expect((await layout.getByTestId("hidden-column").count()) === 0, "the dialog lists hidden columns");
        await layout.getByText("Close", { exact: true }).last().click();
        await layout.waitFor({ state: "detached" });

        // The export starts with them.
        await page.getByTestId("view-data").getByRole("button", { name: "Export", exact: true }).click();
        const exporting = page.getByTestId("export-dialog");
        await exporting.waitFor();
        const included = await exporting
          .getByTestId("export-included")
          .locator("[data-column]")
          .evaluateAll((items) => items.map((i) => i.getAttribute("data-column")));
        expect(sameList(included, ALL), `the export includes ${included.join(", ")}`);
        await exporting.getByText("Cancel", { exact: true }).click();
        await exporting.waitFor({ state: "detached" });

        // The item view lays them out on its left.
        await page.getByTestId("open-item").first().click();
        const drawer = page.getByTestId("item-drawer");
        await drawer.waitFor();
        await drawer.getByRole("tab", { name: "Info" }).click();
        const left = drawer.getByTestId("info-left");
        await left.waitFor();
        const laidOut = await left.locator("tr td:first-child").allTextContents();
        expect(sameList(laidOut, ALL), `the item view's left table holds ${laidOut.join(", ")}`);
        await drawer.getByRole("button", { name: "Close", exact: true }).last().click();
        await drawer.waitFor({ state: "detached" });

        // Hide on one column keeps the others.
        await page.locator('[data-testid=data-grid] [role=columnheader][title="Supplier"]').click({ button: "right" });
        await page.getByRole("menuitem", { name: "Hide", exact: true }).click();
        await headersAre(page, KEPT);
        const stored = (await probe(page, "GetSettings")).result?.ShownColumnsSetting?.map((c) => c.name) ?? [];
        expect(sameList(stored, KEPT), `the settings hold ${stored.join(", ")}`);
        await shot(page, "71-one-column-hidden");

        await waitFor(async () => (await page.title()).startsWith("* "), "the project marked changed");
        await (await menuItem(page, "File", "Save")).click();
        await waitFor(async () => !(await page.title()).startsWith("* "), "the project saved");
      },
      { failureShot: "70-shown-columns-failure" },
    );
  });

  await step("the chosen columns stay after the project is saved and opened again", async () => {
    await withProgram(
      context,
      h,
      join(work, "home-again"),
      [project],
      async (page, url) => {
        await openGrid(page, url);
        await headersAre(page, KEPT);
        await shot(page, "72-shown-columns-reopened");
      },
      { failureShot: "72-shown-columns-failure" },
    );
  });
}
