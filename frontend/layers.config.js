// The page's layers, checked by dependency-cruiser (npm run layers). Imports point one way:
//   bridge <- domain <- shared <- frame/providers <- views <- the frame's shell <- main.tsx
// host sits beside the providers. No file reaches itself through its imports; type-only
// imports count. The test helpers (test/) may import anything; only tests import them.

const TEST = "\\.test\\.tsx?$";
const TEST_SUPPORT = "^src/test/|" + TEST;

/** Each folder and the folders its code may import (folders as patterns under src/). */
const MAY_IMPORT = [
  ["bridge", "bridge/", ["bridge/"]],
  ["domain", "domain/", ["bridge/", "domain/", "shared/"]],
  ["shared", "shared/", ["bridge/", "domain/", "shared/"]],
  ["providers", "frame/providers/", ["bridge/", "domain/", "shared/", "frame/providers/"]],
  ["host", "host/", ["bridge/", "domain/", "shared/", "host/"]],
  ["views", "views/", ["bridge/", "domain/", "shared/", "frame/providers/", "views/"]],
  ["shell", "frame/(?!providers/)", ["bridge/", "domain/", "shared/", "frame/", "host/", "views/"]],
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

/** A test imports what its folder may and the test helpers; a screen's or the frame's test also the shell. */
const testRules = MAY_IMPORT.map(([name, folder, allowed]) => {
  const lower = ["bridge", "domain", "shared"].includes(name);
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
