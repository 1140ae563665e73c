import { configure, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../bridge/transport";
import type { Categorization } from "../domain/categories";
import { installFakeBridge } from "../test/fakeBridge";
import { renderLoaded } from "../test/screen";
import { MissingDimensionNotice, missingDimensionColumns } from "./MissingDimensionNotice";

vi.setConfig({ testTimeout: 60_000 }); // bounds a hang only
configure({ asyncUtilTimeout: 30_000 }); // bounds a hang only

afterEach(() => setBridge(null));

const dimension = {
  Column: { Name: "Sales", ColumnType: "Number" },
  LimitType: "Percentage",
  Limits: [80, 15, 5],
  NamingSchemeVariant: "_ABC",
  Priority: 0,
};
const abc = (dimensions: (typeof dimension)[]): Categorization => ({
  Name: "ABC",
  Dimensions: dimensions,
  CustomCategories: [],
  GroupColumn: "",
});

describe("missing dimension columns", () => {
  it.each([
    ["noted, and still without dimensions", { ABC: ["Total Cost"] }, abc([]), ["Total Cost"]],
    ["noted under another letter case", { abc: ["Total Cost"] }, abc([]), ["Total Cost"]],
    ["given dimensions again", { ABC: ["Total Cost"] }, abc([dimension]), []],
    ["another categorization's note", { XYZ: ["Total Cost"] }, abc([]), []],
    ["no notes", undefined, abc([]), []],
    ["nothing shown", { ABC: ["Total Cost"] }, null, []],
  ] as const)("%s", (_name, notes, categorization, want) => {
    expect(missingDimensionColumns(notes, categorization)).toEqual(want);
  });

  it("says over the shown categorization which column its dimensions lost", async () => {
    installFakeBridge({
      GetAllColumns: () => [{ name: "Item", type: "ID" }],
      GetImportColumns: () => [{ name: "Item", type: "ID" }],
      GetSettings: () => ({
        ActiveCategorizationSetting: "ABC",
        OverviewSettings: { content: "Item", aggregation: "COUNT" },
        MissingDimensionColumns: { ABC: ["Total Cost"] },
      }),
      GetFixedSlicerCriteriaFromSession: () => [],
      GetOtherSlicerCriteriaFromSession: () => [],
      GetCategorizations: () => [abc([])],
    });
    renderLoaded("/categorizations", <MissingDimensionNotice />);
    await waitFor(() =>
      expect(screen.getByTestId("missing-dimension-columns")).toHaveTextContent(
        'Column "Total Cost" is missing from the data. Edit the categorization and give it dimensions on another column.',
      ),
    );
  });
});
