// The folder rules of the page: screens stay apart, the domain stays headless, and the
// layers below the screens never reach up into them.

import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, posix, relative } from "node:path";
import { describe, expect, it } from "vitest";

/** Per source file (relative to src): its imports, relative ones as paths relative to src without extension. */
type Imports = Record<string, string[]>;

const IMPORT = /(?:\bfrom\s+|\bimport\s*\(\s*|^\s*import\s+)["']([^"']+)["']/gm;

/** Every source file's imports, relative ones resolved against src. */
function readImports(src: string): Imports {
  const out: Imports = {};
  const walk = (dir: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, e.name);
      if (e.isDirectory()) walk(path);
      else if (/\.tsx?$/.test(e.name)) {
        const file = relative(src, path).split("\\").join("/");
        const specs = [...readFileSync(path, "utf8").matchAll(IMPORT)].map((m) => m[1]);
        out[file] = specs.map((s) => (s.startsWith(".") ? posix.normalize(posix.join(posix.dirname(file), s)) : s));
      }
    }
  };
  walk(src);
  return out;
}

const screenOf = (path: string) => /^views\/([^/]+)\//.exec(path)?.[1] ?? null;

const DOMAIN_MAY_IMPORT = [/^bridge\//, /^format\//, /^domain\//];
const DOMAIN_TESTS_MAY_IMPORT = [/^test\//, /^vitest$/, /^node:/];
const BELOW_SCREENS = /^(bridge|format|domain|shared|state|host)\//;
// The column setup pieces serve the import, edit-columns and data-setup screens alike.
const SHARED_SCREEN_PARTS = /^views\/columns\//;

/** The broken rules, one text per offending import. */
export function layoutViolations(imports: Imports): string[] {
  const out: string[] = [];
  for (const [file, targets] of Object.entries(imports)) {
    const screen = screenOf(file);
    const inDomain = file.startsWith("domain/");
    if (inDomain && file.endsWith(".tsx")) out.push(`${file}: the domain holds no components`);
    for (const t of targets) {
      if (screen !== null && t.startsWith("views/") && screenOf(t) !== screen && !SHARED_SCREEN_PARTS.test(t))
        out.push(`${file}: screen "${screen}" imports ${t}`);
      if (BELOW_SCREENS.test(file) && t.startsWith("views/")) out.push(`${file}: imports the screen ${t}`);
      if (inDomain) {
        const allowed = [...DOMAIN_MAY_IMPORT, ...(file.includes(".test.") ? DOMAIN_TESTS_MAY_IMPORT : [])];
        if (!allowed.some((r) => r.test(t))) out.push(`${file}: the domain imports ${t}`);
      }
    }
  }
  return [...new Set(out)];
}

describe("folder layout", () => {
  it.each<[string, Imports, number]>([
    ["a screen importing another screen", { "views/kpi/KpiView.tsx": ["views/crosstable/model"] }, 1],
    [
      "a screen importing its own files, the state and the domain",
      { "views/kpi/KpiView.tsx": ["views/kpi/model", "state/Slicers", "domain/criteria"] },
      0,
    ],
    ["the domain importing React and a component", { "domain/rules.ts": ["react", "shared/components/Modal"] }, 2],
    ["a component in the domain", { "domain/Box.tsx": [] }, 1],
    [
      "the domain importing the bridge and the number format",
      { "domain/rules.ts": ["bridge/app", "format/format", "format/localNumbers", "domain/criteria"] },
      0,
    ],
    ["the domain importing a shared helper", { "domain/rules.ts": ["shared/hooks"] }, 1],
    ["a shared component importing a screen", { "shared/components/Picker.tsx": ["views/slicers/CategoryPicker"] }, 1],
    ["the frame importing a screen", { "frame/App.tsx": ["views/kpi"] }, 0],
    ["a provider importing a screen", { "state/Settings.tsx": ["views/kpi/model"] }, 1],
    ["a screen importing the column setup pieces", { "views/import/Wizard.tsx": ["views/columns/ColumnEditor"] }, 0],
    ["the column setup pieces importing a screen", { "views/columns/ColumnEditor.tsx": ["views/import/Wizard"] }, 1],
  ])("finds %s", (_name, imports, count) => {
    expect(layoutViolations(imports)).toHaveLength(count);
  });

  it("holds for the page's sources", () => {
    const src = dirname(new URL(import.meta.url).pathname);
    const imports = readImports(src);
    expect(Object.keys(imports).length).toBeGreaterThan(50);
    expect(layoutViolations(imports)).toEqual([]);
  });
});
