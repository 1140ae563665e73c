import { describe, expect, it } from "vitest";
import { isAvailable, isMenuItemUnavailable, unavailableMenuItems } from "./features";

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

  it("lists for the host the menu items of every unavailable feature, by label", () => {
    const bound = [
      "OpenImportHandler",
      "SaveTulxFromImport",
      "ExportExcel",
      "ExportCSV",
      "GetCloudBuckets",
      "UpdateSetting",
    ];
    const off = unavailableMenuItems(bound);
    expect(off).toContain("Open from Skylo");
    expect(off).toContain("Edit Formulas");
    expect(off).not.toContain("Import");
    expect(off).not.toContain("Export");
    expect(off).not.toContain("Connect to Skylo");
    expect(off).not.toContain("Open");
    expect(off.every((label) => isMenuItemUnavailable(label, bound))).toBe(true);
  });
});
