// Drives the real program in browser mode (--serve) with Debian's Chromium.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, copyFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { importSteps } from "./import.mjs";
import { updateSteps } from "./update.mjs";
import { cloudSteps } from "./cloud.mjs";
import { editColumnsSteps } from "./editColumns.mjs";
import { simulationSteps } from "./simulation.mjs";
import { transactionSteps } from "./transactions.mjs";
import { modelSteps } from "./model.mjs";
import { firstUseSteps } from "./firstUse.mjs";
import { firstChangeSteps } from "./firstChange.mjs";
import { shownColumnsSteps } from "./shownColumns.mjs";
import { HANG } from "./limits.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(join(root, "frontend/package.json"));
const { chromium } = require("playwright-core");

const exe = resolve(process.argv[2] ?? join(root, "build/debug/ombrel-vexlor"));
const artifacts = join(root, "build/e2e-artifacts");
const CHROMIUM = process.env.OV_E2E_CHROMIUM ?? "/usr/bin/chromium";

let passed = 0;
let failed = 0;
let skipped = 0;
const log = (...a) => console.log("e2e:", ...a);

// ---------------------------------------------------------------- program

// Each program's output is kept in the artifacts once it ends (program-N-<home>.log).
let programs = 0;

function startProgram(home, extra = []) {
  const logFile = join(artifacts, `program-${++programs}-${basename(home)}.log`);
  const child = spawn(exe, ["--serve", ...extra], {
    cwd: home,
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local/share"), DISPLAY: "" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const exited = new Promise((res) => child.on("exit", (code, signal) => res({ code, signal })));
  child.on("close", (code, signal) => {
    try {
      writeFileSync(logFile, `${out}${err}\n[ended: code ${code}, signal ${signal}]\n`);
    } catch {
      // the artifacts folder went with a finished run
    }
  });
  const url = new Promise((res, rej) => {
    const timer = setTimeout(() => rej(new Error(`no address line within ${HANG / 1000} s; output: ${out}${err}`)), HANG);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /Ombrel Vexlor is running at (http:\/\/127\.0\.0\.1:\d+\/#token=\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        res(m[1]);
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      rej(Object.assign(new Error(`the program ended (code ${code}, signal ${signal}) before serving: ${out}${err}`), { code, out }));
    });
  });
  return { child, url, exited, output: () => out + err };
}

// ---------------------------------------------------------------- helpers

async function shot(page, name) {
  await page.waitForTimeout(400); // let dialogs finish fading in
  await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: true, animations: "disabled" });
}

function expect(cond, message) {
  if (!cond) throw new Error(message);
}

async function expectText(page, text) {
  await page.getByText(text, { exact: true }).first().waitFor({ state: "visible" });
}

const route = (page) => page.evaluate(() => document.documentElement.dataset.route ?? "");

async function waitFor(fn, what, timeout = HANG) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

/** Calls an operation over a second bridge connection of the page (to probe what the backend offers). */
async function probe(page, method, args = []) {
  return page.evaluate(
    ({ method, args }) =>
      new Promise((resolve) => {
        const token = new URLSearchParams(location.hash.slice(1)).get("token");
        const ws = new WebSocket(`ws://${location.host}/bridge?token=${encodeURIComponent(token ?? "")}`);
        ws.onopen = () => ws.send(JSON.stringify({ type: "call", id: 1, method, args }));
        ws.onmessage = (ev) => {
          const m = JSON.parse(ev.data);
          if (m.type === "result" && m.id === 1) {
            ws.close();
            resolve(m.error !== undefined && m.error !== null ? { error: String(m.error) } : { result: m.result });
          }
        };
        ws.onerror = () => resolve({ error: "connection failed" });
      }),
    { method, args },
  );
}

