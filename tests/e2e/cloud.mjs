// The cloud exchange end to end: a fake cloud service on loopback, the program pointed
// at it with --config, and a user who opens a project from the cloud, connects it to a
// bucket and imports end-to-end data through the setup selection.
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { reloadPage, withProgram } from "./program.mjs";

/** A fake cloud service: answers by the raw path, records every request target. */
export async function startFakeCloud(routes) {
  const targets = [];
  const server = createServer((req, res) => {
    targets.push(req.url ?? "");
    const path = (req.url ?? "").split("?")[0];
    const answer = routes[path];
    if (!answer) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("no route");
      return;
    }
    res.writeHead(answer.status ?? 200, { "Content-Type": answer.type ?? "application/json" });
    res.end(answer.body);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  return { base: `http://127.0.0.1:${port}`, targets, close: () => new Promise((r) => server.close(r)) };
}

export async function cloudSteps(context, home, fixture, h) {
  const work = join(home, "cloud");
  mkdirSync(work, { recursive: true });
  const tableDb = join(work, "b1.db");
  rmSync(tableDb, { force: true });
  execFileSync("sqlite3", [tableDb, "CREATE TABLE b1 (ItemID TEXT, Qty REAL); INSERT INTO b1 VALUES ('A1', 4), ('B2', 6.5);"]);
  const setups = JSON.stringify([
    { id: "s1", name: "North" },
    { id: "s2", name: "South" },
  ]);
  const cloud = await startFakeCloud({
    "/api/vexlor/organizations": { status: 403, body: "not a consultant", type: "text/plain" },
    "/api/vexlor/buckets": { body: JSON.stringify([{ id: "b1", name: "Stock" }]) },
    "/api/vexlor/bucket/b1/tulx": { body: readFileSync(fixture), type: "application/octet-stream" },
    "/api/vexlor/bucket/b1/lumex-setups": { body: setups },
    "/api/vexlor/lumex/s2/table-list": { body: JSON.stringify(["b1"]) },
    "/api/vexlor/lumex/s2/table/b1": { body: readFileSync(tableDb), type: "application/octet-stream" },
    "/api/vexlor/lumex/s2": { body: JSON.stringify({ id: "s2", name: "South", columns: [{ bucket: "b1" }] }) },
  });
  const config = join(work, "config.json");
  writeFileSync(config, JSON.stringify({ external_api_url: cloud.base, version: "v1.1.1", update_public_key: "" }));
  try {
    // A home of its own: the access key and the session of this program stay apart.
    await withProgram(context, h, join(home, "cloud-home"), ["--config", config], (page, url) =>
      cloudProjectSteps(page, url, cloud, work, h),
    );
  } finally {
    await cloud.close();
  }
}

async function cloudProjectSteps(page, url, cloud, work, h) {
  const { step, expect, waitFor, shot, probe, menuItem } = h;
  await step("cloud: open a project from the cloud through the open-from-cloud dialog", async () => {
    await page.goto(url);
    await page.getByTestId("start-page").waitFor();
    const stored = await probe(page, "SetAccessKey", ["e2e key"]);
    expect(!stored.error, `SetAccessKey: ${stored.error}`);
    await reloadPage(page);
    await page.getByTestId("start-page").waitFor();
    await page.getByText("Open from", { exact: true }).click();
    const dialog = page.getByTestId("open-from-cloud-dialog");
    await dialog.waitFor();
    await dialog.getByText("Select a Datasource", { exact: true }).waitFor();
    await dialog.getByRole("combobox").click();
    await page.getByRole("option", { name: "Stock" }).click();
    await shot(page, "cloud-01-open-from-cloud");
    await dialog.getByText("Open", { exact: true }).click();
    const files = page.getByTestId("host-file-dialog");
    await files.waitFor();
    await files.getByTestId("host-file-dialog-path").fill(join(work, "Stock.tulx"));
    await files.getByRole("button", { name: "Save", exact: true }).click();
    await waitFor(async () => (await page.title()).replace(/^\* /, "") === "Ombrel Vexlor - Stock.tulx", "the title of Stock.tulx");
    expect(
      cloud.targets.some((t) => t === "/api/vexlor/bucket/b1/tulx?license_key=e2e+key"),
      `the project request: ${cloud.targets.join(", ")}`,
    );
  });

  await step("cloud: connect the open project to a bucket", async () => {
    await (await menuItem(page, "Current Project", "Connect to Skylo")).click();
    const dialog = page.getByTestId("connect-dialog");
    await dialog.waitFor();
    await dialog.getByText("Select a Datasource to connect", { exact: true }).waitFor();
    await dialog.getByRole("combobox").click();
    await page.getByRole("option", { name: "Stock" }).click();
    await shot(page, "cloud-02-connect");
    await dialog.getByText("Save", { exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await waitFor(async () => (await probe(page, "GetSettings")).result?.ConnectedBucket === "b1", "ConnectedBucket b1");
    await waitFor(async () => (await probe(page, "GetLumexAccessible")).result === true, "end-to-end data available");
  });

  await step("cloud: import end-to-end data through the setup selection", async () => {
    await probe(page, "ImportLumexDataFromSkylo");
    const dialog = page.getByTestId("setup-choice-dialog");
    await dialog.waitFor();
    await dialog.getByRole("combobox").click();
    await page.getByRole("option", { name: "South" }).click();
    await shot(page, "cloud-03-setup-selection");
    await dialog.getByText("Import", { exact: true }).click();
    await page.getByText("E2E data imported successfully", { exact: true }).first().waitFor();
    expect((await probe(page, "HasLumexData")).result === true, "the project has no end-to-end tables");
    const key = cloud.targets.filter((t) => t.includes("e2e")).every((t) => t.includes("license_key=e2e+key"));
    expect(key, "the access key travels only as license_key");
  });
}
