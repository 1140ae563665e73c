// @vitest-environment node
// The layer check (layers.config.js, run by `npm run layers`) on a small made-up page: each
// forbidden import is reported, type-only imports and circles included; allowed ones pass.
// And its table of folders: no two folders may import each other, directly or round a circle.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { cruise, type ICruiseResult } from "dependency-cruiser";
import extractDepcruiseOptions from "dependency-cruiser/config-utl/extract-depcruise-options";
import { afterAll, describe, expect, it } from "vitest";

const PAGE: Record<string, string> = {
  // allowed: each folder importing its own layer and those below it
  "bridge/app.ts": "export const call = 1;",
  "format/number.ts": 'import { call } from "../bridge/app";\nexport const number = call;',
  "domain/rules.ts": 'import { number } from "../format/number";\nexport const rule = number;',
  "shared/format.ts": 'import { rule } from "../domain/rules";\nexport const format = rule;',
  "state/Settings.tsx": 'import { format } from "../shared/format";\nexport const settings = format;',
  "views/kpi/Kpi.tsx": 'import { settings } from "../../state/Settings";\nexport const kpi = settings;',
  "host/Host.tsx": 'import { format } from "../shared/format";\nexport const host = format;',
  "frame/App.tsx":
    'import { kpi } from "../views/kpi/Kpi";\nimport { host } from "../host/Host";\nexport const app = [kpi, host];',
  "main.tsx": 'import { app } from "./frame/App";\nexport const main = app;',
  "test/screen.tsx": 'import { app } from "../frame/App";\nexport const screen = app;',
  "views/kpi/kpi.test.tsx":
    'import { screen } from "../../test/screen";\nimport { app } from "../../frame/App";\nexport const t = [screen, app];',
  // forbidden arrows up
  "shared/Number.tsx": 'import type { settings } from "../state/Settings";\nexport type N = typeof settings;',
  "domain/bad.ts": 'import { kpi } from "../views/kpi/Kpi";\nexport const bad = kpi;',
  "domain/text.ts": 'import { format } from "../shared/format";\nexport const text = format;',
  "format/date.ts": 'import { rule } from "../domain/rules";\nexport const date = rule;',
  "state/Slicers.tsx": 'import { app } from "../frame/App";\nexport const slicers = app;',
  "views/export/Export.tsx": 'import { app } from "../../frame/App";\nexport const exp = app;',
  "views/export/fixture.ts": 'import { screen } from "../../test/screen";\nexport const fixture = screen;',
  "host/Menu.tsx": 'import { kpi } from "../views/kpi/Kpi";\nexport const menu = kpi;',
  "shared/toast.test.tsx": 'import { app } from "../frame/App";\nexport const t = app;',
  "views/kpi/Typo.ts": 'import { nothing } from "./Nope";\nexport const typo = nothing;',
  // circles: two files through a type, three through a lazy import and a re-export
  "views/wizard/Wizard.tsx": 'import { step } from "./Step";\nexport type Change = () => void;\nexport const w = step;',
  "views/wizard/Step.tsx": 'import type { Change } from "./Wizard";\nexport const step: Change = () => {};',
  "shared/a.ts": 'export const load = () => import("./b");\nexport type A = number;',
  "shared/b.ts": 'import { c } from "./c";\nexport const b = c;',
  "shared/c.ts": 'export type { A } from "./a";\nexport const c = 3;',
};

const EXPECTED = [
  "domain-imports-up: src/domain/bad.ts -> src/views/kpi/Kpi.tsx",
  "domain-imports-up: src/domain/text.ts -> src/shared/format.ts",
  "format-imports-up: src/format/date.ts -> src/domain/rules.ts",
  "host-imports-up: src/host/Menu.tsx -> src/views/kpi/Kpi.tsx",
  "no-circle: src/shared/a.ts, src/shared/b.ts, src/shared/c.ts",
  "no-circle: src/views/wizard/Step.tsx, src/views/wizard/Wizard.tsx",
  "not-resolved: src/views/kpi/Typo.ts -> ./Nope",
  "shared-imports-up: src/shared/Number.tsx -> src/state/Settings.tsx",
  "shared-tests-import-up: src/shared/toast.test.tsx -> src/frame/App.tsx",
  "state-imports-up: src/state/Slicers.tsx -> src/frame/App.tsx",
  "views-imports-up: src/views/export/Export.tsx -> src/frame/App.tsx",
  "views-imports-up: src/views/export/fixture.ts -> src/test/screen.tsx",
];

