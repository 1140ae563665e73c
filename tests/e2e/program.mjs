// A second program for steps that need one of their own: started in its own home, its
// origin allowed, a page of the browser context given to the steps, and both ended after.
import { mkdirSync } from "node:fs";

/**
 * Runs fn(page, url) against a program started with args in home. With failureShot, a
 * failing fn leaves a screenshot of that name.
 */
export async function withProgram(context, h, home, args, fn, { failureShot } = {}) {
  mkdirSync(home, { recursive: true });
  const program = h.startProgram(home, args);
  const page = await context.newPage();
  try {
    const url = await program.url;
    h.allow(new URL(url).origin);
    return await fn(page, url);
  } catch (e) {
    if (failureShot) await h.shot(page, failureShot).catch(() => {});
    throw e;
  } finally {
    await page.close().catch(() => {});
    if (program.child.exitCode === null) {
      program.child.kill("SIGKILL");
      await program.exited;
    }
  }
}

/**
 * Reloads the page. A project with unsaved changes makes the page ask before it goes; the
 * reload is meant, so the question is answered "leave" (an unanswered one keeps the old page).
 */
export async function reloadPage(page) {
  const leave = (dialog) => {
    if (dialog.type() === "beforeunload") void dialog.accept();
  };
  page.on("dialog", leave);
  try {
    await page.reload();
  } finally {
    page.off("dialog", leave);
  }
}
