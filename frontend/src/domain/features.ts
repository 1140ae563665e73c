// Which of the page's features can be used: a feature is available only when every
// operation it calls is bound by the backend and its screen is built. Menu items,
// tabs and buttons of an unavailable feature are disabled, so a feature enables
// itself once its operations and screen land.

import { BOUND_OPERATIONS } from "../bridge/app";

interface Feature {
  /** The backend operations the feature calls. */
  operations: readonly string[];
  /** False while the feature's screen is a placeholder. */
  screen?: boolean;
}

const FEATURES = {
  importFile: { operations: ["OpenImportHandler", "SaveTulxFromImport"] },
  openFromCloud: { operations: ["TriggerOpenFromSkyloModal", "OpenTulxFromSkylo", "GetCloudBuckets"] },
  editColumns: {
    operations: [
      "GetImportColumns",
      "GetRawPreviewData",
      "GetNodeDependenciesMultiple",
      "SaveUpdatedDataSetup",
      "RecalculateAllData",
    ],
  },
  updateDataFromFile: { operations: ["UpdateDataFromFileMenuHandler"] },
  changeDataFile: { operations: ["ChangeDataFileMenuHandler"] },
  updateFromCloud: { operations: ["ImportFromConnectedBucket"] },
  importEndToEnd: { operations: ["ImportLumexDataFromSkylo"] },
  export: { operations: ["ExportExcel", "ExportCSV"] },
  connect: { operations: ["GetCloudBuckets", "UpdateSetting"] },
  formulaColumns: { operations: ["GetCalculatedColumns", "CreateCalculatedColumn"] },
  formulaTemplates: { operations: ["CreateCalculatedColumn", "RecalculateColumn"] },
  matrixFormulas: { operations: ["GetMatrixFormulas"] },
  simulation: { operations: ["PrepareSimulation", "GetSimulationGridData"] },
} satisfies Record<string, Feature>;

export type FeatureName = keyof typeof FEATURES;

/** The items of the host's menu bar, by label, and the feature each one opens. */
const MENU_FEATURES: Readonly<Record<string, FeatureName>> = {
  Import: "importFile",
  "Open from Skylo": "openFromCloud",
  "Edit columns": "editColumns",
  "Update data from file": "updateDataFromFile",
  "Change data file": "changeDataFile",
  "Update data from Skylo": "updateFromCloud",
  "Import End2End data from Skylo": "importEndToEnd",
  Export: "export",
  "Connect to Skylo": "connect",
  "Connected to Skylo": "connect",
  "Edit Formulas": "formulaColumns",
  "Formula Templates": "formulaTemplates",
};

/** Whether a feature can be used, given the bound operations. */
export function isAvailable(name: FeatureName, bound: readonly string[] = BOUND_OPERATIONS): boolean {
  const f: Feature = FEATURES[name];
  return f.screen !== false && f.operations.every((op) => bound.includes(op));
}

/** Whether a menu item of the host's menu bar leads to a feature that cannot be used yet. */
export function isMenuItemUnavailable(label: string, bound: readonly string[] = BOUND_OPERATIONS): boolean {
  const feature = MENU_FEATURES[label];
  return feature !== undefined && !isAvailable(feature, bound);
}

/** The labels of the host's menu items that lead to a feature that cannot be used yet. */
export function unavailableMenuItems(bound: readonly string[] = BOUND_OPERATIONS): string[] {
  return Object.keys(MENU_FEATURES).filter((label) => isMenuItemUnavailable(label, bound));
}
