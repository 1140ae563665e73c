import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";

// waitFor and the findBy queries wait for what they look for; the limit only ends a hang,
// so that no test passes or fails by how fast the machine is.
configure({ asyncUtilTimeout: 60_000 }); // bounds a hang only