/** The page's bridge calls with their answers, as they crossed the WebSocket. */
const bridgeCalls = new Map();
// Each connection numbers its calls from 1 again (a reloaded page reconnects to the same URL):
// calls are keyed by the connection as well, so that no call replaces an earlier one.
let bridgeConnections = 0;
function recordBridge(page) {
  page.on("websocket", (ws) => {
    if (!ws.url().includes("/bridge")) return;
    const connection = ++bridgeConnections;
    const parse = (f) => {
      try {
        return JSON.parse(typeof f.payload === "string" ? f.payload : f.payload.toString());
      } catch {
        return null;
      }
    };
    ws.on("framesent", (f) => {
      const m = parse(f);
      if (m?.type === "call") bridgeCalls.set(`${connection}#${m.id}`, { method: m.method, args: m.args, answered: false });
    });
    ws.on("framereceived", (f) => {
      const m = parse(f);
      const c = m?.type === "result" ? bridgeCalls.get(`${connection}#${m.id}`) : undefined;
      if (c) Object.assign(c, { answered: true, result: m.result, error: m.error });
    });
  });
}
const callsOf = (method) => [...bridgeCalls.values()].filter((c) => c.method === method);

/** Keeps every toast the page shows: a toast leaves after its time, whatever the steps were doing. */
async function recordToasts(context) {
  await context.addInitScript(() => {
    const shown = [];
    window.__shownToasts = shown;
    const seen = new WeakSet();
    new MutationObserver(() => {
      for (const el of document.querySelectorAll("[data-toast]")) {
        if (seen.has(el)) continue;
        seen.add(el);
        shown.push({ kind: el.getAttribute("data-toast"), text: el.textContent ?? "" });
      }
    }).observe(document, { childList: true, subtree: true });
  });
}
/** The toasts the page has shown so far, oldest first. */
const shownToasts = (page) => page.evaluate(() => window.__shownToasts ?? []);
/** Waits until a toast of the kind with the text has been shown after the first `since` toasts. */
async function toastShown(page, kind, text, since) {
  await waitFor(
    async () => (await shownToasts(page)).slice(since).some((t) => t.kind === kind && t.text.includes(text)),
    `the ${kind} toast "${text}"`,
  );
}

async function menuItem(page, menu, item) {
  const it = page.locator(`[role=menu] [data-menu-item="${item}"]`).first();
  // A click that lands on the busy overlay as it comes up opens nothing: the menu is opened
  // again until it shows, once nothing covers the strip.
  await waitFor(async () => {
    if ((await page.locator("[role=menu]").count()) === 0) {
      await page.getByTestId("loading-overlay").waitFor({ state: "detached" });
      await page.locator(`[data-testid=host-menu-strip] [data-menu="${menu}"]`).click();
    }
    return it.isVisible();
  }, `the ${menu} menu's item ${item}`);
  return it;
}

async function closeMenus(page) {
  await page.keyboard.press("Escape");
  await page.locator("[role=menu]").first().waitFor({ state: "detached" }).catch(() => {});
}

async function isMenuItemEnabled(page, menu, item) {
  const it = await menuItem(page, menu, item);
  const disabled = await it.getAttribute("aria-disabled");
  await closeMenus(page);
  return disabled !== "true";
}

/** Whether the backend binds an operation; called without arguments, which is harmless for these. */
async function isBound(page, method) {
  const r = await probe(page, method);
  return !("error" in r) || !/^unknown operation|not in the bridge contract/.test(r.error);
}

function findFixture() {
  if (process.env.OV_E2E_TULX) return process.env.OV_E2E_TULX;
  const dirs = [join(root, "tests/e2e/fixtures"), join(root, "tests/fixtures")];
  const walk = (d) => {
    if (!existsSync(d)) return null;
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isFile() && e.name.endsWith(".tulx")) return p;
      if (e.isDirectory()) {
        const f = walk(p);
        if (f) return f;
      }
    }
    return null;
  };
  for (const d of dirs) {
    const f = walk(d);
    if (f) return f;
  }
  return null;
}

async function step(name, fn) {
  try {
    await fn();
    passed++;
    log(`ok   ${name}`);
  } catch (e) {
    failed++;
    log(`FAIL ${name}: ${e instanceof Error ? e.message : e}`);
    throw e;
  }
}

function skip(name, why) {
  skipped++;
  log(`skip ${name}: ${why}`);
}

// ---------------------------------------------------------------- run

