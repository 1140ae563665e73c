// The page's layers, checked by dependency-cruiser (npm run layers). Imports point one way:
//   bridge <- format <- domain <- shared <- state <- views <- frame <- main.tsx
// host sits beside state. No file reaches itself through its imports; type-only imports
// count. No two folders may import each other (src/layers.test.ts holds MAY_IMPORT to it).
// The test helpers (test/) may import anything; only tests import them.

const TEST = "\\.test\\.tsx?$";
const TEST_SUPPORT = "^src/test/|" + TEST;

/** Each folder and the folders its code may import (folders as patterns under src/), lowest first. */
export const MAY_IMPORT = [
  ["bridge", "bridge/", ["bridge/"]],
  ["format", "format/", ["bridge/", "format/"]],
  ["domain", "domain/", ["bridge/", "format/", "domain/"]],
  ["shared", "shared/", ["bridge/", "format/", "domain/", "shared/"]],
  ["state", "state/", ["bridge/", "format/", "domain/", "shared/", "state/"]],
  ["host", "host/", ["bridge/", "format/", "domain/", "shared/", "host/"]],
  ["views", "views/", ["bridge/", "format/", "domain/", "shared/", "state/", "views/"]],
  ["frame", "frame/", ["bridge/", "format/", "domain/", "shared/", "state/", "host/", "views/", "frame/"]],
  ["main", "main\\.tsx$", ["frame/"]],
];

const under = (folders) => `^src/(${folders.join("|")})`;

/** One rule per folder: its code imports nothing outside the folders it may import. */
const layerRules = MAY_IMPORT.map(([name, folder, allowed]) => ({
  name: `${name}-imports-up`,
  comment: `${folder} may import only ${allowed.join(", ")}`,
  severity: "error",
  from: { path: under([folder]), pathNot: TEST_SUPPORT },
  to: { path: "^src/", pathNot: under(allowed) },
}));

/**
 * A test imports what its folder may and the test helpers; a test of state, a screen, the host
 * or the frame also the frame and the host, to draw the page around what it tests.
 */
const testRules = MAY_IMPORT.map(([name, folder, allowed]) => {
  const lower = ["bridge", "format", "domain", "shared"].includes(name);
  const extra = lower ? ["test/"] : ["test/", "frame/", "host/"];
  return {
    name: `${name}-tests-import-up`,
    comment: `a test in ${folder} may import only ${[...allowed, ...extra].join(", ")}`,
    severity: "error",
    from: { path: `${under([folder])}.*${TEST}` },
    to: { path: "^src/", pathNot: under([...allowed, ...extra]) },
  };
});

export default {
  forbidden: [
    {
      name: "no-circle",
      comment: "two files import each other, directly or round a circle",
      severity: "error",
      from: {},
      to: { circular: true },
    },
    {
      name: "not-resolved",
      comment: "an import that names no file escapes the layer rules",
      severity: "error",
      from: {},
      to: { couldNotResolve: true },
    },
    ...layerRules,
    ...testRules,
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: { exportsFields: ["exports"], conditionNames: ["import", "types", "default"] },
  },
};