/** A row of MAY_IMPORT: the rules' name, the folder (a pattern under src/) and the folders it may import. */
type Row = readonly [name: string, folder: string, mayImport: readonly string[]];

/** The table as it stood while the providers lived in frame/ and the formats in shared/. */
const TABLE_BEFORE_STATE_AND_FORMAT: Row[] = [
  ["bridge", "bridge/", ["bridge/"]],
  ["domain", "domain/", ["bridge/", "domain/", "shared/"]],
  ["shared", "shared/", ["bridge/", "domain/", "shared/"]],
  ["providers", "frame/providers/", ["bridge/", "domain/", "shared/", "frame/providers/"]],
  ["host", "host/", ["bridge/", "domain/", "shared/", "host/"]],
  ["views", "views/", ["bridge/", "domain/", "shared/", "frame/providers/", "views/"]],
  ["shell", "frame/(?!providers/)", ["bridge/", "domain/", "shared/", "frame/", "host/", "views/"]],
  ["main", "main\\.tsx$", ["frame/"]],
];

/** The folder under src/ that a pattern names: "frame/providers/" and "frame/(?!providers/)" both name frame. */
const folderOf = (pattern: string) => /^[\w-]+/.exec(pattern)?.[0] ?? pattern;

/** The pairs of folders under src/ that may import each other, directly or round a circle of folders. */
function foldersBothWays(table: readonly Row[]): string[] {
  const may = new Map<string, Set<string>>();
  for (const [, pattern, mayImport] of table) {
    const folder = folderOf(pattern);
    const targets = may.get(folder) ?? new Set<string>();
    for (const t of mayImport.map(folderOf)) if (t !== folder) targets.add(t);
    may.set(folder, targets);
  }
  const reaches = (from: string, to: string) => {
    const seen = new Set<string>();
    const next = [...(may.get(from) ?? [])];
    for (let f = next.pop(); f !== undefined; f = next.pop()) {
      if (f === to) return true;
      if (!seen.has(f)) next.push(...(may.get(f) ?? []));
      seen.add(f);
    }
    return false;
  };
  const folders = [...may.keys()].sort();
  return folders.flatMap((a, i) =>
    folders.slice(i + 1).flatMap((b) => (reaches(a, b) && reaches(b, a) ? [`${a} <-> ${b}`] : [])),
  );
}

const CONFIG = join(dirname(new URL(import.meta.url).pathname), "..", "layers.config.js");
const root = mkdtempSync(join(tmpdir(), "layers-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));

describe("the layer check", () => {
  it("reports every arrow up, circle and unresolved import of a made-up page, and nothing else", async () => {
    for (const [file, text] of Object.entries(PAGE)) {
      const path = join(root, "src", file);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, text + "\n");
    }
    const { tsConfig: _projectTsConfig, ...options } = await extractDepcruiseOptions(CONFIG);
    const { output } = await cruise(["src"], { ...options, baseDir: root });
    const found = (output as ICruiseResult).summary.violations.map((v) =>
      v.cycle
        ? `${v.rule.name}: ${v.cycle
            .map((c) => c.name)
            .sort()
            .join(", ")}`
        : `${v.rule.name}: ${v.from} -> ${v.to}`,
    );
    expect(found.sort()).toEqual(EXPECTED);
  });
});

describe("the folder order", () => {
  it.each<[string, Row[], string[]]>([
    ["the table before state/ and format/", TABLE_BEFORE_STATE_AND_FORMAT, ["domain <-> shared", "frame <-> views"]],
    [
      "three folders round a circle",
      [
        ["a", "a/", ["a/", "b/"]],
        ["b", "b/", ["c/"]],
        ["c", "c/", ["a/"]],
        ["d", "d/", ["a/"]],
      ],
      ["a <-> b", "a <-> c", "b <-> c"],
    ],
    [
      "folders in a row",
      [
        ["a", "a/", ["a/"]],
        ["b", "b/", ["a/", "b/"]],
        ["c", "c/", ["a/", "b/"]],
      ],
      [],
    ],
  ])("finds the folders that may import each other in %s", (_name, table, pairs) => {
    expect(foldersBothWays(table)).toEqual(pairs);
  });

  it("holds for layers.config.js: no two folders may import each other", async () => {
    const { MAY_IMPORT } = (await import(pathToFileURL(CONFIG).href)) as { MAY_IMPORT: Row[] };
    expect(MAY_IMPORT.length).toBeGreaterThan(5);
    expect(foldersBothWays(MAY_IMPORT)).toEqual([]);
  });
});
