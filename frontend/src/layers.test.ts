// @vitest-environment node
// The layer check (layers.config.js, run by `npm run layers`) on a small made-up page: each
// forbidden import is reported, type-only imports and circles included; allowed ones pass.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { cruise, type ICruiseResult } from "dependency-cruiser";
import extractDepcruiseOptions from "dependency-cruiser/config-utl/extract-depcruise-options";
import { afterAll, describe, expect, it } from "vitest";

const PAGE: Record<string, string> = {
  // allowed: each folder importing its own layer and those below it
  "bridge/app.ts": "export const call = 1;",
  "domain/rules.ts": 'import { call } from "../bridge/app";\nexport const rule = call;',
  "shared/format.ts": 'import { rule } from "../domain/rules";\nexport const format = rule;',
  "frame/providers/Settings.tsx": 'import { format } from "../../shared/format";\nexport const settings = format;',
  "views/kpi/Kpi.tsx": 'import { settings } from "../../frame/providers/Settings";\nexport const kpi = settings;',
  "host/Host.tsx": 'import { format } from "../shared/format";\nexport const host = format;',
  "frame/App.tsx":
    'import { kpi } from "../views/kpi/Kpi";\nimport { host } from "../host/Host";\nexport const app = [kpi, host];',
  "main.tsx": 'import { app } from "./frame/App";\nexport const main = app;',
  "test/screen.tsx": 'import { app } from "../frame/App";\nexport const screen = app;',
  "views/kpi/kpi.test.tsx":
    'import { screen } from "../../test/screen";\nimport { app } from "../../frame/App";\nexport const t = [screen, app];',
  // forbidden arrows up
  "shared/Number.tsx": 'import type { settings } from "../frame/providers/Settings";\nexport type N = typeof settings;',
  "domain/bad.ts": 'import { kpi } from "../views/kpi/Kpi";\nexport const bad = kpi;',
  "frame/providers/Slicers.tsx": 'import { app } from "../App";\nexport const slicers = app;',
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
  "host-imports-up: src/host/Menu.tsx -> src/views/kpi/Kpi.tsx",
  "no-circle: src/shared/a.ts, src/shared/b.ts, src/shared/c.ts",
  "no-circle: src/views/wizard/Step.tsx, src/views/wizard/Wizard.tsx",
  "not-resolved: src/views/kpi/Typo.ts -> ./Nope",
  "providers-imports-up: src/frame/providers/Slicers.tsx -> src/frame/App.tsx",
  "shared-imports-up: src/shared/Number.tsx -> src/frame/providers/Settings.tsx",
  "shared-tests-import-up: src/shared/toast.test.tsx -> src/frame/App.tsx",
  "views-imports-up: src/views/export/Export.tsx -> src/frame/App.tsx",
  "views-imports-up: src/views/export/fixture.ts -> src/test/screen.tsx",
];

const root = mkdtempSync(join(tmpdir(), "layers-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));

describe("the layer check", () => {
  it("reports every arrow up, circle and unresolved import of a made-up page, and nothing else", async () => {
    for (const [file, text] of Object.entries(PAGE)) {
      const path = join(root, "src", file);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, text + "\n");
    }
    const config = join(dirname(new URL(import.meta.url).pathname), "..", "layers.config.js");
    const { tsConfig: _projectTsConfig, ...options } = await extractDepcruiseOptions(config);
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