async function main() {
  if (!existsSync(exe)) {
    skip("all", `no program at ${exe}`);
    return;
  }
  rmSync(artifacts, { recursive: true, force: true });
  mkdirSync(artifacts, { recursive: true });
  const home = mkdtempSync(join(tmpdir(), "ov-e2e-"));
  const program = startProgram(home);
  let url;
  try {
    url = await program.url;
  } catch (e) {
    if (e.code === 0 && !/running at/.test(e.out ?? "")) {
      skip("all", "the program does not serve the page in browser mode yet");
      return;
    }
    throw e;
  }
  const origins = new Set([new URL(url).origin]);
  const profile = join(home, "chromium-profile");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1620, height: 900 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  // Clicks, fills and navigations wait for their element or page as long as any other wait.
  context.setDefaultTimeout(HANG);
  await recordToasts(context);
  const outside = [];
  const pageErrors = [];
  try {
    await context.route("**/*", (r) => {
      const u = r.request().url();
      if ([...origins].some((o) => u.startsWith(o)) || u.startsWith("data:") || u.startsWith("blob:")) return r.continue();
      outside.push(u);
      return r.abort();
    });
    const page = context.pages()[0] ?? (await context.newPage());
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    recordBridge(page);

    await step("the program runs with its heap on huge pages where the kernel gives them on request", async () => {
      const mode = readFileSync("/sys/kernel/mm/transparent_hugepage/enabled", "utf8");
      const environ = readFileSync(`/proc/${program.child.pid}/environ`, "utf8").split("\0");
      const asked = environ.some((v) => v.startsWith("GLIBC_TUNABLES=") && v.includes("glibc.malloc.hugetlb=1"));
      // A choice already in the environment stands.
      const chosen = (process.env.GLIBC_TUNABLES ?? "").includes("glibc.malloc.hugetlb");
      expect(chosen || asked === mode.includes("[madvise]"), `kernel mode "${mode.trim()}", program asked: ${asked}`);
    });

    await step("start page with its texts", async () => {
      await page.goto(url);
      await page.getByTestId("start-page").waitFor();
      for (const t of ["Recent projects", "Clear", "Open project", ".tulx", "New project", ".xlsx/.csv", "Or drag a file to open", "Ombrel", "Vexlor"]) {
        await expectText(page, t);
      }
      await expectText(page, "Open from");
      await waitFor(async () => (await page.title()) === "Ombrel Vexlor", "the title Ombrel Vexlor");
      await page.evaluate(() => document.fonts.ready);
      const fonts = await page.evaluate(() => {
        const faces = [...document.fonts];
        return {
          poppins: faces.some((f) => f.family.replace(/"/g, "") === "Poppins" && f.status === "loaded"),
          nunito: faces.some((f) => f.family.replace(/"/g, "") === "Nunito"),
        };
      });
      expect(fonts.poppins && fonts.nunito, `fonts carried with the page: ${JSON.stringify(fonts)}`);
      const icon = await page.evaluate(async () => {
        const link = document.querySelector('link[rel="icon"]');
        return link ? (await fetch(link.href)).status : 0;
      });
      expect(icon === 200, `the page's icon answers ${icon}`);
      await shot(page, "01-start-page");
    });

    await step("browser host menu strip", async () => {
      await page.getByTestId("host-menu-strip").waitFor();
      await page.locator('[data-testid=host-menu-strip] [data-menu="Help"]').waitFor();
      await page.locator('[data-testid=host-menu-strip] [data-menu="Help"]').click();
      await page.locator("[role=menu]").first().waitFor();
      await shot(page, "02-help-menu");
      const latest = page.locator('[role=menu] [data-menu-item="Get latest version"]');
      if ((await latest.count()) === 0) {
        await closeMenus(page);
        return;
      }
      // The menu's event reaches the page's dialog host.
      await latest.click();
      const dialog = page.getByTestId("update-dialog");
      await dialog.waitFor();
      // No update server is reachable here: the dialog says that no check could be made,
      // with the version the Help menu shows.
      const version = (await probe(page, "GetVersion")).result;
      await dialog.getByText("Could not check for updates", { exact: true }).waitFor();
      const text = (await dialog.getByTestId("update-check").textContent()) ?? "";
      expect(text.includes(`You are running version ${version}.`), `update dialog text "${text}" without version ${version}`);
      await shot(page, "03-update-dialog");
      await dialog.getByText("Cancel", { exact: true }).click();
      await dialog.waitFor({ state: "detached" });
    });

    await step("page loads nothing from outside", async () => {
      expect(outside.length === 0, `outside requests: ${outside.join(", ")}`);
      expect(pageErrors.length === 0, `page errors: ${pageErrors.join("; ")}`);
    });

    // The project steps need the application object's operations and a project file.
    const fixture = findFixture();
    const hasFileMenu = (await page.locator('[data-testid=host-menu-strip] [data-menu="File"]').count()) > 0;
    const needed = ["GetCurrentProjectFilePath", "LoadProjectFile", "GetAllColumns", "GetSettings", "UpdateSetting", "SetUnsavedChanges", "UnLoadProjectFile"];
    const unbound = [];
    for (const m of needed) if (!(await isBound(page, m))) unbound.push(m);
    if (!fixture || !hasFileMenu || unbound.length > 0) {
      const why = !fixture ? "no .tulx fixture" : !hasFileMenu ? "no File menu" : `not bound yet: ${unbound.join(", ")}`;
      for (const s of ["open a project", "unsaved-changes confirmations", "save", "unload"]) skip(s, why);
    } else {
      const work = join(home, "projects");
      mkdirSync(work, { recursive: true });
      const project = join(work, basename(fixture));
      copyFileSync(fixture, project);
      const example = join(root, "examples/sample-stock.tulx");
      const second = existsSync(example) ? join(work, basename(example)) : null;
      if (second) copyFileSync(example, second);
      await projectSteps(page, project, second);
    }

    // Helpers of the steps that start a program of their own.
    const programHelpers = {
      step,
      expect,
      waitFor,
      shot,
      route,
      startProgram,
      probe,
      menuItem,
      recordBridge,
      callsOf,
      shownToasts,
      toastShown,
      allow: (o) => origins.add(o),
    };
    if (!hasFileMenu || !(await isBound(page, "GetXLSXSheets"))) {
      skip("import and export", "no File menu or no import operation");
    } else {
      const helpers = { step, expect, waitFor, shot, menuItem, route, probe, shownToasts, toastShown };
      await importSteps(page, home, helpers);
      await updateSteps(page, home, helpers);
      await editColumnsSteps(context, home, join(home, "data", "items.tulx"), programHelpers);
    }

    if (!fixture || !hasFileMenu) {
      skip("first use", "no .tulx fixture or no File menu");
    } else {
      await firstUseSteps(context, home, fixture, programHelpers);
      await firstChangeSteps(context, home, fixture, programHelpers);
    }

    const example = join(root, "examples/sample-stock.tulx");
    if (!existsSync(example) || !hasFileMenu) {
      skip("shown columns", "no examples/sample-stock.tulx (scripts/make-example) or no File menu");
    } else {
      await shownColumnsSteps(context, home, example, programHelpers);
    }

    if (!fixture || !hasFileMenu) {
      skip("cloud exchange", "no .tulx fixture or no File menu");
    } else {
      await cloudSteps(context, home, fixture, programHelpers);
    }

    if (!fixture) {
      skip("simulation", "no .tulx fixture");
    } else {
      await simulationSteps(context, home, fixture, programHelpers);
    }

    if (!existsSync(example) || !hasFileMenu) {
      skip("item transactions", "no examples/sample-stock.tulx (scripts/make-example) or no File menu");
    } else {
      await transactionSteps(context, home, example, { ...programHelpers, recordBridge, callsOf });
    }

    if (!hasFileMenu) {
      skip("quit from the File menu", "no File menu");
      return;
    }
    await step("quit from the File menu ends the program, and the page says it has stopped", async () => {
      await page.bringToFront();
      await (await menuItem(page, "File", "Quit")).click();
      // With unsaved changes the close asks first; the question may come a moment after the click.
      const dialog = page.getByTestId("confirm-dialog");
      const asked = await Promise.race([
        dialog.waitFor({ state: "visible" }).then(() => true, () => false),
        program.exited.then(() => false),
      ]);
      if (asked) await dialog.getByText("Exit without saving", { exact: true }).click();
      const ended = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r(null), HANG))]);
      expect(ended !== null, `the program is still running ${HANG / 1000} s after Quit`);
      // The program ended on purpose: not a lost connection to reconnect to.
      const notice = page.getByTestId("host-stopped");
      await notice.waitFor({ state: "visible" });
      await notice.getByText("Ombrel Vexlor has stopped.", { exact: true }).waitFor();
      expect((await page.getByTestId("host-disconnected").count()) === 0, "the page says it is reconnecting");
      await shot(page, "99-program-stopped");
    });
  } finally {
    await context.close().catch(() => {});
    if (program.child.exitCode === null) {
      // Ctrl+C runs the close check; nothing is unsaved by now.
      program.child.kill("SIGINT");
      const ended = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r(null), 10000))]);
      if (ended === null) {
        log("the program did not end on SIGINT; killed");
        program.child.kill("SIGKILL");
      }
    }
    rmSync(home, { recursive: true, force: true });
  }
}

