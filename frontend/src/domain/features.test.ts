import { describe, expect, it } from "vitest";
import { isAvailable, isMenuItemUnavailable } from "./features";

describe("feature availability", () => {
  it.each([
    ["a feature whose operations are all bound", "simulation", ["PrepareSimulation", "GetSimulationGridData"], true],
    ["a feature with one operation not bound", "simulation", ["PrepareSimulation"], false],
    ["a feature with no operation bound", "updateFromCloud", [], false],
    ["a bound feature whose screen is a placeholder", "connect", [], false],
    ["a built feature with its operations bound", "export", ["ExportExcel", "ExportCSV"], true],
  ] as const)("%s", (_name, feature, bound, available) => {
    expect(isAvailable(feature, bound)).toBe(available);
  });

  it.each([
    ["Import", [], true],
    ["Update data from Skylo", [], true],
    ["Update data from Skylo", ["ImportFromConnectedBucket"], false],
    ["Export", ["ExportExcel", "ExportCSV"], false],
    ["Export", ["ExportExcel"], true],
    ["Connect to Skylo", [], true],
    ["Connect to Skylo", ["GetCloudBuckets", "UpdateSetting"], false],
    ["Open", [], false], // not a feature of its own: the backend's state decides
    ["Quit", [], false],
  ] as const)("the menu item %s with %o bound is unavailable: %s", (label, bound, unavailable) => {
    expect(isMenuItemUnavailable(label, bound)).toBe(unavailable);
  });
});