async function openThroughDialog(page, path) {
  await (await menuItem(page, "File", "Open")).click();
  const dialog = page.getByTestId("host-file-dialog");
  await dialog.waitFor();
  await dialog.getByTestId("host-file-dialog-path").fill(dirname(path));
  await dialog.getByTestId("host-file-dialog-path").press("Enter");
  await dialog.locator(`[data-entry="${basename(path)}"]`).click();
  await dialog.getByText("Open", { exact: true }).click();
  await waitFor(async () => (await page.title()).replace(/^\* /, "") === `Ombrel Vexlor - ${basename(path)}`, `the title of ${basename(path)}`);
  await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
}

async function projectSteps(page, project, second) {
  const name = basename(project);

  await step("open a project through the File menu and the file dialog", async () => {
    await (await menuItem(page, "File", "Open")).click();
    const dialog = page.getByTestId("host-file-dialog");
    await dialog.waitFor();
    await dialog.getByTestId("host-file-dialog-path").fill(dirname(project));
    await dialog.getByTestId("host-file-dialog-path").press("Enter");
    await dialog.locator(`[data-entry="${name}"]`).click();
    await shot(page, "04-file-dialog");
    await dialog.getByText("Open", { exact: true }).click();
    await waitFor(async () => (await route(page)) === "/categorizations", "the route /categorizations");
    await page.getByTestId("top-bar").waitFor();
    await waitFor(async () => (await page.title()).replace(/^\* /, "") === `Ombrel Vexlor - ${name}`, `the title "Ombrel Vexlor - ${name}"`);
    await shot(page, "05-project-open");
  });

  await step("a new categorization's values load after leaving edit mode", async () => {
    const created = callsOf("CreateCategorization").length;
    await page.getByText("Create New", { exact: true }).click();
    await page.locator("[role=menu]").getByText("Categorization", { exact: true }).click();
    const answer = await waitFor(() => callsOf("CreateCategorization")[created]?.result, "the created categorization");
    const catName = answer.Name;
    await page.getByTitle("Leave edit").first().waitFor();
    await shot(page, "05a-new-categorization-edit");
    const asked = callsOf("GetCategorizationData").length;
    await page.getByTitle("Leave edit").first().click();
    const load = await waitFor(
      () => callsOf("GetCategorizationData").slice(asked).find((c) => c.args[0] === catName && c.answered),
      `values of ${catName} asked for and answered`,
      30000,
    );
    expect(!load.error, `values of ${catName} failed: ${load.error}`);
    // The tiles show the answer: no spinner left, and the total counts the project's items.
    await waitFor(async () => (await page.getByTestId("category-value").locator(".MuiCircularProgress-root").count()) === 0, "tile values");
    const total = ((await page.getByTestId("total-tile").textContent()) ?? "").replace(/\D/g, "");
    expect(total !== "" && Number(total) === load.result.total_value, `total tile "${total}" is not ${load.result.total_value}`);
    await shot(page, "05b-new-categorization-values");
  });

  await step("a column clicked with the mouse in a new KPI tile's list is taken", async () => {
    await page.getByTestId("view-tabs").getByText("KPI", { exact: true }).click();
    const view = page.getByTestId("view-kpi");
    await view.waitFor();
    await page.getByTitle("Edit", { exact: true }).first().click();
    await view.getByLabel("Add KPI").first().click();
    const choice = view.getByTestId("kpi-select-column").first();
    await choice.waitFor();
    const saved = callsOf("UpdateSetting").length;
    await choice.click();
    // A new tile counts the ID column: pick another one.
    const option = page.getByRole("option").nth(1);
    await option.waitFor();
    const column = ((await option.textContent()) ?? "").trim();
    await option.click(); // a real pointer click, not the keyboard
    const stored = await waitFor(
      () =>
        callsOf("UpdateSetting")
          .slice(saved)
          .find((c) => c.args[0] === "MyAnalysisSettings" && JSON.stringify(c.args[1]).includes(`"${column}"`)),
      `the tile's column ${column} stored`,
    );
    expect(stored, "no tile stored");
    await shot(page, "05c-kpi-column-by-mouse");
    await page.getByTitle("Leave edit").first().click();
  });

  await step("unsaved-changes confirmations", async () => {
    // Opening marks the project changed when its overview needs the default; otherwise nothing to confirm.
    const changed = await waitFor(() => isMenuItemEnabled(page, "File", "Save"), "File > Save enabled").catch(() => false);
    if (!changed) throw new Error("the project was not marked changed after loading");
    await page.getByTestId("exit-project").click();
    const exitDialog = page.getByTestId("confirm-dialog");
    await exitDialog.getByText("You have unsaved changes. Are you sure you want to exit without saving?", { exact: true }).waitFor();
    await shot(page, "06-exit-confirmation");
    await exitDialog.getByText("Cancel", { exact: true }).click();
    await exitDialog.waitFor({ state: "detached" });
    await (await menuItem(page, "File", "Quit")).click();
    const closeDialog = page.getByTestId("confirm-dialog");
    await closeDialog.getByText("You have unsaved changes. Are you sure you want to exit without saving project?", { exact: true }).waitFor();
    await shot(page, "07-close-confirmation");
    await closeDialog.getByText("Cancel", { exact: true }).click();
    await closeDialog.waitFor({ state: "detached" });
  });

  await step("save", async () => {
    await (await menuItem(page, "File", "Save")).click();
    await waitFor(async () => !(await isMenuItemEnabled(page, "File", "Save")), "File > Save disabled after saving");
    await shot(page, "08-saved");
  });

  await step("Save As onto an existing file asks first", async () => {
    await (await menuItem(page, "File", "Save As")).click();
    const dialog = page.getByTestId("host-file-dialog");
    await dialog.waitFor();
    await dialog.locator(`[data-entry="${name}"]`).waitFor();
    await dialog.getByTestId("host-file-dialog-name").fill(name);
    await dialog.getByText("Save", { exact: true }).click();
    const confirm = page.getByTestId("confirm-dialog");
    await confirm.getByText(`A file named "${name}" already exists. Do you want to replace it?`, { exact: true }).waitFor();
    await shot(page, "08b-save-as-replace");
    await confirm.getByText("Cancel", { exact: true }).click();
    await confirm.waitFor({ state: "detached" });
    expect(await dialog.isVisible(), "the file dialog stays open after declining");
    await dialog.getByText("Cancel", { exact: true }).click();
    await dialog.waitFor({ state: "detached" });
  });

  await step("opening a saved project leaves it unchanged", async () => {
    await openThroughDialog(page, project);
    await page.waitForTimeout(1500); // the first loads of the project
    expect(!(await isMenuItemEnabled(page, "File", "Save")), "File > Save is enabled right after opening");
  });

  if (!second) {
    skip("open one project after another", "no examples/sample-stock.tulx (scripts/make-example)");
    skip("type an ID quickly and find the item", "no examples/sample-stock.tulx (scripts/make-example)");
    skip("open an item from the grid", "no examples/sample-stock.tulx (scripts/make-example)");
  } else {
    await step("open one project after another and see the second one's grid", async () => {
      await page.getByTestId("view-tabs").getByText("Grid", { exact: true }).click();
      await waitFor(async () => (await route(page)) === "/data", "the route /data");
      await openThroughDialog(page, second);
      await page.getByTestId("view-tabs").getByText("Grid", { exact: true }).click();
      await page.getByText("ITEM0001", { exact: true }).first().waitFor();
      await expectText(page, "Showing 400 of 400");
      const errors = await page.locator('[data-toast="error"]').allTextContents();
      expect(errors.length === 0, `error toasts: ${errors.join("; ")}`);
      await shot(page, "08c-second-project-grid");
    });

    await step("type an ID quickly and find the item", async () => {
      const box = page.getByTestId("id-search");
      await box.pressSequentially("ITEM0123", { delay: 15 });
      expect((await box.inputValue()) === "ITEM0123", `the box holds ${await box.inputValue()}`);
      await expectText(page, "Showing 1 of 400");
      await page.getByText("ITEM0123", { exact: true }).first().waitFor();
      await shot(page, "08d-id-search");
      await box.fill("");
      await expectText(page, "Showing 400 of 400");
    });

    await step("open an item from the grid and move to the next one with the arrow keys", async () => {
      await page.getByTestId("open-item").first().click();
      const drawer = page.getByTestId("item-drawer");
      await drawer.waitFor();
      const item = drawer.getByTestId("drawer-item");
      await waitFor(async () => (await item.textContent()) === "ITEM0001", "the drawer shows ITEM0001");
      await drawer.getByRole("tab", { name: "Info" }).click();
      await drawer.getByTestId("item-info").waitFor();
      await shot(page, "08e-item-drawer");
      await page.keyboard.press("ArrowRight");
      await waitFor(async () => (await item.textContent()) === "ITEM0002", "the drawer moves to ITEM0002");
      await drawer.getByRole("button", { name: "Close", exact: true }).last().click();
      await drawer.waitFor({ state: "detached" });
    });

    await step("a formula column written with the offered columns taken by Enter is created and listed with its placeholders", async () => {
      await page.getByTestId("formula-columns-button").click();
      const dialog = page.getByTestId("formula-columns-dialog");
      await dialog.waitFor();
      await dialog.getByText("New", { exact: true }).click();
      await dialog.getByTestId("column-name").fill("Stock Value");
      const editor = dialog.locator('[data-testid="default-formula"]');
      await editor.click();
      // A "[" offers the columns; typing filters the list and Enter takes the offered column.
      const offered = page.locator(".cm-tooltip-autocomplete");
      await page.keyboard.type("[");
      await offered.getByText("Stock", { exact: true }).waitFor();
      await page.keyboard.type("Sto", { delay: 30 });
      await offered.getByText("Stock", { exact: true }).waitFor();
      await page.keyboard.press("Enter");
      await page.keyboard.type(" * [");
      await offered.getByText("UnitCost", { exact: true }).waitFor();
      await page.keyboard.type("UnitC", { delay: 30 });
      await page.keyboard.press("Enter");
      const text = await editor.textContent();
      expect(text === "[Stock] * [UnitCost]", `the editor holds "${text}"`);
      await shot(page, "08g-formula-editor");
      await dialog.getByTestId("save-column").click();
      await dialog.getByTestId("formula-row-Stock Value").waitFor();
      const listed = (await probe(page, "GetCalculatedColumns")).result ?? [];
      const made = listed.find((c) => c.Name === "Stock Value");
      expect(made?.DefaultFormula?.FormulaExpression === "X1 * X2", `stored ${JSON.stringify(made?.DefaultFormula)}`);
      const errors = await page.locator('[data-toast="error"]').allTextContents();
      expect(errors.length === 0, `error toasts: ${errors.join("; ")}`);
      await shot(page, "08h-formula-columns");
      await dialog.getByText("Close", { exact: true }).last().click();
      await dialog.waitFor({ state: "detached" });
      // The new column is a change of the project: save it so that leaving asks nothing.
      await (await menuItem(page, "File", "Save")).click();
      await waitFor(async () => !(await isMenuItemEnabled(page, "File", "Save")), "File > Save disabled after saving");
    });

    await modelSteps(page, { step, expect, waitFor, shot, probe, callsOf, menuItem });
    await step("the built model is saved", async () => {
      await (await menuItem(page, "File", "Save")).click();
      await waitFor(async () => !(await isMenuItemEnabled(page, "File", "Save")), "File > Save disabled after saving");
    });
  }

  await step("unload back to the start page", async () => {
    await page.getByTestId("exit-project").click();
    await page.getByTestId("start-page").waitFor();
    const first = page.getByTestId("recent-project").first();
    await first.waitFor();
    const last = second ? basename(second) : name;
    expect((await first.textContent())?.trim() === last, `the first recent project is not ${last}`);
    expect((await route(page)) === "/", "the route is not /");
    await shot(page, "09-unloaded");
  });
}

main()
  .catch((e) => {
    if (failed === 0) failed++;
    console.error("e2e:", e instanceof Error ? e.stack : e);
  })
  .finally(() => {
    console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
    process.exit(failed > 0 ? 1 : 0);
  });
